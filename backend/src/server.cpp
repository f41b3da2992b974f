#include "server.h"

#include <sodium.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "jwt.h"
#include "responder.h"
#include "speech.h"
#include "util.h"

namespace pelto::backend {
namespace {

using nlohmann::json;

constexpr std::size_t kSmallBodyLimit = 1 << 20;  // every endpoint but the gateway
constexpr std::size_t kTestLogLimit = 200;
constexpr int64_t kRefreshReuseWindow = 10;  // seconds
constexpr int64_t kLiveTokenTtl = 30 * 60;   // seconds
constexpr const char* kGatewayPath = "/functions/v1/gw";
constexpr const char* kLiveTokenPath = "/functions/v1/gw/live-token";
constexpr const char* kBodyKey = "pelto-body";
constexpr const char* kTooBigKey = "pelto-body-too-big";

App* g_app = nullptr;

// ---------------------------------------------------------------- helpers

std::string header(SoupServerMessage* msg, const char* name) {
  const char* v = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
  return v ? v : "";
}

std::string path_of(SoupServerMessage* msg) {
  const char* p = g_uri_get_path(soup_server_message_get_uri(msg));
  return p ? p : "";
}

std::string method_of(SoupServerMessage* msg) { return soup_server_message_get_method(msg); }

// The query parameter, or nothing.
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

void respond_raw(SoupServerMessage* msg, int status, const std::string& content_type,
                 const std::string& body) {
  soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
  if (status == 204) return;
  soup_server_message_set_response(msg, content_type.c_str(), SOUP_MEMORY_COPY, body.data(),
                                   body.size());
}

void respond_json(SoupServerMessage* msg, int status, const json& body) {
  respond_raw(msg, status, "application/json",
              body.dump(-1, ' ', false, json::error_handler_t::replace));
}

// The gateway's and the model service's error shape: {"error": {...}}.
void respond_error(SoupServerMessage* msg, int status, const std::string& message) {
  const char* kind = status == 401   ? "UNAUTHENTICATED"
                     : status == 404 ? "NOT_FOUND"
                     : status == 405 ? "METHOD_NOT_ALLOWED"
                     : status == 413 ? "PAYLOAD_TOO_LARGE"
                     : status >= 500 ? "UNAVAILABLE"
                                     : "INVALID_ARGUMENT";
  respond_json(msg, status, {{"error", {{"code", status}, {"message", message}, {"status", kind}}}});
}

// The account service's error shape, as the auth library reads it.
void auth_error(SoupServerMessage* msg, int status, const std::string& code,
                const std::string& text, json extra = json::object()) {
  json body = {{"code", code}, {"error_code", code}, {"msg", text}};
  for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
  respond_json(msg, status, body);
}

void method_not_allowed(SoupServerMessage* msg, const char* allow) {
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow", allow);
  respond_error(msg, 405, std::string("method not allowed; use ") + allow);
}

bool is_allowed_origin(const App& app, const std::string& origin) {
  return std::find(app.opts.allowed_origins.begin(), app.opts.allowed_origins.end(), origin) !=
         app.opts.allowed_origins.end();
}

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
    // The headers the trusted page asks for, when they are plain header names.
    static const std::regex names(R"(^[A-Za-z0-9!#$%&'*+.^_`|~-]+(\s*,\s*[A-Za-z0-9!#$%&'*+.^_`|~-]+)*$)");
    std::string asked = header(msg, "Access-Control-Request-Headers");
    soup_message_headers_replace(
        h, "Access-Control-Allow-Headers",
        std::regex_match(asked, names)
            ? asked.c_str()
            : "authorization, apikey, content-type, x-client-info, x-supabase-api-version, x-gemini-path");
    soup_message_headers_replace(h, "Access-Control-Max-Age", "600");
  }
  respond_raw(msg, 204, "", "");
}

