#include "shell/webview.h"

#include <libsoup/soup.h>
#include <spdlog/spdlog.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "shell/file_names.h"
#include "shell/logging.h"
#include "shell/page_message.h"
#include "shell/ui_thread.h"

namespace pelto {

namespace {

Shell* g_shell = nullptr;

// Tells a page whether the pointer is on one of its scroll bars (true or false).
constexpr std::string_view kScrollBarEvent = "pelto://pointer-on-scroll-bar";

// Opens qualifying link clicks in the system's handler instead of the page:
// a primary click, not already handled, without Meta or Alt, on an anchor
// whose target is "_blank" or with Ctrl or Shift held, for http:, https:,
// mailto: and tel: addresses.
constexpr const char* kLinkInterception = R"JS(
(function () {
  document.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var el = e.target instanceof Element ? e.target.closest("a[href]") : null;
    if (!el) return;
    var url;
    try { url = new URL(el.href, window.location.href); } catch (_) { return; }
    var schemes = ["http:", "https:", "mailto:", "tel:"];
    if ((el.target === "_blank" || e.ctrlKey || e.shiftKey) && schemes.indexOf(url.protocol) >= 0) {
      e.preventDefault();
      var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pelto;
      if (h) h.postMessage(JSON.stringify({ cmd: "plugin:opener|open_url", args: { url: url.href } })).catch(function () {});
    }
  });
})();
)JS";

// window.close() asks for the window to close the way the title bar's
// button does. Left to WebKit it would mark the page as closing (its local
// storage gone) while the main window only hides and keeps the page.
constexpr const char* kCloseRequest = R"JS(
(function () {
  window.close = function () {
    var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pelto;
    if (h) h.postMessage(JSON.stringify({ cmd: "plugin:window|close", args: {} })).catch(function () {});
  };
})();
)JS";

// Marks the page of a transparent window as shown in an opaque one (the
// screen is not composited, so transparent parts would show black): the
// page then gives the window its card's colour.
constexpr const char* kOpaqueAttribute = "data-pelto-opaque-window";

std::string opacity_script(bool opaque) {
  return std::string("document.documentElement && document.documentElement.toggleAttribute(\"") +
         kOpaqueAttribute + "\", " + (opaque ? "true" : "false") + ");";
}

// A script run in the top frame of each page, at its start.
WebKitUserScript* document_start_script(const char* source) {
  return webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                nullptr, nullptr);
}

bool is_local_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  return u.size() > kAppOrigin.size() && u.substr(0, kAppOrigin.size()) == kAppOrigin && u[kAppOrigin.size()] == '/';
}

// Responder that answers a script message, from any thread. The answer is a
// string value made in the calling page's own script context.
class ScriptReply final : public Responder {
 public:
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~ScriptReply() override {
    if (auto* r = reply_.exchange(nullptr)) {
      // Never answered: the page's promise must not hang for ever.
      ui::post([r] {
        webkit_script_message_reply_return_error_message(r, "no answer");
        webkit_script_message_reply_unref(r);
      });
    }
    auto* c = context_;
    ui::post([c] { g_object_unref(c); });
  }

 protected:
  void send(std::string reply_json) override {
    auto* r = reply_.exchange(nullptr);  // the first answer wins
    if (!r) return;
    auto answer = [r, c = JSC_CONTEXT(g_object_ref(context_)), text = std::move(reply_json)] {
      JSCValue* value = jsc_value_new_string(c, text.c_str());
      webkit_script_message_reply_return_value(r, value);
      g_object_unref(value);
      g_object_unref(c);
      webkit_script_message_reply_unref(r);
    };
    // A command answered on the UI thread (the synchronous ones) goes back at
    // once, not a main-loop turn later.
    if (ui::on_ui_thread()) answer();
    else ui::post(std::move(answer));
  }

 private:
  std::atomic<WebKitScriptMessageReply*> reply_;
  JSCContext* context_;
};

