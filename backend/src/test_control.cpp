// The /__test/ control endpoints (only with --test-control): scripted
// answers, the request log, e-mail confirmation.
#include "http.h"
#include "util.h"

namespace pelto::backend {

using nlohmann::json;

// Matches the path first and the method second, so a known path with another method is answered
// with the methods it does take, and only an unknown path reaches the 404 at the end.
void handle_test(App& app, Exchange& ex) {
  const std::string& path = ex.path;
  const std::string& method = ex.method;
  if (path == "/__test/script") {
    if (method == "GET") {
      respond_json(ex, 200, {{"gateway", app.script.pending_answers()}, {"live", app.script.pending_turns()}});
      return;
    }
    if (method == "DELETE") {
      app.script.clear();
      respond_json(ex, 200, {{"gateway", 0}, {"live", 0}});
      return;
    }
    if (method != "POST") return method_not_allowed(ex, "GET, POST, DELETE");
    auto body = json_body(ex, false);
    if (!body) return;
    // An empty string from append means the script was accepted; other text becomes the message of
    // the 400. The counts in the answer are read after the append.
    if (auto err = app.script.append(*body); !err.empty()) return respond_error(ex, 400, err);
    respond_json(ex, 200, {{"gateway", app.script.pending_answers()}, {"live", app.script.pending_turns()}});
    return;
  }
  if (path == "/__test/requests") {
    if (method == "GET") {
      respond_json(ex, 200, {{"gateway", app.gateway_log}, {"live", app.live_log}});
      return;
    }
    if (method != "DELETE") return method_not_allowed(ex, "GET, DELETE");
    // An empty array rather than null, so a GET straight after this still shows a list for both
    // logs.
    app.gateway_log = json::array();
    app.live_log = json::array();
    respond_json(ex, 200, {{"gateway", json::array()}, {"live", json::array()}});
    return;
  }
  if (path == "/__test/reset") {
    if (method != "POST") return method_not_allowed(ex, "POST");
    // Does the work of both DELETE calls in one request; user accounts stay as they are.
    app.script.clear();
    app.gateway_log = json::array();
    app.live_log = json::array();
    respond_json(ex, 200, json::object());
    return;
  }
  if (path == "/__test/confirm") {
    if (method != "POST") return method_not_allowed(ex, "POST");
    auto body = json_body(ex, false);
    if (!body) return;
    auto email = string_field(*body, "email");
    if (!email) return respond_error(ex, 400, "email required");
    // confirm gives false for an address without an account, which becomes the 404. Otherwise the
    // current Unix time is passed on as the moment of confirmation.
    if (!app.accounts->confirm(lower(*email), unix_now())) return respond_error(ex, 404, "no such user");
    respond_json(ex, 200, {{"confirmed", true}});
    return;
  }
  respond_error(ex, 404, "Not found");
}

}  // namespace pelto::backend
