#pragma once
// Request and response helpers shared by the endpoint groups, and the
// entry point of each group (auth.cpp, gateway.cpp, live.cpp,
// test_control.cpp) that the route table in server.cpp calls.
#include <libsoup/soup.h>

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "server.h"

namespace pelto::backend {

inline constexpr const char* kBodyKey = "pelto-body";
inline constexpr const char* kTooBigKey = "pelto-body-too-big";

std::string header(SoupServerMessage* msg, const char* name);
std::string path_of(SoupServerMessage* msg);
std::string method_of(SoupServerMessage* msg);

// The query parameter, or nothing.
std::optional<std::string> query_param(SoupServerMessage* msg, const char* name);

const std::string& body_of(SoupServerMessage* msg);

// Says that the connection ends with this answer (every answer does).
void mark_last_answer(SoupServerMessage* msg);

void respond_raw(SoupServerMessage* msg, int status, const std::string& content_type, const std::string& body);
void respond_json(SoupServerMessage* msg, int status, const nlohmann::json& body);

// The gateway's and the model service's error shape: {"error": {...}}.
void respond_error(SoupServerMessage* msg, int status, const std::string& message);

// The account service's error shape, as the auth library reads it.
void auth_error(SoupServerMessage* msg, int status, const std::string& code, const std::string& text,
                nlohmann::json extra = nlohmann::json::object());

void method_not_allowed(SoupServerMessage* msg, const char* allow);

// Reads the body as one JSON object, or answers (415 for a body that is not
// application/json, 400 for one that is not an object) and gives nothing.
std::optional<nlohmann::json> json_body(SoupServerMessage* msg, bool auth_shape);

std::optional<std::string> string_field(const nlohmann::json& body, const char* key);

std::string bearer(SoupServerMessage* msg);

std::string lower(std::string s);

// Whether `origin` is one of the browser origins the server trusts.
bool is_allowed_origin(const App& app, const std::string& origin);

// A request paused while work runs elsewhere; answered only if the client
// is still there. While it waits, its connection is watched: a client that
// hangs up is noticed at once (the HTTP library reads nothing from a paused
// request's connection, so it would notice only when answering).
class Paused {
 public:
  explicit Paused(SoupServerMessage* msg);
  ~Paused();
  Paused(const Paused&) = delete;
  Paused& operator=(const Paused&) = delete;
  SoupServerMessage* msg() const { return msg_; }
  bool alive() const { return !*gone_; }
  // Whether the client has gone; safe to read from any thread.
  std::shared_ptr<const std::atomic<bool>> gone_flag() const { return gone_; }
  // Called once, on the main loop, when the client is found gone.
  void on_gone(std::function<void()> fn) { on_gone_ = std::move(fn); }
  void resume();

 private:
  gboolean check_client(GSocket* s);
  void mark_gone();
  void stop_watching();

  SoupServerMessage* msg_;
  gulong handler_ = 0;
  GSource* watch_ = nullptr;
  std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);
  std::function<void()> on_gone_;
};

enum class TokenCheck { Ok, Missing, Invalid, Expired, SessionEnded };

struct Caller {
  TokenCheck check = TokenCheck::Missing;
  std::optional<User> user;
  std::string session_id;
};

// Checks a bearer access token: signature, expiry, live session, user.
Caller check_access_token(App& app, const std::string& token);

// The gateway's caller: answers 401 unless the bearer is a live access token.
std::optional<Caller> gateway_caller(App& app, SoupServerMessage* msg);

// Checks made from the headers alone, before any of the body is taken: the
// publishable key of an account endpoint, the bearer of the gateway and the
// live-token endpoint. True when the request was refused (and answered).
bool auth_refused_from_headers(App& app, SoupServerMessage* msg, const std::string& path,
                               const std::string& method);
bool gateway_refused_from_headers(App& app, SoupServerMessage* msg, const std::string& path,
                                  const std::string& method);

// The endpoint groups.
void handle_auth(App& app, SoupServerMessage* msg, const std::string& path, const std::string& method);
void handle_gateway(App& app, SoupServerMessage* msg, const std::string& method);
void handle_live_token(App& app, SoupServerMessage* msg, const std::string& method);
void handle_test(App& app, SoupServerMessage* msg, const std::string& path, const std::string& method);

}  // namespace pelto::backend