// A download is written into a private folder of its own and, once complete,
// copied into the user's download folder (else ~/Downloads) under its
// suggested name reduced to a plain file name (see place_download). WebKit
// itself opens its destination following symbolic links, so it never writes
// into the download folder directly.
struct PendingDownload {
  std::string name;
  std::filesystem::path folder;  // the private folder holding the partial file
  bool failed = false;
};
constexpr const char* kPendingKey = "pelto-pending-download";

PendingDownload* pending_of(WebKitDownload* download) {
  return static_cast<PendingDownload*>(g_object_get_data(G_OBJECT(download), kPendingKey));
}

gboolean decide_download_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  namespace fs = std::filesystem;
  std::string name = fs::path(suggested ? suggested : "").filename().string();
  if (name.empty() || name == "." || name == "..") name = "download";
  name = fit_file_name(name);
  fs::path partial = app_data_dir() / "downloads";
  std::error_code ec;
  fs::create_directories(partial, ec);
  std::string tmpl = (partial / "download-XXXXXX").string();
  gchar* uri = nullptr;
  if (mkdtemp(tmpl.data())) {
    auto* p = new PendingDownload{name, tmpl};
    g_object_set_data_full(G_OBJECT(download), kPendingKey, p, [](gpointer d) {
      delete static_cast<PendingDownload*>(d);
    });
    uri = g_filename_to_uri((p->folder / name).c_str(), nullptr, nullptr);
  }
  if (uri) {
    webkit_download_set_destination(download, uri);
    g_free(uri);
  } else {
    spdlog::warn("download not saved: no private folder for it under {}", partial.string());
    webkit_download_cancel(download);
  }
  return TRUE;
}

void on_download_finished(WebKitDownload* download, gpointer) {
  namespace fs = std::filesystem;
  PendingDownload* p = pending_of(download);
  if (!p) return;
  if (!p->failed) {
    const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    fs::path dir = special ? fs::path(special) : fs::path(g_get_home_dir()) / "Downloads";
    try {
      fs::create_directories(dir);
      place_download(p->folder / p->name, dir, p->name);
    } catch (const std::exception& e) {
      spdlog::warn("download not saved in {}: {}", dir.string(), e.what());
    }
  }
  std::error_code ec;
  fs::remove_all(p->folder, ec);
}

std::string reply_text(bool ok, const nlohmann::ordered_json& v) {
  nlohmann::ordered_json reply;
  reply["ok"] = ok;
  reply[ok ? "value" : "error"] = v;
  return reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

namespace {

// Copies what is left of IN to OUT; returns 0 or the errno of the failure.
int copy_all(int in, int out) {
  char buf[65536];
  for (;;) {
    ssize_t got = ::read(in, buf, sizeof buf);
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t done = 0; done < got;) {
      ssize_t wrote = ::write(out, buf + done, static_cast<size_t>(got - done));
      if (wrote < 0 && errno != EINTR) return errno;
      if (wrote > 0) done += wrote;
    }
  }
}

}  // namespace

std::filesystem::path place_download(const std::filesystem::path& file, const std::filesystem::path& dir,
                                     const std::string& name) {
  namespace fs = std::filesystem;
  for (int n = 1; n <= 10000; ++n) {
    fs::path target = dir / fit_file_name(name, n == 1 ? "" : " (" + std::to_string(n) + ")");
    std::error_code ec;
    if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) continue;
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0 && errno == EEXIST) continue;  // made in the meantime
    if (out < 0) throw std::system_error(errno, std::generic_category(), target.string());
    int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    int error = in < 0 ? errno : copy_all(in, out);
    if (in >= 0) ::close(in);
    if (::close(out) != 0 && error == 0) error = errno;
    if (error == 0) return target;
    ::unlink(target.c_str());
    throw std::system_error(error, std::generic_category(), target.string());
  }
  throw std::runtime_error("no free name for " + name + " in " + dir.string());
}

ReloadThrottle::Clock::duration ReloadThrottle::schedule(Clock::time_point now) {
  Clock::time_point at = !last_ || now - *last_ >= period_ ? now : *last_ + period_;
  last_ = at;
  return at - now;
}

