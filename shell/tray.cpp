#include "shell/tray.h"

#include <gdk/gdkx.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace pelto {

// ---- ShellWindowHost ---------------------------------------------------------

GtkWindow* ShellWindowHost::window_or_throw(std::string_view label) const {
  GtkWindow* w = shell_.window(label);
  if (!w) throw std::runtime_error("window not found");
  return w;
}

bool ShellWindowHost::exists(std::string_view label) { return shell_.exists(label); }

void ShellWindowHost::create(const config::WindowConfig& config) {
  GtkWindow* w = shell_.create_window(config);
  if (!config.focus) return;
  // A window that takes the focus asks for it as of now: no user event of
  // ours precedes it (a command or a hot key opened it), so the window
  // manager's focus-stealing prevention would otherwise keep it in the back.
  if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w)); gw && GDK_IS_X11_WINDOW(gw))
    gdk_window_focus(gw, gdk_x11_get_server_time(gw));
}

void ShellWindowHost::show(std::string_view label) { gtk_widget_show(GTK_WIDGET(window_or_throw(label))); }

void ShellWindowHost::unminimize(std::string_view label) { gtk_window_deiconify(window_or_throw(label)); }

void ShellWindowHost::focus(std::string_view label) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_or_throw(label)));
  if (!gw) throw std::runtime_error("the window is not realized");
  // The time of the click or menu choice that asked for it, so the window
  // manager sees a user request.
  gdk_window_focus(gw, gtk_get_current_event_time());
}

void ShellWindowHost::hide(std::string_view label) { gtk_widget_hide(GTK_WIDGET(window_or_throw(label))); }

void ShellWindowHost::minimize(std::string_view label) { gtk_window_iconify(window_or_throw(label)); }

void ShellWindowHost::close(std::string_view label) {
  window_or_throw(label);
  shell_.request_close(label);
}

std::optional<MonitorGeometry> ShellWindowHost::current_monitor(std::string_view label) {
  GtkWidget* w = GTK_WIDGET(window_or_throw(label));
  GdkWindow* gw = gtk_widget_get_window(w);
  if (!gw) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(w), gw);
  if (!monitor) return std::nullopt;
  GdkRectangle geo;
  gdk_monitor_get_geometry(monitor, &geo);  // in logical pixels
  const double scale = gdk_monitor_get_scale_factor(monitor);
  MonitorGeometry m;
  m.x = geo.x * scale;
  m.y = geo.y * scale;
  m.width = geo.width * scale;
  m.height = geo.height * scale;
  m.scale = scale;
  return m;
}

void ShellWindowHost::set_position(std::string_view label, Point logical) {
  gtk_window_move(window_or_throw(label), static_cast<int>(std::lround(logical.x)),
                  static_cast<int>(std::lround(logical.y)));
}

void ShellWindowHost::emit_all(std::string_view event, const nlohmann::json& payload) {
  shell_.emit_all(event, payload);
}

void ShellWindowHost::quit() {
  if (before_quit_) before_quit_();
  // run_app returns once the loop has ended, and the process exits with 0.
  gtk_main_quit();
}

// ---- Tray ----------------------------------------------------------------------

