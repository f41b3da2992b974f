// The page's calls from a real browser engine: a page served from
// app://localhost (secure, CORS-enabled, as the program serves its page)
// signs up, calls the gateway, gets a live token and opens the live socket
// on the running pelto-backend. WebKit enforces CORS and sends the page's
// Origin on the socket, which Node does not.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <unistd.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <regex>
#include <string>

namespace {

// Each step adds its lines to out, and the joined text is posted once at the end; an exception
// adds an error line and skips the remaining steps. The order matters: signup yields the access
// token for the gateway and live-token calls, and the latter yields the socket's token. Script can
// read x-supabase-api-version across origins only if the server exposes it, so that line tests
// CORS too. The replace turns http into ws, and https into wss.
const char* kPage = R"HTML(<!doctype html><html><body><script>
(async () => {
  const q = new URLSearchParams(location.search);
  const base = q.get('backend');
  const key = q.get('key');
  const out = [];
  try {
    const auth = {
      apikey: key, authorization: 'Bearer ' + key, 'x-client-info': 'supabase-js-web/2.108.2',
      'x-supabase-api-version': '2024-01-01', 'content-type': 'application/json;charset=UTF-8',
    };
    let r = await fetch(base + '/auth/v1/signup', { method: 'POST', headers: auth,
      body: JSON.stringify({ email: 'webkit@example.com', password: 'webkit-pass' }) });
    const s = await r.json();
    out.push('signup ' + r.status, 'api-version ' + r.headers.get('x-supabase-api-version'));
    r = await fetch(base + '/auth/v1/token?grant_type=password', { method: 'POST', headers: auth,
      body: JSON.stringify({ email: 'webkit@example.com', password: 'wrong-pass' }) });
    out.push('wrong-password ' + r.status + ' ' + (await r.json()).msg);
    r = await fetch(base + '/functions/v1/gw', { method: 'POST', headers: {
      authorization: 'Bearer ' + s.access_token, 'x-gemini-path': 'v1beta/models/gemini-3.5-flash:generateContent',
      'content-type': 'application/json' }, body: JSON.stringify({ contents: [] }) });
    out.push('gateway ' + r.status);
    r = await fetch(base + '/functions/v1/gw/live-token', { method: 'POST', headers: {
      authorization: 'Bearer ' + s.access_token, 'content-type': 'application/json' } });
    const lt = await r.json();
    out.push('live-token ' + r.status);
    const ws = new WebSocket(base.replace(/^http/, 'ws') +
      '/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent?access_token=' + encodeURIComponent(lt.name));
    await new Promise((resolve, reject) => {
      ws.onopen = () => ws.send(JSON.stringify({ setup: {} }));
      ws.onmessage = (e) => { out.push('live ' + e.data); ws.close(); resolve(); };
      ws.onerror = () => reject(new Error('socket refused'));
    });
  } catch (e) {
    out.push('error ' + e);
  }
  window.webkit.messageHandlers.result.postMessage(out.join('\n'));
})();
</script></body></html>)HTML";

// Compared as one exact string, so a changed status, message or order of steps fails the run.
const char* kExpected =
    "signup 200\n"
    "api-version 2024-01-01\n"
    "wrong-password 400 Invalid login credentials\n"
    "gateway 200\n"
    "live-token 200\n"
    "live {\"setupComplete\":{}}";

// Starts as failure, so a timeout that ends the main loop without a report exits with 1.
int g_status = 1;

void serve_app_scheme(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* in = g_memory_input_stream_new_from_data(kPage, -1, nullptr);
  webkit_uri_scheme_request_finish(request, in, -1, "text/html");
  g_object_unref(in);
}

void on_result(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("page reported:\n%s\n", text);
  g_status = std::string(text) == kExpected ? 0 : 1;
  if (g_status) std::printf("expected:\n%s\n", kExpected);
  g_free(text);
  gtk_main_quit();
}

}  // namespace