void drop_navigation_entries(WebKitContextMenu* menu) {
  auto action = [](WebKitContextMenuItem* item) { return webkit_context_menu_item_get_stock_action(item); };
  std::vector<WebKitContextMenuItem*> drop;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    switch (action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD: drop.push_back(item); break;
      default: break;
    }
  }
  for (auto* item : drop) webkit_context_menu_remove(menu, item);
  // Separators only between entries, one at a time.
  drop.clear();
  bool after_entry = false;
  WebKitContextMenuItem* pending = nullptr;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (!webkit_context_menu_item_is_separator(item)) {
      after_entry = true;
      pending = nullptr;
    } else if (!after_entry || pending) {
      drop.push_back(item);
    } else {
      pending = item;
    }
  }
  if (pending) drop.push_back(pending);
  for (auto* item : drop) webkit_context_menu_remove(menu, item);
}

void Responder::resolve(const nlohmann::ordered_json& value) { send(reply_text(true, value)); }
void Responder::reject(const std::string& error) { send(reply_text(false, error)); }

struct Shell::Entry {
  Shell* shell = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  CloseHandler on_close;
  // The last button press in the window, until its button is released.
  std::optional<PointerPress> held_press;
  // What the page last reported under the pointer is one of its scroll bars.
  bool pointer_on_scroll_bar = false;
  ReloadThrottle reloads{std::chrono::seconds(10)};
  guint pending_reload = 0;  // the timeout that reloads the page later
  // A transparent window: the script that tells each new page whether the
  // window can show transparency.
  WebKitUserScript* opacity = nullptr;
};

Shell& Shell::instance() { return *g_shell; }

Shell::Shell(const config::AppContext& ctx, bool automation) : ctx_(ctx), automation_(automation) {
  g_shell = this;
  std::string base = (app_data_dir() / "webkit").string();
  std::string cache = (app_data_dir() / "webkit-cache").string();
  g_mkdir_with_parents(base.c_str(), 0700);
  g_mkdir_with_parents(cache.c_str(), 0700);
  chmod(base.c_str(), 0700);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                   "base-cache-directory", cache.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  webkit_web_context_register_uri_scheme(web_context_, "app", &Shell::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

  g_signal_connect(web_context_, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download) {
                     g_signal_connect(download, "decide-destination", G_CALLBACK(&decide_download_destination),
                                      nullptr);
                     g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* d, GError*, gpointer) {
                                        if (PendingDownload* p = pending_of(d)) p->failed = true;
                                      }),
                                      nullptr);
                     g_signal_connect(download, "finished", G_CALLBACK(&on_download_finished), nullptr);
                   }),
                   nullptr);

  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(&Shell::on_automation_started), this);
  }
}

Shell::~Shell() {
  if (g_shell == this) g_shell = nullptr;
}

void Shell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<config::Asset> asset;
  if (is_local_uri(uri) || std::string_view(uri ? uri : "") == kAppOrigin)
    asset = config::resolve_asset(shell->ctx_.assets, path ? path : "/");

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  WebKitURISchemeResponse* response;
  if (asset) {
    auto* bytes = new std::string(std::move(asset->bytes));
    GBytes* gbytes = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
    response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
    g_bytes_unref(gbytes);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
    soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
  } else {
    static const char kNotFound[] = "not found";
    GInputStream* stream = g_memory_input_stream_new_from_data(kNotFound, sizeof kNotFound - 1, nullptr);
    response = webkit_uri_scheme_response_new(stream, sizeof kNotFound - 1);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    soup_message_headers_append(headers, "Content-Type", "text/plain");
  }
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

