#include "config/context.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "ipc/control_chars.h"

namespace pelto::config {

namespace {

const char* const kFacilityCommands[] = {
    // application
    "app|bundle_type", "app|identifier", "app|name", "app|version", "app|shell_version", "app|register_listener",
    "app|remove_listener", "app|supports_multiple_windows",
    // event
    "event|emit", "event|emit_to", "event|listen", "event|unlisten",
    // image
    "image|from_bytes", "image|from_path", "image|new", "image|rgba", "image|size",
    // menu
    "menu|append", "menu|create_default", "menu|get", "menu|insert", "menu|is_checked", "menu|is_enabled",
    "menu|items", "menu|new", "menu|popup", "menu|prepend", "menu|remove", "menu|remove_at", "menu|set_accelerator",
    "menu|set_as_app_menu", "menu|set_as_help_menu_for_nsapp", "menu|set_as_window_menu",
    "menu|set_as_windows_menu_for_nsapp", "menu|set_checked", "menu|set_enabled", "menu|set_icon", "menu|set_text",
    "menu|text",
    // path
    "path|basename", "path|dirname", "path|extname", "path|is_absolute", "path|join", "path|normalize",
    "path|resolve", "path|resolve_directory",
    // resources
    "resources|close",
    // tray
    "tray|get_by_id", "tray|new", "tray|remove_by_id", "tray|set_icon", "tray|set_icon_as_template",
    "tray|set_icon_with_as_template", "tray|set_menu", "tray|set_show_menu_on_left_click", "tray|set_temp_dir_path",
    "tray|set_title", "tray|set_tooltip", "tray|set_visible",
    // webview
    "webview|get_all_webviews", "webview|internal_toggle_devtools", "webview|webview_position",
    "webview|webview_size",
    // window: read-only queries
    "window|activity_name", "window|available_monitors", "window|current_monitor", "window|cursor_position",
    "window|get_all_windows", "window|inner_position", "window|inner_size", "window|is_always_on_top",
    "window|is_closable", "window|is_decorated", "window|is_enabled", "window|is_focused", "window|is_fullscreen",
    "window|is_maximizable", "window|is_maximized", "window|is_minimizable", "window|is_minimized",
    "window|is_resizable", "window|is_visible", "window|monitor_from_point", "window|outer_position",
    "window|outer_size", "window|primary_monitor", "window|scale_factor", "window|scene_identifier", "window|theme",
    "window|title",
    // window: the controls of a custom title bar
    "window|close", "window|internal_toggle_maximize", "window|maximize", "window|minimize", "window|start_dragging",
    "window|start_resize_dragging", "window|toggle_maximize", "window|unmaximize",
    // start at login
    "autostart|enable", "autostart|disable", "autostart|is_enabled",
    // global shortcuts
    "global-shortcut|is_registered", "global-shortcut|register", "global-shortcut|unregister",
    // log
    "log|log",
    // URL opener
    "opener|open_url", "opener|reveal_item_in_dir",
};

bool glob_match(std::string_view pattern, std::string_view text) {
  // '*' matches any run of characters; everything else literally.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Whether a web address names a host: the part after "//" up to the path,
// query or fragment, less the user part and the port, is not empty.
bool names_host(std::string_view url) {
  const auto slashes = url.find("://");
  if (slashes == std::string_view::npos) return false;
  std::string_view authority = url.substr(slashes + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) {  // an IPv6 address
    const auto close = authority.find(']');
    return close != std::string_view::npos && close > 1;
  }
  return !authority.substr(0, authority.find(':')).empty();
}

}  // namespace

bool Capability::allows(std::string_view window_label, bool local_page, std::string_view command) const {
  return local_page && windows.count(window_label) && commands.count(command);
}

bool Capability::url_allowed(std::string_view url) const {
  // A control character (C0, DEL, C1), a line or paragraph separator or a
  // blank has no place in an address and could make the handler read it
  // differently from this check.
  for (std::size_t i = 0; i < url.size(); ++i)
    if (url[i] == ' ' || control_char_at(url, i).length) return false;
  // The scheme is case-insensitive; compare it lower-cased.
  std::string normal(url);
  if (auto colon = normal.find(':'); colon != std::string::npos)
    std::transform(normal.begin(), normal.begin() + colon, normal.begin(),
                   [](unsigned char c) { return std::tolower(c); });
  if ((normal.starts_with("http://") || normal.starts_with("https://")) && !names_host(normal)) return false;
  return std::any_of(url_scope.begin(), url_scope.end(),
                     [&](const std::string& pattern) { return glob_match(pattern, normal); });
}

Icon draw_default_icon() {
  // A violet rounded square (0x70 0x48 0xE8) with white "PE" lettering.
  Icon icon{};
  const int n = 32, radius = 7;
  auto set = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    auto* px = &icon[(y * n + x) * 4];
    px[0] = r, px[1] = g, px[2] = b, px[3] = 0xFF;
  };
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      int cx = std::clamp(x, radius, n - 1 - radius), cy = std::clamp(y, radius, n - 1 - radius);
      int dx = x - cx, dy = y - cy;
      if (dx * dx + dy * dy <= radius * radius) set(x, y, 0x70, 0x48, 0xE8);
    }
  // 5 by 7 glyphs, drawn at 2x from (4, 9) and (17, 9).
  static const char* const kP[] = {"1111.", "1...1", "1...1", "1111.", "1....", "1....", "1...."};
  static const char* const kE[] = {"11111", "1....", "1....", "1111.", "1....", "1....", "11111"};
  auto glyph = [&](const char* const* rows, int ox, int oy) {
    for (int gy = 0; gy < 7; ++gy)
      for (int gx = 0; gx < 5; ++gx)
        if (rows[gy][gx] == '1')
          for (int sy = 0; sy < 2; ++sy)
            for (int sx = 0; sx < 2; ++sx) set(ox + gx * 2 + sx, oy + gy * 2 + sy, 0xFF, 0xFF, 0xFF);
  };
  glyph(kP, 5, 9);
  glyph(kE, 17, 9);
  return icon;
}

AppContext build_context(const AssetTable& assets) {
  if (!assets.contains("/index.html")) throw std::runtime_error("the asset table has no /index.html");

  AppContext ctx{
      .package = {"PELTO", "0.1.0", "com.varn.app", "you", "app"},
      .windows = {},
      .capability = {},
      .default_icon = draw_default_icon(),
      .assets = assets,
  };
  WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.title = "PELTO";
  main.width = 980;
  main.height = 680;
  main.min_width = 760;
  main.min_height = 560;
  main.decorations = false;
  ctx.windows.push_back(main);

  ctx.capability.windows = {"main", "nudge", "voice"};
  for (const char* c : kFacilityCommands) ctx.capability.commands.insert(c);
  ctx.capability.url_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  return ctx;
}

}  // namespace pelto::config
