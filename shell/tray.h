#pragma once
// The notification-area icon with its menu (an XEmbed tray icon), and the
// window host that carries out the window logic on the shell's GTK windows.
// Everything here runs on the UI thread.
#include <gtk/gtk.h>

#include <functional>

#include "config/context.h"
#include "shell/webview.h"
#include "shell/window_logic.h"

namespace pelto {

// WindowHost on the shell's windows. Failed operations throw.
class ShellWindowHost final : public WindowHost {
 public:
  explicit ShellWindowHost(Shell& shell) : shell_(shell) {}

  // Runs before the event loop is asked to end (removes the tray icon).
  void set_before_quit(std::function<void()> fn) { before_quit_ = std::move(fn); }
  // Answers whether the tray icon is embedded in a system tray.
  void set_tray_embedded(std::function<bool()> fn) { tray_embedded_ = std::move(fn); }

  bool exists(std::string_view label) override;
  void create(const config::WindowConfig& config) override;
  void show(std::string_view label) override;
  void unminimize(std::string_view label) override;
  void focus(std::string_view label) override;
  void hide(std::string_view label) override;
  void minimize(std::string_view label) override;
  void close(std::string_view label) override;
  std::optional<MonitorGeometry> current_monitor(std::string_view label) override;
  void set_position(std::string_view label, Point logical) override;
  void emit_all(std::string_view event, const nlohmann::json& payload) override;
  void quit() override;
  bool tray_embedded() override { return tray_embedded_ && tray_embedded_(); }

 private:
  GtkWindow* window_or_throw(std::string_view label) const;

  Shell& shell_;
  std::function<void()> before_quit_;
  std::function<bool()> tray_embedded_;
};

// The tray icon `tovu-tray`: the default window icon, the tooltip "PELTO",
// the menu on a right click and the main window on a left-button release.
class Tray {
 public:
  // Throws std::runtime_error when the menu or the icon cannot be made.
  Tray(WindowHost& host, const config::Icon& icon);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Takes the icon out of the notification area.
  void remove();
  // Whether a system tray shows the icon.
  bool embedded() const;

 private:
  static gboolean on_button_press(GtkStatusIcon*, GdkEventButton*, gpointer);
  static gboolean on_button_release(GtkStatusIcon*, GdkEventButton*, gpointer);
  static void on_popup_menu(GtkStatusIcon*, guint button, guint time, gpointer);
  static void on_item_activate(GtkMenuItem*, gpointer);

  WindowHost& host_;
  GtkWidget* menu_ = nullptr;
  GtkStatusIcon* icon_ = nullptr;
};

}  // namespace pelto
