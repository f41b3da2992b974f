#pragma once
// What the tray, the main window's close hook and the window commands do,
// apart from GTK: every decision goes through WindowHost, which the program
// implements on top of the shell and the tests with a recording fake.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/webview.h"

namespace pelto {

// A monitor as the platform reports it: its full size in physical pixels
// (the whole monitor, not the work area), its origin and its scale factor.
struct MonitorGeometry {
  double x = 0, y = 0;
  double width = 0, height = 0;
  double scale = 1.0;
};

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point& o) const { return x == o.x && y == o.y; }
};

// The window operations the logic needs. Every operation may throw
// std::exception; what() is the shell's error text.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual bool exists(std::string_view label) = 0;
  virtual void create(const config::WindowConfig& config) = 0;
  virtual void show(std::string_view label) = 0;
  virtual void unminimize(std::string_view label) = 0;
  virtual void focus(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  virtual void minimize(std::string_view label) = 0;
  virtual void close(std::string_view label) = 0;
  // The monitor the window is on now; nullopt when there is none.
  virtual std::optional<MonitorGeometry> current_monitor(std::string_view label) = 0;
  // Moves the window to a position in logical pixels.
  virtual void set_position(std::string_view label, Point logical) = 0;
  // Sends an event to every window's page.
  virtual void emit_all(std::string_view event, const nlohmann::json& payload) = 0;
  // Ends the program with exit status 0.
  virtual void quit() = 0;
  // Whether the tray icon sits in a system tray, from which the user can
  // bring a hidden main window back.
  virtual bool tray_embedded() = 0;
};

// ---- tray and main window ----------------------------------------------

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kNudgeLabel = "nudge";
inline constexpr std::string_view kVoiceLabel = "voice";

struct TrayMenuEntry {
  std::string id;  // empty for the separator
  std::string label;
};
// The tray menu, top to bottom.
const std::vector<TrayMenuEntry>& tray_menu_entries();

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Pressed, Released };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Released;
};

enum class MainWindowEvent { CloseRequested, Other };

// Shows, unminimizes and focuses the main window, then sends `tray-nav` with
// VIEW unless it is empty. Nothing at all when there is no main window.
void show_main(WindowHost& host, std::string_view view);
void on_tray_menu(WindowHost& host, std::string_view item_id);
void on_tray_icon(WindowHost& host, const TrayIconEvent& event);
// A close request hides the main window, or minimizes it when there is no
// tray to bring it back from (it stays on the task bar). Returns true when
// the event is consumed (the close is prevented).
bool on_main_window_event(WindowHost& host, MainWindowEvent event);

// ---- nudge and voice windows -----------------------------------------------

config::WindowConfig nudge_window_config();
config::WindowConfig voice_window_config();

// Bottom-right corner for a window of inner size W x H on MONITOR, in logical
// pixels, measured from the virtual screen's origin (the monitor's own origin
// is not added).
Point bottom_right_position(const MonitorGeometry& monitor, double width, double height);

// The window commands. Each throws CommandError with the shell's text when
// a window cannot be built or closed.
void show_nudge(WindowHost& host);
void toggle_voice(WindowHost& host);
void close_nudge(WindowHost& host);
void close_voice(WindowHost& host);

}  // namespace pelto
