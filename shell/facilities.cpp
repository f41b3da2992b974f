#include "shell/facilities.h"

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

#include "ipc/args.h"
#include "ipc/command_error.h"
#include "shell/global_shortcuts.h"
#include "shell/logging.h"

namespace pelto {

namespace fs = std::filesystem;

namespace autostart {

fs::path entry_path() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  if (xdg && *xdg && fs::path(xdg).is_absolute()) base = xdg;
  else base = fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") / ".config";
  return base / "autostart" / "com.varn.app.desktop";
}

bool is_enabled() {
  std::error_code ec;
  return fs::is_regular_file(entry_path(), ec);
}

// The Exec value that starts PATH with no arguments, quoted as desktop
// entries require: the argument in double quotes, where '"', '`', '$' and
// '\' take a backslash; then the string escape of the value, which doubles
// every backslash; and '%' written "%%". GLib checks that the program exists
// before it undoes the "%%", so a path holding '%' is started through env,
// whose own path has none.
std::string exec_line(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20)
      throw CommandError("시작 프로그램 등록 실패: 실행 파일 경로에 제어 문자가 있어요");
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
    if (c == '\\') quoted += "\\\\";
    else if (c == '%') quoted += "%%";
    else quoted += c;
  }
  quoted += '"';
  return path.find('%') == std::string::npos ? quoted : "/usr/bin/env " + quoted;
}

void enable(const fs::path& executable) {
  const std::string exec = exec_line(executable.string());
  const fs::path file = entry_path();
  fs::path tmp = file;
  tmp += ".tmp";
  // Whatever fails, no temporary file stays behind.
  auto failed = [&](int error) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return CommandError("시작 프로그램 등록 실패: " + std::error_code(error, std::generic_category()).message());
  };
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) throw failed(ec.value());
  const std::string text = "[Desktop Entry]\nType=Application\nName=PELTO\nExec=" + exec +
                           "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  std::FILE* out = std::fopen(tmp.c_str(), "we");
  if (!out) throw failed(errno);
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  const int write_error = errno;
  if (std::fclose(out) != 0 || !written) throw failed(written ? errno : write_error);
  if (std::rename(tmp.c_str(), file.c_str()) != 0) throw failed(errno);
}

void disable() {
  std::error_code ec;
  fs::remove(entry_path(), ec);
  if (ec) throw CommandError("시작 프로그램 해제 실패: " + ec.message());
}

}  // namespace autostart

static fs::path own_executable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw CommandError("실행 파일 경로를 찾지 못했어요");
  return p;
}

// Whether the pointer's BUTTON is down now, as the X server has it.
static bool button_down(GtkWindow* win, unsigned button) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(win));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(win)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!window || !pointer || button < 1 || button > 5) return false;
  GdkModifierType state{};
  gdk_device_get_state(pointer, window, nullptr, &state);
  return (state & (GDK_BUTTON1_MASK << (button - 1))) != 0;
}

// Calls off a move or resize of WIN that the window manager runs.
static void cancel_drag(GtkWindow* win) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(win));
  if (!window || !GDK_IS_X11_WINDOW(window)) return;
  GdkDisplay* display = gdk_window_get_display(window);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = GDK_WINDOW_XID(window);
  ev.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_MOVERESIZE");
  ev.xclient.format = 32;
  ev.xclient.data.l[2] = 11;  // _NET_WM_MOVERESIZE_CANCEL
  ev.xclient.data.l[4] = 1;   // asked by an application
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  XSendEvent(xdisplay, GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_window_get_screen(window))), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(xdisplay);
}

static GdkWindowState window_state(GtkWindow* win) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(win));
  return window ? gdk_window_get_state(window) : GdkWindowState{};
}

// Hands a move of WIN (or a resize from EDGE) to the window manager, from
// PRESS: the press in the window whose button is still held. The page asks
// on a press, a moment after it happened: the drag starts where that press
// was, so the pointer's way since then counts too. Without such a press,
// or once its button is up (a click over before the page asked), nothing
// starts: the window manager would follow the pointer with no button held
// to end it; for the same reason a drag whose button came up while it was
// being handed over is called off. A press on a scroll bar is the scroll
// bar's. A maximized, full-screen or fixed-size window has no resize.
static void start_dragging(GtkWindow* win, std::optional<PointerPress> press,
                           std::optional<GdkWindowEdge> edge = std::nullopt) {
  if (!press || press->on_scroll_bar || !button_down(win, press->button)) return;
  if (edge) {
    if (!gtk_window_get_resizable(win) ||
        (window_state(win) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)))
      return;
    gtk_window_begin_resize_drag(win, *edge, press->button, press->x_root, press->y_root, press->time);
  } else {
    gtk_window_begin_move_drag(win, press->button, press->x_root, press->y_root, press->time);
  }
  if (!button_down(win, press->button)) cancel_drag(win);
}

