#pragma once
// The windows of the program: GTK windows holding WebKit views that share one
// web context (one local storage), serve the embedded assets under
// app://localhost and talk to the native side through the "pelto" script
// message handler. Everything here runs on the UI thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/context.h"

namespace pelto {

inline constexpr std::string_view kAppOrigin = "app://localhost";

// When a window's page is reloaded after its web process died: at once, or
// PERIOD after the last such reload, so a page that keeps crashing is
// reloaded at most once per period.
class ReloadThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ReloadThrottle(Clock::duration period) : period_(period) {}
  // The wait before a reload asked for at NOW; the reload counts as done
  // when that wait is over.
  Clock::duration schedule(Clock::time_point now);

 private:
  Clock::duration period_;
  std::optional<Clock::time_point> last_;
};

// Copies the finished download FILE into DIR as NAME, or as "STEM (2).EXT",
// "STEM (3).EXT" … when that name is taken. Any directory entry takes a name,
// a symbolic link too (dangling or not), and the new file is created so that
// it never follows a link (O_CREAT|O_EXCL|O_NOFOLLOW). Returns the new file;
// throws std::system_error when it cannot be written. Each name is shortened
// to fit a directory entry (fit_file_name).
std::filesystem::path place_download(const std::filesystem::path& file, const std::filesystem::path& dir,
                                     const std::string& name);

// Takes WebKit's entries that navigate the page (Back, Forward, Stop,
// Reload) out of a context menu, and the separators left over at its ends
// or doubled.
void drop_navigation_entries(WebKitContextMenu* menu);

// The answer to one page invocation. Thread-safe; the first answer wins.
class Responder {
 public:
  virtual ~Responder() = default;
  void resolve(const nlohmann::ordered_json& value);
  void reject(const std::string& error);

 protected:
  virtual void send(std::string reply_json) = 0;
};
using ResponderPtr = std::shared_ptr<Responder>;

// One call from a page.
struct Invocation {
  std::string window;  // the calling window's label
  bool local = false;  // the calling page is one of the app's own
  std::string command;
  nlohmann::json args;
};

// A mouse button press in a window, in root-window coordinates.
struct PointerPress {
  int x_root = 0, y_root = 0;
  unsigned button = 1;
  guint32 time = GDK_CURRENT_TIME;
  // The pointer is on one of the page's scroll bars, which takes the press.
  bool on_scroll_bar = false;
};

class Shell {
 public:
  using Dispatcher = std::function<void(const Invocation&, ResponderPtr)>;
  // Returns true to keep the window (the close is turned into something else).
  using CloseHandler = std::function<bool()>;
  // Told the label of a window whose page ends: a new load starts in the
  // window, or the window is gone.
  using PageEndListener = std::function<void(const std::string& label)>;

  Shell(const config::AppContext& ctx, bool automation);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  static Shell& instance();

  void set_dispatcher(Dispatcher d) { dispatcher_ = std::move(d); }
  const config::AppContext& context() const { return ctx_; }

  // Builds and shows a window. Throws std::runtime_error with the reason.
  GtkWindow* create_window(const config::WindowConfig& spec);
  GtkWindow* window(std::string_view label) const;
  WebKitWebView* view(std::string_view label) const;
  bool exists(std::string_view label) const { return window(label) != nullptr; }
  std::vector<std::string> labels() const;
  // Takes the window's last button press if its button has not been
  // released in the window since (nor the press taken before), with whether
  // the page has the pointer on a scroll bar now: a move or resize that its
  // page starts from a press begins from that press, once.
  std::optional<PointerPress> take_held_press(std::string_view label);
  // Destroys the window (the normal close path, through the close handler).
  void request_close(std::string_view label);
  void set_close_handler(std::string_view label, CloseHandler h);
  void add_page_end_listener(PageEndListener l) { page_end_listeners_.push_back(std::move(l)); }

  // Sends an event to every window's page.
  void emit_all(std::string_view event, const nlohmann::ordered_json& payload);
  // Sends an event to one window's page.
  void emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload);

 private:
  struct Entry;
  void on_destroyed(const std::string& label);
  void page_ended(const std::string& label);
  WebKitWebView* make_view(Entry& e, WebKitWebView* related);
  void load_when_idle(const std::string& label, WebKitWebView* view, std::string url);

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest*, gpointer);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
  // Tells a transparent window's pages whether the screen can show them
  // transparent: set_opacity_script each page to come, at its start (and
  // returns the script); follow_compositing, on a change of compositor, also
  // the page shown now.
  static std::string set_opacity_script(Entry& e);
  static void follow_compositing(Entry& e);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer);

  const config::AppContext& ctx_;
  bool automation_;
  WebKitWebContext* web_context_ = nullptr;
  Dispatcher dispatcher_;
  std::map<std::string, std::unique_ptr<Entry>, std::less<>> windows_;
  std::vector<PageEndListener> page_end_listeners_;
  int automation_windows_ = 0;
};

}  // namespace pelto
