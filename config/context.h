#pragma once
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets.h"

namespace pelto::config {

// Settings of one window (sizes in logical pixels): the configured main
// window, and the windows the program opens at run time.
struct WindowConfig {
  std::string label;
  std::string page;  // relative to the app origin, e.g. "index.html?view=voice"
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool decorations = true;
  bool resizable = true;
  bool visible = true;
  bool focus = true;  // takes the keyboard focus when shown
  bool skip_taskbar = false;
  bool transparent = false;
  bool always_on_top = false;
  bool shadow = true;
};

struct PackageInfo {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string author;
  std::string package_name;
};

// Which of the shell's facility commands the pages may call.
struct Capability {
  std::set<std::string, std::less<>> windows;
  std::set<std::string, std::less<>> commands;  // "facility:operation"
  std::vector<std::string> url_scope;           // glob patterns for open_url

  bool allows(std::string_view window_label, bool local_page, std::string_view command) const;
  bool url_allowed(std::string_view url) const;
};

// The default window icon: 32 by 32 RGBA, rows top to bottom.
using Icon = std::array<std::uint8_t, 32 * 32 * 4>;

struct AppContext {
  PackageInfo package;
  std::vector<WindowConfig> windows;  // the configured ones: just `main`
  Capability capability;
  Icon default_icon{};
  AssetTable assets;
  std::uint16_t dev_server_port = 1420;
};

// Builds the application context around the asset table. Throws when the
// table cannot serve the application page.
AppContext build_context(const AssetTable& assets);

Icon draw_default_icon();

}  // namespace pelto::config