WebKitWebView* Shell::make_view(Entry& e, WebKitWebView* related) {
  e.content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(e.content, "pelto", nullptr);
  g_signal_connect(e.content, "script-message-with-reply-received::pelto", G_CALLBACK(&Shell::on_script_message),
                   &e);
  for (const char* source : {kLinkInterception, kCloseRequest}) {
    WebKitUserScript* script = document_start_script(source);
    webkit_user_content_manager_add_script(e.content, script);
    webkit_user_script_unref(script);
  }

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-media-stream", TRUE, "enable-webaudio", TRUE, "enable-webgl", TRUE, "enable-mediasource", TRUE,
      "media-playback-requires-user-gesture", FALSE, "enable-developer-extras", FALSE,
      "javascript-can-access-clipboard", TRUE, "enable-write-console-messages-to-stdout", FALSE, nullptr);
  // The pages play sound without a click first (a spoken nudge, the voice
  // widget's answers).
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", e.content, "settings", settings,
      "website-policies", policies, "is-controlled-by-automation", automation_ ? TRUE : FALSE,
      related ? "related-view" : nullptr, related, nullptr));
  g_object_unref(policies);
  g_object_unref(settings);
  g_signal_connect(view, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* ev, gpointer data) {
                     PointerPress press;
                     press.x_root = static_cast<int>(ev->x_root);
                     press.y_root = static_cast<int>(ev->y_root);
                     press.button = ev->button;
                     press.time = ev->time;
                     static_cast<Entry*>(data)->held_press = press;
                     return FALSE;
                   }),
                   &e);
  g_signal_connect(view, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* ev, gpointer data) {
                     auto& held = static_cast<Entry*>(data)->held_press;
                     if (held && held->button == ev->button) held.reset();
                     return FALSE;
                   }),
                   &e);
  // The page learns whether the pointer is on one of its scroll bars, which
  // it cannot see itself when they are drawn over the content: its resize
  // cursor shows only where a press would resize.
  g_signal_connect(view, "mouse-target-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitHitTestResult* hit, guint, gpointer data) {
                     auto* entry = static_cast<Entry*>(data);
                     const bool on = webkit_hit_test_result_context_is_scrollbar(hit);
                     if (on == entry->pointer_on_scroll_bar) return;
                     entry->pointer_on_scroll_bar = on;
                     entry->shell->emit_to(entry->label, kScrollBarEvent, on);
                   }),
                   &e);
  g_signal_connect(view, "load-changed", G_CALLBACK(&Shell::on_load_changed), &e);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&Shell::on_web_process_terminated), &e);
  g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu,
                                                        WebKitHitTestResult*, gpointer) -> gboolean {
                     drop_navigation_entries(menu);
                     // TRUE: an empty menu is not shown at all.
                     return webkit_context_menu_get_n_items(menu) == 0;
                   }),
                   nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), &e);
  g_signal_connect(view, "permission-request", G_CALLBACK(&Shell::on_permission), &e);
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* entry = static_cast<Entry*>(data);
                     // The page's window.close() (or an automation client) is
                     // a close request like the title bar's.
                     entry->shell->request_close(entry->label);
                   }),
                   &e);
  return view;
}

GtkWindow* Shell::create_window(const config::WindowConfig& spec) {
  if (exists(spec.label)) throw std::runtime_error("a webview with label `" + spec.label + "` already exists");
  auto entry = std::make_unique<Entry>();
  Entry& e = *entry;
  e.shell = this;
  e.label = spec.label;

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  e.window = GTK_WINDOW(win);
  gtk_window_set_title(e.window, spec.title.c_str());
  gtk_window_set_default_size(e.window, spec.width, spec.height);
  gtk_window_set_decorated(e.window, spec.decorations);
  gtk_window_set_resizable(e.window, spec.resizable);
  if (!spec.resizable) gtk_widget_set_size_request(win, spec.width, spec.height);
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry geo{};
    geo.min_width = spec.min_width;
    geo.min_height = spec.min_height;
    gtk_window_set_geometry_hints(e.window, nullptr, &geo, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_skip_taskbar_hint(e.window, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(e.window, spec.skip_taskbar);
  gtk_window_set_keep_above(e.window, spec.always_on_top);
  // Not taking the focus when shown; a click still focuses the window (the
  // nudge popup has a text field).
  if (!spec.focus) gtk_window_set_focus_on_map(e.window, FALSE);
  gtk_window_set_icon(e.window, nullptr);

  e.view = make_view(e, nullptr);
  if (spec.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(e.view, &clear);
    // No page yet (it loads when idle): the script at its start tells it.
    set_opacity_script(e);
    g_signal_connect_swapped(screen, "composited-changed", G_CALLBACK(+[](gpointer data) {
                               follow_compositing(*static_cast<Entry*>(data));
                             }),
                             &e);
  }
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(e.view));

  g_signal_connect(win, "delete-event", G_CALLBACK(&Shell::on_delete), &e);
  g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* entry = static_cast<Entry*>(data);
                     entry->shell->on_destroyed(entry->label);
                   }),
                   &e);

  windows_.emplace(spec.label, std::move(entry));
  if (spec.visible) gtk_widget_show_all(win);
  else gtk_widget_show(GTK_WIDGET(e.view));
  load_when_idle(spec.label, e.view, std::string(kAppOrigin) + "/" + spec.page);
  return e.window;
}

