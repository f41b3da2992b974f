// The route table: CORS, bodies collected under a limit, and each path to
// its endpoint group (auth.cpp, gateway.cpp, live.cpp, test_control.cpp).
#include "server.h"

#include "checks.h"
#include "http.h"

namespace pelto::backend {
namespace {

using nlohmann::json;

constexpr std::size_t kSmallBodyLimit = 1 << 20;  // every endpoint but the gateway
constexpr std::size_t kTestLogLimit = 200;

App* g_app = nullptr;

// ---------------------------------------------------------------- CORS

void add_cors(SoupServerMessage* msg) {
  std::string origin = header(msg, "Origin");
  auto* h = soup_server_message_get_response_headers(msg);
  soup_message_headers_append(h, "Vary", "Origin");
  if (origin.empty() || !is_allowed_origin(*g_app, origin)) return;
  soup_message_headers_replace(h, "Access-Control-Allow-Origin", origin.c_str());
  soup_message_headers_replace(h, "Access-Control-Expose-Headers", "X-Supabase-Api-Version");
}

void preflight(SoupServerMessage* msg) {
  auto* h = soup_server_message_get_response_headers(msg);
  std::string origin = header(msg, "Origin");
  if (!origin.empty() && is_allowed_origin(*g_app, origin)) {
    soup_message_headers_replace(h, "Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    // The headers the trusted page asks for, when they are a short list of
    // plain header names.
    std::string asked = header(msg, "Access-Control-Request-Headers");
    soup_message_headers_replace(
        h, "Access-Control-Allow-Headers",
        is_header_name_list(asked)
            ? asked.c_str()
            : "authorization, apikey, content-type, x-client-info, x-supabase-api-version, x-gemini-path");
    soup_message_headers_replace(h, "Access-Control-Max-Age", "600");
  }
  // 200 with an empty length rather than 204: a client reads the end of
  // the answer from it, not from the closing connection.
  respond_raw(msg, 200, "", "");
}

// ---------------------------------------------------------------- dispatch

void on_request(SoupServer*, SoupServerMessage* msg, const char* raw_path, GHashTable*, gpointer) {
  App& app = *g_app;
  std::string path = raw_path ? raw_path : "";
  std::string method = method_of(msg);
  if (g_object_get_data(G_OBJECT(msg), kTooBigKey)) {
    respond_error(msg, 413, "request body too large");
    return;
  }
  try {
    if (method == "OPTIONS") return preflight(msg);
    if (path == "/health") {
      if (method != "GET") return method_not_allowed(msg, "GET");
      return respond_json(msg, 200, {{"status", "ok"}});
    }
    if (path.rfind("/auth/v1/", 0) == 0) return handle_auth(app, msg, path, method);
    if (path == kGatewayPath) return handle_gateway(app, msg, method);
    if (path == kLiveTokenPath) return handle_live_token(app, msg, method);
    if (app.opts.test_control && path.rfind("/__test/", 0) == 0) return handle_test(app, msg, path, method);
    respond_error(msg, 404, "Not found");
  } catch (const std::exception& e) {
    g_printerr("pelto-backend: internal error on %s %s: %s\n", method.c_str(), path.c_str(), e.what());
    respond_error(msg, 500, "internal error");
  }
}

// Sends the answer already set on `msg` now, ahead of the request body, and
// ends the sending side of the connection. The HTTP library itself answers
// only once the whole body is in: it still reads the rest of the body, but
// nothing keeps it, and its own late answer finds the connection ended.
void answer_before_body(SoupServerMessage* msg) {
  GSocket* sock = soup_server_message_get_socket(msg);
  if (!sock) return;
  guint status = soup_server_message_get_status(msg);
  GBytes* body = soup_message_body_flatten(soup_server_message_get_response_body(msg));
  gsize body_len = 0;
  const char* body_data = static_cast<const char*>(g_bytes_get_data(body, &body_len));
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + soup_status_get_phrase(status) + "\r\n";
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_server_message_get_response_headers(msg));
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value))
    if (g_ascii_strcasecmp(name, "Content-Length") != 0) out.append(name).append(": ").append(value).append("\r\n");
  out += "Content-Length: " + std::to_string(body_len) + "\r\n\r\n";
  out.append(body_data ? body_data : "", body_len);
  g_bytes_unref(body);
  // A fresh connection (each carries one request): its send buffer takes
  // an answer this small at once.
  for (std::size_t sent = 0; sent < out.size();) {
    gssize n = g_socket_send(sock, out.data() + sent, out.size() - sent, nullptr, nullptr);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  g_socket_shutdown(sock, FALSE, TRUE, nullptr);
  g_printerr("pelto-backend: %s %s %u\n", soup_server_message_get_method(msg), path_of(msg).c_str(), status);
}

// Runs when the headers are in: CORS, the credentials that the headers
// carry (a request without them is answered at once, and none of its body
// is read), and the body collected under a limit (never more than the limit
// is kept in memory).
void on_early(SoupServer*, SoupServerMessage* msg, const char* raw_path, GHashTable*, gpointer) {
  add_cors(msg);
  std::string path = raw_path ? raw_path : "";
  soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
  try {
    std::string method = method_of(msg);
    if (auth_refused_from_headers(*g_app, msg, path, method) ||
        gateway_refused_from_headers(*g_app, msg, path, method))
      return answer_before_body(msg);
  } catch (const std::exception& e) {
    g_printerr("pelto-backend: internal error on %s: %s\n", path.c_str(), e.what());
    respond_error(msg, 500, "internal error");
    return answer_before_body(msg);
  }
  std::size_t limit = path == kGatewayPath
                          ? static_cast<std::size_t>(g_app->opts.max_body_mb) * 1024 * 1024
                          : kSmallBodyLimit;
  auto* req_headers = soup_server_message_get_request_headers(msg);
  if (soup_message_headers_get_encoding(req_headers) == SOUP_ENCODING_CONTENT_LENGTH &&
      static_cast<std::size_t>(soup_message_headers_get_content_length(req_headers)) > limit) {
    g_object_set_data(G_OBJECT(msg), kTooBigKey, GINT_TO_POINTER(1));
    // The server still drains the body, but keeps none of it.
  }
  auto* body = new std::string();
  g_object_set_data_full(G_OBJECT(msg), kBodyKey, body,
                         +[](gpointer p) { delete static_cast<std::string*>(p); });
  g_signal_connect_data(
      msg, "got-chunk",
      G_CALLBACK(+[](SoupServerMessage* m, GBytes* chunk, gpointer limit_ptr) {
        auto lim = static_cast<std::size_t>(GPOINTER_TO_SIZE(limit_ptr));
        auto* b = static_cast<std::string*>(g_object_get_data(G_OBJECT(m), kBodyKey));
        if (!b || g_object_get_data(G_OBJECT(m), kTooBigKey)) return;
        gsize len = 0;
        auto* data = static_cast<const char*>(g_bytes_get_data(chunk, &len));
        if (b->size() + len > lim) {
          g_object_set_data(G_OBJECT(m), kTooBigKey, GINT_TO_POINTER(1));
          std::string().swap(*b);
          return;
        }
        b->append(data, len);
      }),
      GSIZE_TO_POINTER(limit), nullptr, G_CONNECT_DEFAULT);
}

// A connection waiting for (the rest of) a request is closed after the read
// time-out without a byte; once the request is in, the time-out is off, so
// answers that take long (the model service, hashing) and the live socket
// are not cut.
void on_started(SoupServer*, SoupServerMessage* msg, gpointer) {
  if (GSocket* s = soup_server_message_get_socket(msg)) g_socket_set_timeout(s, static_cast<guint>(g_app->opts.read_timeout));
}

void on_read(SoupServer*, SoupServerMessage* msg, gpointer) {
  if (GSocket* s = soup_server_message_get_socket(msg)) g_socket_set_timeout(s, 0);
}

// Paths only: query strings can carry tokens and are never logged.
void on_finished(SoupServer*, SoupServerMessage* msg, gpointer) {
  g_printerr("pelto-backend: %s %s %u\n", soup_server_message_get_method(msg), path_of(msg).c_str(),
          soup_server_message_get_status(msg));
}

}  // namespace

void log_for_tests(App& app, json& log, json entry) {
  log.push_back(std::move(entry));
  if (log.size() > kTestLogLimit) log.erase(log.begin());
}

void install_handlers(App& app) {
  g_app = &app;
  soup_server_add_early_handler(app.server, nullptr, on_early, nullptr, nullptr);
  soup_server_add_handler(app.server, nullptr, on_request, nullptr, nullptr);
  g_signal_connect(app.server, "request-started", G_CALLBACK(on_started), nullptr);
  g_signal_connect(app.server, "request-read", G_CALLBACK(on_read), nullptr);
  g_signal_connect(app.server, "request-finished", G_CALLBACK(on_finished), nullptr);
  install_live_handler(app, kLivePath);
}

}  // namespace pelto::backend