// A virtual display of our own: Xvfb picks a free display number and
// writes it to the pipe (no race with other tests starting displays).
GSubprocess* start_display() {
  int fds[2];
  // Close-on-exec keeps both ends out of child processes, apart from the write end handed to Xvfb
  // as descriptor 3.
  if (!g_unix_open_pipe(fds, FD_CLOEXEC, nullptr)) return nullptr;
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_SILENCE);
  // The launcher owns the write end from here and closes it when released below. With a copy still
  // open in this process, the read loop would never see the end of the pipe if Xvfb died before
  // writing its number.
  g_subprocess_launcher_take_fd(launcher, fds[1], 3);
  GSubprocess* xvfb = g_subprocess_launcher_spawn(launcher, nullptr, "Xvfb", "-displayfd", "3", "-screen", "0",
                                                  "1024x768x24", "-nolisten", "tcp", nullptr);
  g_object_unref(launcher);
  std::string number;
  char c;
  while (xvfb && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (!xvfb || number.empty()) return nullptr;
  // Has to be set before gtk_init, which opens the display named here.
  g_setenv("DISPLAY", (":" + number).c_str(), TRUE);
  return xvfb;
}

int main(int argc, char** argv) {
  GSubprocess* display = start_display();
  if (!display) {
    std::fprintf(stderr, "cannot start Xvfb\n");
    return 1;
  }
  gtk_init(&argc, &argv);
  char* data_dir = g_dir_make_tmp("pelto-webkit-XXXXXX", nullptr);
  GError* err = nullptr;
  // Port 0 lets the system pick a free port, so the address has to be learned from the output.
  GSubprocess* backend = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &err, PELTO_BACKEND_BIN, "--port", "0",
                                          "--data-dir", data_dir, nullptr);
  if (!backend) {
    std::fprintf(stderr, "cannot start pelto-backend: %s\n", err->message);
    return 1;
  }
  // Ready when it names its address.
  GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(backend));
  std::string url;
  while (char* line = g_data_input_stream_read_line_utf8(out, nullptr, nullptr, nullptr)) {
    std::cmatch m;
    bool found = std::regex_search(line, m, std::regex("listening on (http://\\S+)"));
    // The match points into line, so the address is copied out before line is freed.
    if (found) url = m[1].str();
    g_free(line);
    if (found) break;
  }
  if (url.empty()) {
    std::fprintf(stderr, "pelto-backend did not start\n");
    return 1;
  }

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "app", serve_app_scheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // A custom scheme gets these two properties only by registration, which has to happen before the
  // page loads.
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The signal's detail, the handler name registered next and messageHandlers.result in the page
  // must be the same word. Connecting first means no message can arrive unheard.
  g_signal_connect(content, "script-message-received::result", G_CALLBACK(on_result), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "result");
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);

  // With no reserved characters allowed, the colons and slashes of the address become %3A and %2F,
  // so it stays one query value; URLSearchParams in the page decodes it.
  gchar* backend_q = g_uri_escape_string(url.c_str(), nullptr, FALSE);
  gchar* key_q = g_uri_escape_string(PELTO_PUBLISHABLE_KEY, nullptr, FALSE);
  std::string page = std::string("app://localhost/index.html?backend=") + backend_q + "&key=" + key_q;
  g_free(backend_q);
  g_free(key_q);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page.c_str());
  // A page that never reports is a failure, not a wait.
  g_timeout_add_seconds(60, +[](gpointer) -> gboolean {
    std::fprintf(stderr, "the page did not report within 60 s\n");
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  // Returns once on_result or the timeout calls gtk_main_quit.
  gtk_main();

  gtk_widget_destroy(window);
  // The server is stopped and waited for before its data folder is deleted, so it isn't still
  // using the files.
  g_subprocess_send_signal(backend, SIGTERM);
  g_subprocess_wait(backend, nullptr, nullptr);
  g_object_unref(backend);
  g_object_unref(out);
  gchar* rm[] = {const_cast<gchar*>("rm"), const_cast<gchar*>("-rf"), data_dir, nullptr};
  g_spawn_sync(nullptr, rm, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  g_free(data_dir);
  // The display goes last, after the window that was shown on it.
  g_subprocess_send_signal(display, SIGTERM);
  g_subprocess_wait(display, nullptr, nullptr);
  g_object_unref(display);
  return g_status;
}