// The first page load starts the web and network processes and the graphics
// stack, which holds the UI thread for a good part of a second; started once
// the main loop has sent the window to the screen, it no longer keeps the
// window (and the start-up work after it) waiting.
void Shell::load_when_idle(const std::string& label, WebKitWebView* view, std::string url) {
  struct Load {
    Shell* shell;
    std::string label;
    WebKitWebView* view;
    std::string url;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto* load = static_cast<Load*>(data);
        // Unless the window went away meanwhile.
        if (load->shell->view(load->label) == load->view) webkit_web_view_load_uri(load->view, load->url.c_str());
        return G_SOURCE_REMOVE;
      },
      new Load{this, label, view, std::move(url)}, [](gpointer data) { delete static_cast<Load*>(data); });
}

void Shell::on_destroyed(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // Deleting the entry later: signal handlers of this very emission still
  // hold a pointer to it.
  Entry* raw = it->second.release();
  windows_.erase(it);
  if (raw->pending_reload) g_source_remove(raw->pending_reload);
  if (raw->opacity) {
    g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(GTK_WIDGET(raw->window)), raw);
    webkit_user_script_unref(raw->opacity);
  }
  g_object_unref(raw->content);
  ui::post([raw] { delete raw; });
  page_ended(label);
}

std::string Shell::set_opacity_script(Entry& e) {
  const bool opaque = !gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(e.window)));
  std::string script = opacity_script(opaque);
  if (e.opacity) {
    webkit_user_content_manager_remove_script(e.content, e.opacity);
    webkit_user_script_unref(e.opacity);
  }
  e.opacity = document_start_script(script.c_str());
  webkit_user_content_manager_add_script(e.content, e.opacity);
  return script;
}

void Shell::follow_compositing(Entry& e) {
  // For the pages to come, at their start …
  const std::string script = set_opacity_script(e);
  // … and for the page shown now.
  webkit_web_view_evaluate_javascript(e.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Shell::page_ended(const std::string& label) {
  for (const auto& l : page_end_listeners_) l(label);
}

void Shell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* e = static_cast<Entry*>(data);
  if (event == WEBKIT_LOAD_STARTED) e->shell->page_ended(e->label);
}

void Shell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                      gpointer data) {
  auto* e = static_cast<Entry*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                   ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                         : "was terminated";
  if (e->pending_reload) {
    spdlog::warn("the web process of window `{}` {}; its page is reloaded shortly", e->label, why);
    return;
  }
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(e->reloads.schedule(ReloadThrottle::Clock::now()));
  if (wait.count() == 0) {
    spdlog::warn("the web process of window `{}` {}; reloading its page", e->label, why);
    webkit_web_view_reload(view);
    return;
  }
  spdlog::warn("the web process of window `{}` {}; reloading its page in {} ms", e->label, why, wait.count());
  e->pending_reload = g_timeout_add(static_cast<guint>(wait.count()), +[](gpointer data) -> gboolean {
    auto* e = static_cast<Entry*>(data);
    e->pending_reload = 0;
    webkit_web_view_reload(e->view);
    return G_SOURCE_REMOVE;
  }, e);
}

GtkWindow* Shell::window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second->window;
}

WebKitWebView* Shell::view(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second->view;
}

