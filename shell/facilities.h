#pragma once
// The shell's facility commands that the pages use ("plugin:<facility>|<op>"):
// events, log, the window controls of the custom title bar, start at login,
// global shortcuts and the URL opener. Each is checked against the
// capability (window label, local page, command, URL scope).
#include <filesystem>
#include <string>

#include "shell/webview.h"

namespace pelto {

class GlobalShortcuts;

class Facilities {
 public:
  Facilities(Shell& shell, GlobalShortcuts* shortcuts) : shell_(shell), shortcuts_(shortcuts) {}
  // Serves INV when its command is a facility command; false otherwise.
  bool handle(const Invocation& inv, const ResponderPtr& responder);

 private:
  nlohmann::ordered_json run(const Invocation& inv, const std::string& key);
  Shell& shell_;
  GlobalShortcuts* shortcuts_;
};

// Start at login as an XDG autostart entry for this executable.
namespace autostart {
std::filesystem::path entry_path();
bool is_enabled();
void enable(const std::filesystem::path& executable);
void disable();
// The entry's Exec value, which starts the program at PATH with no arguments.
std::string exec_line(const std::string& path);
}  // namespace autostart

}  // namespace pelto
