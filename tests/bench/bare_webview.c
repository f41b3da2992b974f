/* The benchmarks' anchor: a bare WebKitGTK window showing the built page.
 *
 *   pelto_bare_webview [--automation] [PAGE_DIR]
 *
 * It does what any WebKitGTK program must do to show the page and nothing
 * of the program around it (no tray, no watcher, no commands): one window
 * titled "PELTO" of the main window's size, one web view, the page's files
 * served from PAGE_DIR (the build's page folder by default) under
 * app://localhost, and the page's storage in the same folder as the
 * program's ($XDG_DATA_HOME/com.varn.app), so a session made there is found
 * here. Every page message is answered at once with an empty success; log
 * messages are printed to standard output first, so the page's load line
 * shows when the page ran. "window created" is printed where the program
 * writes its start-up line. Closing the window hides it, like the main
 * window; SIGTERM ends the program. --automation lets WebKitWebDriver drive
 * it (the bridge round-trip benchmark).
 */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

#ifndef PELTO_PAGE_DIR
#define PELTO_PAGE_DIR "."
#endif

static const char *page_dir = PELTO_PAGE_DIR;
static GtkWidget *main_window;
static WebKitWebView *main_view;
static gboolean automation;
static int automation_views;

static const char *mime_for(const char *path) {
  static const char *types[][2] = {
      {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"}, {".svg", "image/svg+xml"},
      {".wav", "audio/wav"},  {".woff2", "font/woff2"},   {".png", "image/png"},
  };
  size_t n = strlen(path);
  for (size_t i = 0; i < G_N_ELEMENTS(types); ++i) {
    size_t m = strlen(types[i][0]);
    if (n >= m && strcmp(path + n - m, types[i][0]) == 0) return types[i][1];
  }
  return "application/octet-stream";
}

static void serve(WebKitURISchemeRequest *request, gpointer data) {
  const char *path = webkit_uri_scheme_request_get_path(request);
  if (!path || !*path || strcmp(path, "/") == 0) path = "/index.html";
  char *file = g_build_filename(page_dir, path, NULL);
  char *contents = NULL;
  gsize size = 0;
  if (strstr(path, "..") || !g_file_get_contents(file, &contents, &size, NULL)) {
    g_free(file);
    /* Paths that name no file get the page, as in the program. */
    file = g_build_filename(page_dir, "index.html", NULL);
    path = "/index.html";
    if (!g_file_get_contents(file, &contents, &size, NULL)) {
      GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      g_free(file);
      return;
    }
  }
  g_free(file);
  GInputStream *stream = g_memory_input_stream_new_from_data(contents, (gssize)size, g_free);
  WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, (gint64)size);
  webkit_uri_scheme_response_set_content_type(response, mime_for(path));
  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime_for(path));
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "app://localhost");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

static gboolean on_message(WebKitUserContentManager *manager, JSCValue *message, WebKitScriptMessageReply *reply,
                           gpointer data) {
  char *text = jsc_value_to_string(message);
  if (text && strstr(text, "\"plugin:log|log\"")) {
    printf("log %s\n", text);
    fflush(stdout);
  }
  g_free(text);
  JSCValue *answer = jsc_value_new_string(jsc_value_get_context(message), "{\"ok\":true,\"value\":null}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

static gboolean on_delete(GtkWidget *window, GdkEvent *event, gpointer data) {
  gtk_widget_hide(window);
  return TRUE;
}

static gboolean on_signal(gpointer data) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

static WebKitWebView *make_view(WebKitWebContext *context) {
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "pelto", NULL);
  g_signal_connect(content, "script-message-with-reply-received::pelto", G_CALLBACK(on_message), NULL);
  WebKitWebView *view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                     "user-content-manager", content,
                                                     "is-controlled-by-automation", automation, NULL));
  g_object_unref(content);
  return view;
}

static GtkWidget *make_window(WebKitWebContext *context, WebKitWebView **view_out) {
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "PELTO");
  gtk_window_set_default_size(GTK_WINDOW(window), 980, 680);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), NULL);
  WebKitWebView *view = make_view(context);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "app://localhost/index.html");
  gtk_widget_show_all(window);
  *view_out = view;
  return window;
}

static WebKitWebView *on_create_view(WebKitAutomationSession *session, gpointer context) {
  if (automation_views++ == 0) return main_view;
  WebKitWebView *view;
  make_window(context, &view);
  return view;
}

static void on_automation_started(WebKitWebContext *context, WebKitAutomationSession *session, gpointer data) {
  WebKitApplicationInfo *info = webkit_application_info_new();
  webkit_application_info_set_name(info, "PELTO");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), context);
}

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--automation") == 0)
      automation = TRUE;
    else
      page_dir = argv[i];
  }
  gtk_init(&argc, &argv);

  const char *xdg = g_getenv("XDG_DATA_HOME");
  char *base = xdg && *xdg ? g_build_filename(xdg, "com.varn.app", NULL)
                           : g_build_filename(g_get_home_dir(), ".local", "share", "com.varn.app", NULL);
  char *data_dir = g_build_filename(base, "webkit", NULL);
  char *cache_dir = g_build_filename(base, "webkit-cache", NULL);
  WebKitWebsiteDataManager *data =
      webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, NULL);
  WebKitWebContext *context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  g_free(data_dir);
  g_free(cache_dir);
  g_free(base);
  webkit_web_context_register_uri_scheme(context, "app", serve, NULL, NULL);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
  }

  main_window = make_window(context, &main_view);
  printf("window created\n");
  fflush(stdout);

  g_unix_signal_add(SIGTERM, on_signal, NULL);
  g_unix_signal_add(SIGINT, on_signal, NULL);
  gtk_main();
  return 0;
}
