// The route table: CORS, the limit on bodies, and each path to its endpoint
// group (auth.cpp, gateway.cpp, live.cpp, test_control.cpp).
#include "server.h"

#include <glib.h>

#include "checks.h"
#include "http.h"

namespace pelto::backend {
namespace {

using nlohmann::json;

constexpr std::size_t kSmallBodyLimit = 1 << 20;  // every endpoint but the gateway
constexpr std::size_t kTestLogLimit = 200;

// ---------------------------------------------------------------- CORS

void add_cors(App& app, Exchange& ex) {
  std::string origin = header(ex, "Origin");
  add_header(ex, "Vary", "Origin");
  if (origin.empty() || !is_allowed_origin(app, origin)) return;
  set_header(ex, "Access-Control-Allow-Origin", origin);
  set_header(ex, "Access-Control-Expose-Headers", "X-Supabase-Api-Version");
}

void preflight(App& app, Exchange& ex) {
  std::string origin = header(ex, "Origin");
  if (!origin.empty() && is_allowed_origin(app, origin)) {
    set_header(ex, "Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    // The headers the trusted page asks for, when they are a short list of
    // plain header names.
    std::string asked = header(ex, "Access-Control-Request-Headers");
    set_header(ex, "Access-Control-Allow-Headers",
               is_header_name_list(asked)
                   ? asked
                   : "authorization, apikey, content-type, x-client-info, x-supabase-api-version, x-gemini-path");
    set_header(ex, "Access-Control-Max-Age", "600");
  }
  // 200 with an empty length rather than 204: a client reads the end of
  // the answer from it, not from the closing connection.
  respond_raw(ex, 200, "", "");
}

Task<> route(App& app, Exchange& ex) {
  const std::string& path = ex.path;
  const std::string& method = ex.method;
  if (method == "OPTIONS") co_return preflight(app, ex);
  if (path == "/health") {
    if (method != "GET") co_return method_not_allowed(ex, "GET");
    co_return respond_json(ex, 200, {{"status", "ok"}});
  }
  if (path.starts_with("/auth/v1/")) co_return co_await handle_auth(app, ex);
  if (path == kGatewayPath) co_return co_await handle_gateway(app, ex);
  if (path == kLiveTokenPath) co_return handle_live_token(app, ex);
  if (app.opts.test_control && path.starts_with("/__test/")) co_return handle_test(app, ex);
  respond_error(ex, 404, "Not found");
}

}  // namespace

void on_head(App& app, Exchange& ex) {
  add_cors(app, ex);
  try {
    if (!auth_refused_from_headers(app, ex)) gateway_refused_from_headers(app, ex);
  } catch (const std::exception& e) {
    g_printerr("pelto-backend: internal error on %s: %s\n", ex.method.c_str(), e.what());
    respond_error(ex, 500, "internal error");
  }
}

std::size_t body_limit(const App& app, const Exchange& ex) {
  return ex.path == kGatewayPath ? static_cast<std::size_t>(app.opts.max_body_mb) * 1024 * 1024 : kSmallBodyLimit;
}

Task<> on_request(App& app, Exchange& ex, bool too_big) {
  if (too_big) co_return respond_error(ex, 413, "request body too large");
  try {
    co_await route(app, ex);
  } catch (const std::exception& e) {
    g_printerr("pelto-backend: internal error on %s: %s\n", ex.method.c_str(), e.what());
    respond_error(ex, 500, "internal error");
  }
}

void log_for_tests(App& app, json& log, json entry) {
  log.push_back(std::move(entry));
  if (log.size() > kTestLogLimit) log.erase(log.begin());
}

}  // namespace pelto::backend