namespace {

constexpr const char* kItemIdKey = "pelto-tray-item-id";
constexpr char kIconClass[] = "tovu-tray";

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// Gives the icon's window the class `tovu-tray`. The icon's window is shown
// as soon as the icon exists; gtk_status_icon_set_name would then destroy and
// re-create it while GTK still awaits the answer to its first configure
// request, and the answer later thaws a window that was never frozen (a
// Gdk-CRITICAL from gdk_window_thaw_toplevel_updates at every start with a
// tray). So the class hint is written to the window as it is, and again each
// time a tray embeds the icon (the window may be a new one then).
void set_icon_class(GtkStatusIcon* icon) {
  GdkDisplay* display = gdk_display_get_default();
  const guint32 xid = display && GDK_IS_X11_DISPLAY(display) ? gtk_status_icon_get_x11_window_id(icon) : 0;
  if (!xid) {
    gtk_status_icon_set_name(icon, kIconClass);
    return;
  }
  XClassHint hint{const_cast<char*>(kIconClass), const_cast<char*>(kIconClass)};
  gdk_x11_display_error_trap_push(display);
  XSetClassHint(GDK_DISPLAY_XDISPLAY(display), xid, &hint);
  gdk_x11_display_error_trap_pop_ignored(display);
}

G_GNUC_END_IGNORE_DEPRECATIONS

MouseButton button_of(guint button) {
  switch (button) {
    case 1: return MouseButton::Left;
    case 3: return MouseButton::Right;
    default: return MouseButton::Middle;
  }
}

TrayIconEvent icon_event(const GdkEventButton* e) {
  TrayIconEvent ev;
  ev.button = button_of(e->button);
  if (e->type == GDK_2BUTTON_PRESS || e->type == GDK_3BUTTON_PRESS) {
    ev.kind = TrayIconEvent::Kind::DoubleClick;
  } else {
    ev.kind = TrayIconEvent::Kind::Click;
    ev.state = e->type == GDK_BUTTON_RELEASE ? ButtonState::Released : ButtonState::Pressed;
  }
  return ev;
}

}  // namespace

G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // GtkStatusIcon is the XEmbed tray icon of GTK 3

Tray::Tray(WindowHost& host, const config::Icon& icon) : host_(host) {
  menu_ = gtk_menu_new();
  if (!menu_) throw std::runtime_error("cannot create the tray menu");
  g_object_ref_sink(menu_);
  for (const TrayMenuEntry& entry : tray_menu_entries()) {
    GtkWidget* item = entry.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(entry.label.c_str());
    if (!item) throw std::runtime_error("cannot create a tray menu item");
    if (!entry.id.empty()) {
      g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(&Tray::on_item_activate), this);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
  }
  gtk_widget_show_all(menu_);

  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                               nullptr, nullptr);
  if (!pixbuf) throw std::runtime_error("cannot read the default window icon");
  // The icon keeps its own copy: ICON may not outlive it.
  GdkPixbuf* copy = gdk_pixbuf_copy(pixbuf);
  g_object_unref(pixbuf);
  icon_ = gtk_status_icon_new();
  if (!icon_) {
    g_object_unref(copy);
    throw std::runtime_error("cannot create the tray icon");
  }
  set_icon_class(icon_);
  g_signal_connect(icon_, "notify::embedded", G_CALLBACK(+[](GtkStatusIcon* icon, GParamSpec*, gpointer) {
                     set_icon_class(icon);
                   }),
                   nullptr);
  gtk_status_icon_set_from_pixbuf(icon_, copy);
  g_object_unref(copy);
  gtk_status_icon_set_tooltip_text(icon_, "PELTO");
  g_signal_connect(icon_, "button-press-event", G_CALLBACK(&Tray::on_button_press), this);
  g_signal_connect(icon_, "button-release-event", G_CALLBACK(&Tray::on_button_release), this);
  g_signal_connect(icon_, "popup-menu", G_CALLBACK(&Tray::on_popup_menu), this);
  gtk_status_icon_set_visible(icon_, TRUE);
}

Tray::~Tray() {
  if (icon_) {
    g_signal_handlers_disconnect_by_data(icon_, this);
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
  }
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

void Tray::remove() {
  if (icon_) gtk_status_icon_set_visible(icon_, FALSE);
}

bool Tray::embedded() const { return icon_ && gtk_status_icon_is_embedded(icon_); }

gboolean Tray::on_button_press(GtkStatusIcon*, GdkEventButton* e, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  TrayIconEvent ev = icon_event(e);
  on_tray_icon(tray->host_, ev);
  // A left press is handled here (the main window comes on the release);
  // other buttons go on to the default handling, which opens the menu on a
  // right click.
  return ev.button == MouseButton::Left ? TRUE : FALSE;
}

gboolean Tray::on_button_release(GtkStatusIcon*, GdkEventButton* e, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  on_tray_icon(tray->host_, icon_event(e));
  return TRUE;
}

void Tray::on_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  gtk_menu_popup(GTK_MENU(tray->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

G_GNUC_END_IGNORE_DEPRECATIONS

void Tray::on_item_activate(GtkMenuItem* item, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
  if (id) on_tray_menu(tray->host_, id);
}

}  // namespace pelto