// Reads the body as one JSON object, or answers 400 and gives nothing.
std::optional<json> json_body(SoupServerMessage* msg, bool auth_shape) {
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

bool bounded_equal(const std::string& a, const std::string& b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string bearer(SoupServerMessage* msg) {
  std::string h = header(msg, "Authorization");
  if (h.size() > 7 && g_ascii_strncasecmp(h.c_str(), "Bearer ", 7) == 0) return h.substr(7);
  return {};
}

// A request paused while work runs elsewhere; answered only if the client
// is still there.
class Paused {
 public:
  explicit Paused(SoupServerMessage* msg) : msg_(msg) {
    g_object_ref(msg_);
    soup_server_message_pause(msg_);
    handler_ = g_signal_connect(msg_, "disconnected", G_CALLBACK(+[](SoupServerMessage*, gpointer self) {
                                  static_cast<Paused*>(self)->gone_ = true;
                                }),
                                this);
  }
  ~Paused() {
    g_signal_handler_disconnect(msg_, handler_);
    g_object_unref(msg_);
  }
  Paused(const Paused&) = delete;
  Paused& operator=(const Paused&) = delete;
  SoupServerMessage* msg() const { return msg_; }
  bool alive() const { return !gone_; }
  void resume() {
    if (!gone_) soup_server_message_unpause(msg_);
  }

 private:
  SoupServerMessage* msg_;
  gulong handler_ = 0;
  bool gone_ = false;
};

// ---------------------------------------------------------------- accounts

json user_json(const User& u, bool confirmation_sent = false) {
  json j = {{"id", u.id},
            {"aud", "authenticated"},
            {"role", "authenticated"},
            {"email", u.email},
            {"phone", ""},
            {"app_metadata", {{"provider", "email"}, {"providers", json::array({"email"})}}},
            {"user_metadata", json::object()},
            {"identities", json::array()},
            {"created_at", iso_time(u.created_at)},
            {"updated_at", iso_time(u.updated_at)},
            {"is_anonymous", false}};
  if (u.confirmed_at) {
    j["email_confirmed_at"] = iso_time(*u.confirmed_at);
    j["confirmed_at"] = iso_time(*u.confirmed_at);
  }
  if (u.last_sign_in_at) j["last_sign_in_at"] = iso_time(*u.last_sign_in_at);
  if (confirmation_sent) j["confirmation_sent_at"] = iso_time(u.created_at);
  return j;
}

std::string access_token(const App& app, const User& u, const std::string& session_id, int64_t now) {
  json claims = {{"aud", "authenticated"},
                 {"exp", now + app.opts.access_token_ttl},
                 {"iat", now},
                 {"iss", "pelto-backend"},
                 {"sub", u.id},
                 {"email", u.email},
                 {"phone", ""},
                 {"app_metadata", {{"provider", "email"}, {"providers", json::array({"email"})}}},
                 {"user_metadata", json::object()},
                 {"role", "authenticated"},
                 {"aal", "aal1"},
                 {"amr", json::array({{{"method", "password"}, {"timestamp", now}}})},
                 {"session_id", session_id},
                 {"is_anonymous", false}};
  return jwt_sign(claims, app.secret);
}

json session_json(App& app, const User& u, const std::string& session_id,
                  const std::string& refresh_token, int64_t now) {
  return {{"access_token", access_token(app, u, session_id, now)},
          {"token_type", "bearer"},
          {"expires_in", app.opts.access_token_ttl},
          {"expires_at", now + app.opts.access_token_ttl},
          {"refresh_token", refresh_token},
          {"user", user_json(u)}};
}

json new_session(App& app, const User& u) {
  int64_t now = unix_now();
  std::string sid = app.accounts->create_session(u.id, now);
  std::string refresh = app.accounts->issue_refresh_token(sid, u.id, now);
  return session_json(app, u, sid, refresh, now);
}

enum class TokenCheck { Ok, Missing, Invalid, Expired, SessionEnded };

struct Caller {
  TokenCheck check = TokenCheck::Missing;
  std::optional<User> user;
  std::string session_id;
};

// Checks a bearer access token: signature, expiry, live session, user.
Caller check_access_token(App& app, const std::string& token) {
  Caller c;
  if (token.empty()) return c;
  auto r = jwt_verify(token, app.secret, unix_now());
  if (r.status == JwtStatus::Expired) {
    c.check = TokenCheck::Expired;
    return c;
  }
  c.check = TokenCheck::Invalid;
  if (r.status != JwtStatus::Ok) return c;
  auto sub = r.claims.find("sub");
  auto sid = r.claims.find("session_id");
  if (sub == r.claims.end() || !sub->is_string() || sid == r.claims.end() || !sid->is_string()) return c;
  c.session_id = sid->get<std::string>();
  if (!app.accounts->session_active(c.session_id)) {
    c.check = TokenCheck::SessionEnded;
    return c;
  }
  c.user = app.accounts->find_by_id(sub->get<std::string>());
  if (!c.user) return c;
  c.check = TokenCheck::Ok;
  return c;
}

bool valid_email(const std::string& e) {
  static const std::regex re(R"(^[^\s@]+@[^\s@]+\.[^\s@]+$)");
  return e.size() <= 255 && std::regex_match(e, re);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

// The publishable key, as the apikey header (or query parameter).
bool check_api_key(App& app, SoupServerMessage* msg) {
  std::string key = header(msg, "apikey");
  if (key.empty()) key = query_param(msg, "apikey").value_or("");
  if (key.empty()) {
    respond_json(msg, 401, {{"message", "No API key found in request"},
                            {"hint", "No `apikey` request header or url param was found."}});
    return false;
  }
  if (!bounded_equal(key, app.opts.publishable_key)) {
    respond_json(msg, 401, {{"message", "Invalid API key"},
                            {"hint", "Double check the apikey you sent with the request."}});
    return false;
  }
  return true;
}

// Validated e-mail (lower case) and password, or an error answered.
std::optional<std::pair<std::string, std::string>> credentials(SoupServerMessage* msg,
                                                               const json& body) {
  auto email = string_field(body, "email");
  auto password = string_field(body, "password");
  if (!email || email->empty()) {
    auth_error(msg, 400, "validation_failed", "An email address is required");
    return std::nullopt;
  }
  if (!password) {
    auth_error(msg, 400, "validation_failed", "Signup requires a valid password");
    return std::nullopt;
  }
  std::string e = lower(*email);
  if (!valid_email(e)) {
    auth_error(msg, 400, "validation_failed", "Unable to validate email address: invalid format");
    return std::nullopt;
  }
  return std::make_pair(e, *password);
}

void handle_signup(App& app, SoupServerMessage* msg) {
  auto body = json_body(msg, true);
  if (!body) return;
  auto cred = credentials(msg, *body);
  if (!cred) return;
  auto [email, password] = *cred;
  if (g_utf8_strlen(password.c_str(), -1) < 6) {
    auth_error(msg, 422, "weak_password", "Password should be at least 6 characters.",
               {{"weak_password", {{"reasons", json::array({"length"})}}}});
    return;
  }
  if (password.size() > 1024) {
    auth_error(msg, 422, "validation_failed", "Password cannot be longer than 1024 bytes");
    return;
  }
  if (app.accounts->find_by_email(email)) {
    auth_error(msg, 422, "user_already_exists", "User already registered");
    return;
  }
  auto paused = std::make_shared<Paused>(msg);
  auto hash = std::make_shared<std::string>();
  run_in_thread(
      [hash, password] {
        char out[crypto_pwhash_STRBYTES];
        if (crypto_pwhash_str(out, password.c_str(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE) == 0)
          *hash = out;
      },
      [&app, paused, hash, email] {
        if (!paused->alive()) return;
        SoupServerMessage* m = paused->msg();
        if (hash->empty()) {
          auth_error(m, 500, "unexpected_failure", "Could not hash the password");
        } else if (auto u = app.accounts->create_user(email, *hash, !app.opts.confirm_email, unix_now()); !u) {
          auth_error(m, 422, "user_already_exists", "User already registered");
        } else if (app.opts.confirm_email) {
          respond_json(m, 200, user_json(*u, true));  // no session until confirmed
        } else {
          app.accounts->record_sign_in(u->id, unix_now());
          u = app.accounts->find_by_id(u->id);
          respond_json(m, 200, new_session(app, *u));
        }
        paused->resume();
      });
}

void handle_password_grant(App& app, SoupServerMessage* msg, const json& body) {
  auto email = string_field(body, "email");
  auto password = string_field(body, "password");
  if (!email || !password) {
    auth_error(msg, 400, "validation_failed", "Only an email address or phone number should be provided on login.");
    return;
  }
  auto user = app.accounts->find_by_email(lower(*email));
  // Unknown e-mails cost the same verification as known ones.
  std::string stored = user ? user->password_hash : app.dummy_hash;
  auto paused = std::make_shared<Paused>(msg);
  auto ok = std::make_shared<bool>(false);
  std::string pw = *password;
  run_in_thread(
      [ok, stored, pw] {
        *ok = pw.size() <= 1024 &&
              crypto_pwhash_str_verify(stored.c_str(), pw.c_str(), pw.size()) == 0;
      },
      [&app, paused, ok, user] {
        if (!paused->alive()) return;
        SoupServerMessage* m = paused->msg();
        if (!user || !*ok) {
          auth_error(m, 400, "invalid_credentials", "Invalid login credentials");
        } else if (!user->confirmed_at) {
          auth_error(m, 400, "email_not_confirmed", "Email not confirmed");
        } else {
          app.accounts->record_sign_in(user->id, unix_now());
          respond_json(m, 200, new_session(app, *app.accounts->find_by_id(user->id)));
        }
        paused->resume();
      });
}

// The successor of a refresh token: unguessable without the server secret,
// and the same each time, so windows that refresh at once agree on it.
std::string refresh_successor(const std::string& secret, const std::string& parent) {
  GHmac* h = g_hmac_new(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(secret.data()), secret.size());
  std::string input = "refresh-token-successor:" + parent;
  g_hmac_update(h, reinterpret_cast<const guchar*>(input.data()), static_cast<gssize>(input.size()));
  guint8 digest[32];
  gsize len = sizeof digest;
  g_hmac_get_digest(h, digest, &len);
  g_hmac_unref(h);
  return base64url_encode(std::string(reinterpret_cast<char*>(digest), len));
}

void handle_refresh_grant(App& app, SoupServerMessage* msg, const json& body) {
  auto token = string_field(body, "refresh_token");
  if (!token || token->empty()) {
    auth_error(msg, 400, "validation_failed", "refresh_token required");
    return;
  }
  int64_t now = unix_now();
  auto r = app.accounts->rotate_refresh_token(*token, now, kRefreshReuseWindow, [&app](const std::string& parent) {
    return refresh_successor(app.secret, parent);
  });
  switch (r.status) {
    case RefreshStatus::Ok: {
      auto user = app.accounts->find_by_id(r.user_id);
      if (!user) break;
      respond_json(msg, 200, session_json(app, *user, r.session_id, r.token, now));
      return;
    }
    case RefreshStatus::Reused:
      auth_error(msg, 400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
      return;
    case RefreshStatus::NotFound:
    case RefreshStatus::SessionEnded:
      break;
  }
  auth_error(msg, 400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
}

void handle_token(App& app, SoupServerMessage* msg) {
  auto grant = query_param(msg, "grant_type").value_or("");
  if (grant != "password" && grant != "refresh_token") {
    auth_error(msg, 400, "validation_failed", "unsupported_grant_type");
    return;
  }
  auto body = json_body(msg, true);
  if (!body) return;
  if (grant == "password") handle_password_grant(app, msg, *body);
  else handle_refresh_grant(app, msg, *body);
}

// The caller of /user and /logout, or an error answered.
std::optional<Caller> auth_caller(App& app, SoupServerMessage* msg) {
  std::string token = bearer(msg);
  if (token.empty()) {
    auth_error(msg, 401, "no_authorization", "This endpoint requires a valid Bearer token");
    return std::nullopt;
  }
  Caller c = check_access_token(app, token);
  switch (c.check) {
    case TokenCheck::Ok: return c;
    case TokenCheck::SessionEnded:
      auth_error(msg, 403, "session_not_found", "Session from session_id claim in JWT does not exist");
      return std::nullopt;
    case TokenCheck::Expired:
      auth_error(msg, 403, "bad_jwt", "invalid JWT: unable to parse or verify signature, token has expired");
      return std::nullopt;
    default:
      auth_error(msg, 403, "bad_jwt", "invalid JWT: unable to parse or verify signature");
      return std::nullopt;
  }
}

void handle_user(App& app, SoupServerMessage* msg) {
  if (auto c = auth_caller(app, msg)) respond_json(msg, 200, user_json(*c->user));
}

void handle_logout(App& app, SoupServerMessage* msg) {
  auto c = auth_caller(app, msg);
  if (!c) return;
  std::string scope = query_param(msg, "scope").value_or("global");
  int64_t now = unix_now();
  if (scope == "local") {
    app.accounts->end_session(c->session_id, now);
  } else if (scope == "others") {
    app.accounts->end_user_sessions(c->user->id, c->session_id, now);
  } else if (scope == "global") {
    app.accounts->end_user_sessions(c->user->id, "", now);
  } else {
    auth_error(msg, 400, "validation_failed", "Unsupported logout scope");
    return;
  }
  respond_raw(msg, 204, "", "");
}

void handle_recover(App& app, SoupServerMessage* msg) {
  auto body = json_body(msg, true);
  if (!body) return;
  auto email = string_field(*body, "email");
  if (!email || !valid_email(lower(*email))) {
    auth_error(msg, 400, "validation_failed", "Unable to validate email address: invalid format");
    return;
  }
  // Accepted whether or not the account exists; no mail leaves this machine.
  respond_json(msg, 200, json::object());
}

void handle_auth(App& app, SoupServerMessage* msg, const std::string& path, const std::string& method) {
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "X-Supabase-Api-Version",
                               "2024-01-01");
  struct Route {
    const char* path;
    const char* method;
    void (*fn)(App&, SoupServerMessage*);
  };
  static const Route routes[] = {
      {"/auth/v1/signup", "POST", handle_signup}, {"/auth/v1/token", "POST", handle_token},
      {"/auth/v1/user", "GET", handle_user},      {"/auth/v1/logout", "POST", handle_logout},
      {"/auth/v1/recover", "POST", handle_recover},
  };
  for (const auto& r : routes) {
    if (path != r.path) continue;
    if (method != r.method) return method_not_allowed(msg, r.method);
    if (!check_api_key(app, msg)) return;
    return r.fn(app, msg);
  }
  auth_error(msg, 404, "not_found", "Not found");
}

// ---------------------------------------------------------------- gateway

// Answers 401 unless the bearer is a live access token.
std::optional<Caller> gateway_caller(App& app, SoupServerMessage* msg) {
  std::string token = bearer(msg);
  if (token.empty()) {
    respond_error(msg, 401, "Missing bearer token");
    return std::nullopt;
  }
  Caller c = check_access_token(app, token);
  switch (c.check) {
    case TokenCheck::Ok: return c;
    case TokenCheck::Expired: respond_error(msg, 401, "The access token has expired"); break;
    case TokenCheck::SessionEnded: respond_error(msg, 401, "The session has ended; sign in again"); break;
    default: respond_error(msg, 401, "Invalid access token"); break;
  }
  return std::nullopt;
}

void forward_upstream(App& app, SoupServerMessage* msg, const std::string& model_path) {
  std::string url = app.opts.upstream + "/" + model_path;
  SoupMessage* out = soup_message_new("POST", url.c_str());
  if (!out) {
    respond_error(msg, 502, "upstream URL is not valid");
    return;
  }
  auto* h = soup_message_get_request_headers(out);
  soup_message_headers_replace(h, "x-goog-api-key", app.opts.model_key.c_str());
  const std::string& body = body_of(msg);
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  soup_message_set_request_body_from_bytes(out, "application/json", bytes);
  g_bytes_unref(bytes);
  auto* paused = new Paused(msg);
  soup_session_send_and_read_async(
      app.upstream, out, G_PRIORITY_DEFAULT, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Paused> p(static_cast<Paused*>(data));
        GError* err = nullptr;
        GBytes* answer = soup_session_send_and_read_finish(SOUP_SESSION(source), res, &err);
        SoupMessage* sent = soup_session_get_async_result_message(SOUP_SESSION(source), res);
        if (p->alive()) {
          if (!answer) {
            respond_error(p->msg(), 502, std::string("upstream request failed: ") + (err ? err->message : "?"));
          } else {
            gsize len = 0;
            auto* data_ptr = static_cast<const char*>(g_bytes_get_data(answer, &len));
            const char* ct = soup_message_headers_get_content_type(soup_message_get_response_headers(sent), nullptr);
            respond_raw(p->msg(), static_cast<int>(soup_message_get_status(sent)),
                        ct ? ct : "application/json", std::string(data_ptr, len));
          }
          p->resume();
        }
        if (answer) g_bytes_unref(answer);
        g_clear_error(&err);
        g_object_unref(sent);
      },
      paused);
}

// A copy of a request body for the test log, each inline image replaced by
// its Base64 length (screen captures run to megabytes).
json without_inline_data(json body) {
  auto contents = body.find("contents");
  if (contents == body.end() || !contents->is_array()) return body;
  for (auto& c : *contents) {
    if (!c.is_object() || !c.contains("parts") || !c["parts"].is_array()) continue;
    for (auto& p : c["parts"]) {
      if (!p.is_object() || !p.contains("inlineData") || !p["inlineData"].is_object()) continue;
      json& d = p["inlineData"];
      if (d.contains("data") && d["data"].is_string()) d["data"] = {{"base64Length", d["data"].get<std::string>().size()}};
    }
  }
  return body;
}

void handle_gateway(App& app, SoupServerMessage* msg, const std::string& method) {
  if (method != "POST") return method_not_allowed(msg, "POST");
  if (!gateway_caller(app, msg)) return;
  std::string path = header(msg, "x-gemini-path");
  static const std::regex path_re(R"(^v1beta/models/([A-Za-z0-9][A-Za-z0-9._-]*):generateContent$)");
  std::smatch m;
  if (!std::regex_match(path, m, path_re)) {
    respond_error(msg, 400, "x-gemini-path must be v1beta/models/{model}:generateContent");
    return;
  }
  std::string model = m[1].str();
  auto body = json_body(msg, false);
  if (!body) return;
  Command cmd = classify(*body);
  std::string answered_by = app.script.pending_answers() ? "script" : !app.opts.model_key.empty() ? "upstream" : "offline";
  if (app.opts.test_control)
    log_for_tests(app, app.gateway_log,
                  {{"path", path}, {"model", model}, {"command", command_name(cmd)}, {"answeredBy", answered_by},
                   {"body", without_inline_data(*body)}});
  if (auto a = app.script.next_answer()) {
    respond_raw(msg, a->status, a->content_type, a->body);
    return;
  }
  if (!app.opts.model_key.empty()) return forward_upstream(app, msg, path);
  if (cmd != Command::Speech) {
    respond_json(msg, 200, offline_answer(cmd, *body, model));
    return;
  }
  auto req = speech_request(*body);
  auto paused = std::make_shared<Paused>(msg);
  auto pcm = std::make_shared<std::string>();
  run_in_thread([req, pcm] { *pcm = synthesize_pcm(req.text, req.voice); },
                [paused, pcm, model] {
                  if (!paused->alive()) return;
                  respond_json(paused->msg(), 200, speech_answer(base64_encode(*pcm), model));
                  paused->resume();
                });
}

void handle_live_token(App& app, SoupServerMessage* msg, const std::string& method) {
  if (method != "POST") return method_not_allowed(msg, "POST");
  auto caller = gateway_caller(app, msg);
  if (!caller) return;
  int64_t now = unix_now();
  std::erase_if(app.live_tokens, [now](const auto& kv) { return kv.second.expires_at <= now; });
  std::string name = "auth_tokens/" + random_token(24);
  app.live_tokens[name] = {caller->session_id, now + kLiveTokenTtl};
  respond_json(msg, 200, {{"name", name}, {"expireTime", iso_time(now + kLiveTokenTtl)}});
}

// ---------------------------------------------------------------- test control

void handle_test(App& app, SoupServerMessage* msg, const std::string& path, const std::string& method) {
  if (path == "/__test/script") {
    if (method == "GET") {
      respond_json(msg, 200, {{"gateway", app.script.pending_answers()}, {"live", app.script.pending_turns()}});
      return;
    }
    if (method == "DELETE") {
      app.script.clear();
      respond_json(msg, 200, {{"gateway", 0}, {"live", 0}});
      return;
    }
    if (method != "POST") return method_not_allowed(msg, "GET, POST, DELETE");
    auto body = json_body(msg, false);
    if (!body) return;
    if (auto err = app.script.append(*body); !err.empty()) return respond_error(msg, 400, err);
    respond_json(msg, 200, {{"gateway", app.script.pending_answers()}, {"live", app.script.pending_turns()}});
    return;
  }
  if (path == "/__test/requests") {
    if (method == "GET") {
      respond_json(msg, 200, {{"gateway", app.gateway_log}, {"live", app.live_log}});
      return;
    }
    if (method != "DELETE") return method_not_allowed(msg, "GET, DELETE");
    app.gateway_log = json::array();
    app.live_log = json::array();
    respond_json(msg, 200, {{"gateway", json::array()}, {"live", json::array()}});
    return;
  }
  if (path == "/__test/reset") {
    if (method != "POST") return method_not_allowed(msg, "POST");
    app.script.clear();
    app.gateway_log = json::array();
    app.live_log = json::array();
    respond_json(msg, 200, json::object());
    return;
  }
  if (path == "/__test/confirm") {
    if (method != "POST") return method_not_allowed(msg, "POST");
    auto body = json_body(msg, false);
    if (!body) return;
    auto email = string_field(*body, "email");
    if (!email) return respond_error(msg, 400, "email required");
    if (!app.accounts->confirm(lower(*email), unix_now())) return respond_error(msg, 404, "no such user");
    respond_json(msg, 200, {{"confirmed", true}});
    return;
  }
  respond_error(msg, 404, "Not found");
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

// Runs when the headers are in: CORS, and the body collected under a limit
// (never more than the limit is kept in memory).
void on_early(SoupServer*, SoupServerMessage* msg, const char* raw_path, GHashTable*, gpointer) {
  add_cors(msg);
  std::string path = raw_path ? raw_path : "";
  std::size_t limit = path == kGatewayPath
                          ? static_cast<std::size_t>(g_app->opts.max_body_mb) * 1024 * 1024
                          : kSmallBodyLimit;
  auto* req_headers = soup_server_message_get_request_headers(msg);
  if (soup_message_headers_get_encoding(req_headers) == SOUP_ENCODING_CONTENT_LENGTH &&
      static_cast<std::size_t>(soup_message_headers_get_content_length(req_headers)) > limit) {
    g_object_set_data(G_OBJECT(msg), kTooBigKey, GINT_TO_POINTER(1));
    // The server still drains the body, but keeps none of it.
  }
  soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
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

// Paths only: query strings can carry tokens and are never logged.
void on_finished(SoupServer*, SoupServerMessage* msg, gpointer) {
  g_printerr("pelto-backend: %s %s %u\n", soup_server_message_get_method(msg), path_of(msg).c_str(),
          soup_server_message_get_status(msg));
}

}  // namespace

void run_in_thread(std::function<void()> work, std::function<void()> done) {
  std::thread([work = std::move(work), done = std::move(done)]() mutable {
    work();
    auto* cb = new std::function<void()>(std::move(done));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        +[](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        cb, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }).detach();
}

void log_for_tests(App& app, json& log, json entry) {
  log.push_back(std::move(entry));
  if (log.size() > kTestLogLimit) log.erase(log.begin());
}

void install_handlers(App& app) {
  g_app = &app;
  soup_server_add_early_handler(app.server, nullptr, on_early, nullptr, nullptr);
  soup_server_add_handler(app.server, nullptr, on_request, nullptr, nullptr);
  g_signal_connect(app.server, "request-finished", G_CALLBACK(on_finished), nullptr);
  install_live_handler(app, kLivePath);
}

}  // namespace pelto::backend
