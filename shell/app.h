#pragma once
#include "config/assets.h"

namespace pelto {

struct RunOptions {
  // Driven by WebKitWebDriver: allow automation sessions.
  bool automation = false;
};

// Reads the program's command line (only "--automation" is known).
RunOptions parse_options(int argc, char** argv);

// Starts the program with ASSETS as its embedded page; returns the exit
// status once the event loop has ended.
int run_app(const config::AssetTable& assets, const RunOptions& options);

}  // namespace pelto
