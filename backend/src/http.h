#pragma once
// A request and its answer as the endpoint groups see them, the helpers
// they share, and the entry point of each group (auth.cpp, gateway.cpp,
// live.cpp, test_control.cpp) that the route table in server.cpp calls.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "loop.h"
#include "server.h"

namespace pelto::backend {

// One request on its connection, and the answer made for it. Every
// connection carries one request: the answer ends it.
struct Exchange {
  std::string method;
  std::string path;   // the request target up to its query, as sent
  std::string query;  // after the '?', still encoded
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string client;  // the client's address
  std::string body;

  int status = 0;  // 0 until answered
  std::vector<std::pair<std::string, std::string>> answer_headers;
  std::string answer_body;

  bool answered() const { return status != 0; }
};

// The first value of a request header (the name in any case), or "".
std::string header(const Exchange& ex, std::string_view name);

// Sets an answer header, or adds one more of the name.
void set_header(Exchange& ex, std::string_view name, std::string value);
void add_header(Exchange& ex, std::string_view name, std::string value);

// The query parameter, or nothing.
std::optional<std::string> query_param(const Exchange& ex, const char* name);

void respond_raw(Exchange& ex, int status, const std::string& content_type, const std::string& body);
void respond_json(Exchange& ex, int status, const nlohmann::json& body);

// The gateway's and the model service's error shape: {"error": {...}}.
void respond_error(Exchange& ex, int status, const std::string& message);

// The account service's error shape, as the auth library reads it.
void auth_error(Exchange& ex, int status, const std::string& code, const std::string& text,
                nlohmann::json extra = nlohmann::json::object());

void method_not_allowed(Exchange& ex, const char* allow);

// Reads the body as one JSON object, or answers (415 for a body that is not
// application/json, 400 for one that is not an object) and gives nothing.
std::optional<nlohmann::json> json_body(Exchange& ex, bool auth_shape);

std::optional<std::string> string_field(const nlohmann::json& body, const char* key);

std::string bearer(const Exchange& ex);

std::string lower(std::string s);

// Whether `origin` is one of the browser origins the server trusts.
bool is_allowed_origin(const App& app, const std::string& origin);

enum class TokenCheck { Ok, Missing, Invalid, Expired, SessionEnded };

struct Caller {
  TokenCheck check = TokenCheck::Missing;
  std::optional<User> user;
  std::string session_id;
};

// Checks a bearer access token: signature, expiry, live session, user.
Caller check_access_token(App& app, const std::string& token);

// The gateway's caller: answers 401 unless the bearer is a live access token.
std::optional<Caller> gateway_caller(App& app, Exchange& ex);

// Checks made from the headers alone, before any of the body is taken: the
// publishable key of an account endpoint, the bearer of the gateway and the
// live-token endpoint. True when the request was refused (and answered).
bool auth_refused_from_headers(App& app, Exchange& ex);
bool gateway_refused_from_headers(App& app, Exchange& ex);

// The route table (server.cpp). Runs as soon as a request's head is in: the
// CORS headers of its answer, and the checks its headers alone decide (a
// request they refuse is answered here, and none of its body is read).
void on_head(App& app, Exchange& ex);
// The largest body the request's endpoint takes.
std::size_t body_limit(const App& app, const Exchange& ex);
// Answers a request that came in whole; `too_big`: its body was over the
// limit, and none of it was kept.
Task<> on_request(App& app, Exchange& ex, bool too_big);

// Logs a request (method, path and status) on standard error.
void log_request(const Exchange& ex);

// The endpoint groups. Each answers `ex`, at once or once its work is done.
Task<> handle_auth(App& app, Exchange& ex);
Task<> handle_gateway(App& app, Exchange& ex);
void handle_live_token(App& app, Exchange& ex);
void handle_test(App& app, Exchange& ex);

}  // namespace pelto::backend