std::optional<PointerPress> Shell::take_held_press(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  std::optional<PointerPress> press = std::exchange(it->second->held_press, std::nullopt);
  if (press) press->on_scroll_bar = it->second->pointer_on_scroll_bar;
  return press;
}

std::vector<std::string> Shell::labels() const {
  std::vector<std::string> out;
  for (auto& [label, e] : windows_) out.push_back(label);
  return out;
}

void Shell::request_close(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  Entry& e = *it->second;
  if (e.on_close && e.on_close()) return;
  gtk_widget_destroy(GTK_WIDGET(e.window));
}

void Shell::set_close_handler(std::string_view label, CloseHandler h) {
  auto it = windows_.find(label);
  if (it != windows_.end()) it->second->on_close = std::move(h);
}

gboolean Shell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* e = static_cast<Entry*>(data);
  // TRUE keeps the window.
  return e->on_close && e->on_close() ? TRUE : FALSE;
}

static std::string event_script(std::string_view event, const nlohmann::ordered_json& payload) {
  nlohmann::json name = std::string(event);
  return "window.__PELTO_BRIDGE__&&window.__PELTO_BRIDGE__.event(" +
         name.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "," +
         payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
}

void Shell::emit_all(std::string_view event, const nlohmann::ordered_json& payload) {
  std::string script = event_script(event, payload);
  for (auto& [label, e] : windows_)
    webkit_web_view_evaluate_javascript(e->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Shell::emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) {
  if (WebKitWebView* v = view(label)) {
    std::string script = event_script(event, payload);
    webkit_web_view_evaluate_javascript(v, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

gboolean Shell::on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer data) {
  auto* e = static_cast<Entry*>(data);
  auto responder = std::make_shared<ScriptReply>(reply, jsc_value_get_context(message));
  Invocation inv;
  inv.window = e->label;
  inv.local = is_local_uri(webkit_web_view_get_uri(e->view));
  try {
    if (!jsc_value_is_string(message)) throw std::runtime_error("message is not a string");
    char* raw = jsc_value_to_string(message);
    std::string text(raw ? raw : "");
    g_free(raw);
    nlohmann::json msg = read_page_message(text);
    inv.command = msg.at("cmd").get<std::string>();
    inv.args = msg.contains("args") ? msg["args"] : nlohmann::json::object();
  } catch (const std::exception& ex) {
    responder->reject(inv.local ? std::string("invalid message: ") + ex.what()
                                : std::string("Command not allowed: the page is not one of the app's own"));
    return TRUE;
  }
  // Only the app's own pages reach the native side. Facility commands go on
  // to the capability check, which refuses them with its own text.
  if (!inv.local && inv.command.rfind("plugin:", 0) != 0) {
    responder->reject("Command not allowed: the page is not one of the app's own");
    return TRUE;
  }
  if (e->shell->dispatcher_)
    e->shell->dispatcher_(inv, responder);
  else
    responder->reject("Command " + inv.command + " not found");
  return TRUE;
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    // Files the page itself makes (an export through a download link) are
    // saved, never shown.
    if (std::string_view(uri ? uri : "").starts_with("blob:app://localhost/")) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    // The windows show only the app's own pages; links go to the URL opener.
    if (!is_local_uri(uri) && std::string_view(uri ? uri : "") != kAppOrigin &&
        std::string_view(uri ? uri : "") != "about:blank") {
      spdlog::debug("navigation refused");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean Shell::on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  bool local = is_local_uri(webkit_web_view_get_uri(view));
  if (local && (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) ||
                WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request))) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "PELTO");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&Shell::on_automation_create_view), self);
}

WebKitWebView* Shell::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  // The driver's first browsing context is the main window; later requests
  // (new windows) get a plain window of their own.
  if (shell->automation_windows_++ == 0) {
    if (WebKitWebView* main = shell->view("main")) return main;
  }
  config::WindowConfig spec;
  spec.label = "automation-" + std::to_string(shell->automation_windows_);
  spec.page = "index.html";
  spec.title = "PELTO";
  shell->create_window(spec);
  return shell->view(spec.label);
}

}  // namespace pelto
