#include "shell/window_logic.h"

#include <exception>

#include "ipc/command_error.h"

namespace pelto {

namespace {

// Runs a window operation whose failure does not matter.
template <class Fn>
void ignoring_failure(Fn&& fn) {
  try {
    fn();
  } catch (const std::exception&) {
  }
}

constexpr double kRightMargin = 20;
constexpr double kBottomMargin = 60;

config::WindowConfig popup_config(std::string label, std::string page, int width, int height, bool focus) {
  config::WindowConfig s;
  s.label = std::move(label);
  s.page = std::move(page);
  s.title = "PELTO";
  s.width = width;
  s.height = height;
  s.decorations = false;
  s.resizable = false;
  s.visible = true;
  s.focus = focus;
  s.skip_taskbar = true;
  s.transparent = true;
  s.always_on_top = true;
  s.shadow = false;
  return s;
}

// Builds the window, then moves it to the bottom right of its monitor.
void create_and_place(WindowHost& host, const config::WindowConfig& config) {
  try {
    host.create(config);
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
  ignoring_failure([&] {
    auto monitor = host.current_monitor(config.label);
    if (!monitor || monitor->scale <= 0) return;  // the system's place stays
    host.set_position(config.label, bottom_right_position(*monitor, config.width, config.height));
  });
}

void close_if_open(WindowHost& host, std::string_view label) {
  if (!host.exists(label)) return;
  try {
    host.close(label);
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
}

}  // namespace

const std::vector<TrayMenuEntry>& tray_menu_entries() {
  static const std::vector<TrayMenuEntry> entries = {
      {"open", "PELTO 열기"}, {"report", "오늘 보기"}, {"pause", "일시정지 / 재개"},
      {"", ""},               {"settings", "설정"},    {"quit", "종료"},
  };
  return entries;
}

void show_main(WindowHost& host, std::string_view view) {
  if (!host.exists(kMainLabel)) return;
  ignoring_failure([&] { host.show(kMainLabel); });
  ignoring_failure([&] { host.unminimize(kMainLabel); });
  ignoring_failure([&] { host.focus(kMainLabel); });
  if (!view.empty()) ignoring_failure([&] { host.emit_all("tray-nav", std::string(view)); });
}

void on_tray_menu(WindowHost& host, std::string_view item_id) {
  if (item_id == "open") {
    show_main(host, "");
  } else if (item_id == "report" || item_id == "settings") {
    show_main(host, item_id);
  } else if (item_id == "pause") {
    if (host.exists(kMainLabel)) ignoring_failure([&] { host.emit_all("tray-pause", nullptr); });
  } else if (item_id == "quit") {
    host.quit();
  }
}

void on_tray_icon(WindowHost& host, const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::Click && event.button == MouseButton::Left &&
      event.state == ButtonState::Released)
    show_main(host, "");
}

bool on_main_window_event(WindowHost& host, MainWindowEvent event) {
  if (event != MainWindowEvent::CloseRequested) return false;
  if (host.tray_embedded()) ignoring_failure([&] { host.hide(kMainLabel); });
  else ignoring_failure([&] { host.minimize(kMainLabel); });
  return true;
}

config::WindowConfig nudge_window_config() {
  return popup_config(std::string(kNudgeLabel), "index.html?view=nudge", 360, 240, /*focus=*/false);
}

config::WindowConfig voice_window_config() {
  return popup_config(std::string(kVoiceLabel), "index.html?view=voice", 320, 392, /*focus=*/true);
}

Point bottom_right_position(const MonitorGeometry& monitor, double width, double height) {
  return {monitor.width / monitor.scale - width - kRightMargin,
          monitor.height / monitor.scale - height - kBottomMargin};
}

void show_nudge(WindowHost& host) {
  if (host.exists(kNudgeLabel)) return;
  create_and_place(host, nudge_window_config());
}

void toggle_voice(WindowHost& host) {
  if (host.exists(kVoiceLabel)) {
    ignoring_failure([&] { host.emit_all("voice-submit", nullptr); });
    return;
  }
  create_and_place(host, voice_window_config());
}

void close_nudge(WindowHost& host) { close_if_open(host, kNudgeLabel); }
void close_voice(WindowHost& host) { close_if_open(host, kVoiceLabel); }

}  // namespace pelto