// The window edge or corner named by a resize direction.
static GdkWindowEdge read_edge(const nlohmann::json& v) {
  static const std::map<std::string, GdkWindowEdge, std::less<>> kEdges = {
      {"North", GDK_WINDOW_EDGE_NORTH},          {"South", GDK_WINDOW_EDGE_SOUTH},
      {"East", GDK_WINDOW_EDGE_EAST},            {"West", GDK_WINDOW_EDGE_WEST},
      {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST}, {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
      {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST}, {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST},
  };
  const std::string direction = args::read_string(v);
  auto it = kEdges.find(direction);
  if (it == kEdges.end()) throw args::TypeMismatch("unknown direction `" + direction + "`");
  return it->second;
}

bool Facilities::handle(const Invocation& inv, const ResponderPtr& responder) {
  constexpr std::string_view kPrefix = "plugin:";
  if (inv.command.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  std::string key = inv.command.substr(kPrefix.size());
  const config::Capability& cap = shell_.context().capability;
  if (!cap.allows(inv.window, inv.local, key)) {
    responder->reject("Command " + inv.command + " not allowed by ACL");
    return true;
  }
  try {
    responder->resolve(run(inv, key));
  } catch (const std::exception& e) {
    responder->reject(e.what());
  }
  return true;
}

nlohmann::ordered_json Facilities::run(const Invocation& inv, const std::string& key) {
  const nlohmann::json& a = inv.args;
  const std::string& cmd = inv.command;
  GtkWindow* self = shell_.window(inv.window);

  if (key == "event|emit") {
    std::string event = args::string(a, cmd, "event");
    shell_.emit_all(event, a.contains("payload") ? a["payload"] : nlohmann::json());
    return nullptr;
  }
  if (key == "log|log") {
    log_from_page(args::string(a, cmd, "level"), args::string(a, cmd, "message"));
    return nullptr;
  }
  if (key == "window|minimize") {
    if (self) gtk_window_iconify(self);
    return nullptr;
  }
  if (key == "window|maximize" || key == "window|unmaximize" || key == "window|toggle_maximize" ||
      key == "window|internal_toggle_maximize") {
    if (self) {
      bool maximized = gtk_window_is_maximized(self);
      bool want = key == "window|maximize" || (key != "window|unmaximize" && !maximized);
      if (want) gtk_window_maximize(self);
      else gtk_window_unmaximize(self);
    }
    return nullptr;
  }
  if (key == "window|is_maximized") return self && gtk_window_is_maximized(self);
  if (key == "window|is_fullscreen") return self && (window_state(self) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (key == "window|close") {
    shell_.request_close(inv.window);
    return nullptr;
  }
  if (key == "window|start_dragging") {
    if (self) start_dragging(self, shell_.take_held_press(inv.window));
    return nullptr;
  }
  if (key == "window|start_resize_dragging") {
    GdkWindowEdge edge = args::get(a, cmd, "direction", read_edge);
    if (self) start_dragging(self, shell_.take_held_press(inv.window), edge);
    return nullptr;
  }
  if (key == "autostart|is_enabled") return autostart::is_enabled();
  if (key == "autostart|enable") {
    autostart::enable(own_executable());
    return nullptr;
  }
  if (key == "autostart|disable") {
    autostart::disable();
    return nullptr;
  }
  if (key == "global-shortcut|register" || key == "global-shortcut|unregister" ||
      key == "global-shortcut|is_registered") {
    if (!shortcuts_) throw CommandError("전역 단축키를 사용할 수 없어요");
    std::string accel = args::string(a, cmd, "shortcut");
    if (key == "global-shortcut|is_registered") return shortcuts_->is_registered(accel);
    if (key == "global-shortcut|register") shortcuts_->register_shortcut(accel, inv.window);
    else shortcuts_->unregister_shortcut(accel);
    return nullptr;
  }
  if (key == "opener|open_url") {
    std::string url = args::string(a, cmd, "url");
    if (!shell_.context().capability.url_allowed(url))
      throw CommandError("Not allowed to open url " + url);
    GError* error = nullptr;
    // Straight to the desktop's handler for the scheme; never a shell.
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      std::string msg = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      throw CommandError("Failed to open url: " + msg);
    }
    return nullptr;
  }
  // Allowed by the capability but not offered by this shell.
  throw CommandError("Command " + cmd + " not found");
}

}  // namespace pelto
