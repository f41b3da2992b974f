#include "http.h"

#include <algorithm>
#include <utility>

namespace pelto::backend {

using nlohmann::json;

std::string header(SoupServerMessage* msg, const char* name) {
  const char* v = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
  return v ? v : "";
}

std::string path_of(SoupServerMessage* msg) {
  const char* p = g_uri_get_path(soup_server_message_get_uri(msg));
  return p ? p : "";
}

std::string method_of(SoupServerMessage* msg) { return soup_server_message_get_method(msg); }

std::optional<std::string> query_param(SoupServerMessage* msg, const char* name) {
  const char* q = g_uri_get_query(soup_server_message_get_uri(msg));
  if (!q) return std::nullopt;
  GHashTable* t = g_uri_parse_params(q, -1, "&", G_URI_PARAMS_NONE, nullptr);
  if (!t) return std::nullopt;
  std::optional<std::string> out;
  if (auto* v = static_cast<const char*>(g_hash_table_lookup(t, name))) out = v;
  g_hash_table_unref(t);
  return out;
}

const std::string& body_of(SoupServerMessage* msg) {
  static const std::string empty;
  auto* b = static_cast<std::string*>(g_object_get_data(G_OBJECT(msg), kBodyKey));
  return b ? *b : empty;
}

// Every answer ends its connection, and says so. The HTTP library never
// notices a client hanging up on an idle kept-alive connection: each one
// would keep its descriptor for good, until the server can accept nothing
// more. A new connection per request costs nothing on this machine.
void mark_last_answer(SoupServerMessage* msg) {
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
}

void respond_raw(SoupServerMessage* msg, int status, const std::string& content_type,
                 const std::string& body) {
  soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
  auto* headers = soup_server_message_get_response_headers(msg);
  mark_last_answer(msg);
  if (status == 204) return;
  if (content_type.empty() && body.empty()) {
    soup_message_headers_set_content_length(headers, 0);
    return;
  }
  soup_server_message_set_response(msg, content_type.c_str(), SOUP_MEMORY_COPY, body.data(),
                                   body.size());
}

void respond_json(SoupServerMessage* msg, int status, const json& body) {
  respond_raw(msg, status, "application/json",
              body.dump(-1, ' ', false, json::error_handler_t::replace));
}

void respond_error(SoupServerMessage* msg, int status, const std::string& message) {
  const char* kind = status == 401   ? "UNAUTHENTICATED"
                     : status == 404 ? "NOT_FOUND"
                     : status == 405 ? "METHOD_NOT_ALLOWED"
                     : status == 413 ? "PAYLOAD_TOO_LARGE"
                     : status >= 500 ? "UNAVAILABLE"
                                     : "INVALID_ARGUMENT";
  respond_json(msg, status, {{"error", {{"code", status}, {"message", message}, {"status", kind}}}});
}

void auth_error(SoupServerMessage* msg, int status, const std::string& code,
                const std::string& text, json extra) {
  json body = {{"code", code}, {"error_code", code}, {"msg", text}};
  for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
  respond_json(msg, status, body);
}

void method_not_allowed(SoupServerMessage* msg, const char* allow) {
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow", allow);
  respond_error(msg, 405, std::string("method not allowed; use ") + allow);
}

std::optional<json> json_body(SoupServerMessage* msg, bool auth_shape) {
  // Only a JSON media type: a form or text/plain body is what a page on any
  // origin may send without a preflight.
  const char* type = soup_message_headers_get_content_type(soup_server_message_get_request_headers(msg), nullptr);
  if (!type || g_ascii_strcasecmp(type, "application/json") != 0) {
    const char* text = "Content-Type must be application/json";
    if (auth_shape) auth_error(msg, 415, "validation_failed", text);
    else respond_error(msg, 415, text);
    return std::nullopt;
  }
  json v = json::parse(body_of(msg), nullptr, false);
  if (v.is_discarded() || !v.is_object()) {
    if (auth_shape) auth_error(msg, 400, "bad_json", "Could not parse request body as JSON");
    else respond_error(msg, 400, "Invalid JSON payload received: the body must be a JSON object.");
    return std::nullopt;
  }
  return v;
}

std::optional<std::string> string_field(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string bearer(SoupServerMessage* msg) {
  std::string h = header(msg, "Authorization");
  if (h.size() > 7 && g_ascii_strncasecmp(h.c_str(), "Bearer ", 7) == 0) return h.substr(7);
  return {};
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

bool is_allowed_origin(const App& app, const std::string& origin) {
  return std::find(app.opts.allowed_origins.begin(), app.opts.allowed_origins.end(), origin) !=
         app.opts.allowed_origins.end();
}

Paused::Paused(SoupServerMessage* msg) : msg_(msg) {
  g_object_ref(msg_);
  soup_server_message_pause(msg_);
  handler_ = g_signal_connect(msg_, "disconnected", G_CALLBACK(+[](SoupServerMessage*, gpointer self) {
                                static_cast<Paused*>(self)->mark_gone();
                              }),
                              this);
  GSocket* sock = soup_server_message_get_socket(msg_);
  if (!sock) return;
  watch_ = g_socket_create_source(sock, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
  g_source_set_callback(watch_, G_SOURCE_FUNC(+[](GSocket* s, GIOCondition, gpointer self) -> gboolean {
                          return static_cast<Paused*>(self)->check_client(s);
                        }),
                        this, nullptr);
  g_source_attach(watch_, nullptr);
}

// Readable: either the end of the stream (the client hung up) or bytes sent
// ahead, which are left for the library to read.
gboolean Paused::check_client(GSocket* s) {
  char byte;
  GInputVector v = {&byte, 1};
  gint flags = G_SOCKET_MSG_PEEK;
  GError* err = nullptr;
  gssize n = g_socket_receive_message(s, nullptr, &v, 1, nullptr, nullptr, &flags, nullptr, &err);
  bool would_block = err && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
  g_clear_error(&err);
  if (would_block) return G_SOURCE_CONTINUE;
  g_source_unref(std::exchange(watch_, nullptr));  // and removed on return
  if (n <= 0) mark_gone();
  return G_SOURCE_REMOVE;
}

void Paused::stop_watching() {
  if (!watch_) return;
  g_source_destroy(watch_);
  g_source_unref(watch_);
  watch_ = nullptr;
}

void Paused::mark_gone() {
  if (*gone_) return;
  *gone_ = true;
  if (auto fn = std::move(on_gone_)) fn();
}

void Paused::resume() {
  stop_watching();
  if (!*gone_) soup_server_message_unpause(msg_);
}

Paused::~Paused() {
  stop_watching();
  g_signal_handler_disconnect(msg_, handler_);
  g_object_unref(msg_);
}

}  // namespace pelto::backend
