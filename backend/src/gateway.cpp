// The model gateway (/functions/v1/gw): bearer and path checks, then a
// scripted answer, the model service, or the offline responder.
#include "checks.h"
#include "http.h"
#include "responder.h"
#include "speech.h"
#include "upstream.h"
#include "util.h"

namespace pelto::backend {

using nlohmann::json;

// Answers 401 unless the bearer is a live access token.
std::optional<Caller> gateway_caller(App& app, Exchange& ex) {
  std::string token = bearer(ex);
  if (token.empty()) {
    respond_error(ex, 401, "Missing bearer token");
    return std::nullopt;
  }
  Caller c = check_access_token(app, token);
  switch (c.check) {
    case TokenCheck::Ok: return c;
    case TokenCheck::Expired: respond_error(ex, 401, "The access token has expired"); break;
    case TokenCheck::SessionEnded: respond_error(ex, 401, "The session has ended; sign in again"); break;
    default: respond_error(ex, 401, "Invalid access token"); break;
  }
  return std::nullopt;
}

bool gateway_refused_from_headers(App& app, Exchange& ex) {
  if (ex.method != "POST" || (ex.path != kGatewayPath && ex.path != kLiveTokenPath)) return false;
  return !gateway_caller(app, ex);
}

namespace {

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

}  // namespace

Task<> handle_gateway(App& app, Exchange& ex) {
  if (ex.method != "POST") co_return method_not_allowed(ex, "POST");
  if (!gateway_caller(app, ex)) co_return;
  std::string path = header(ex, "x-gemini-path");
  auto model_name = model_of_path(path);
  if (!model_name) co_return respond_error(ex, 400, "x-gemini-path must be v1beta/models/{model}:generateContent");
  std::string model = *model_name;
  auto body = json_body(ex, false);
  if (!body) co_return;
  Command cmd = classify(*body);
  std::string answered_by = app.script.pending_answers() ? "script" : !app.opts.model_key.empty() ? "upstream" : "offline";
  if (app.opts.test_control)
    log_for_tests(app, app.gateway_log,
                  {{"path", path}, {"model", model}, {"command", command_name(cmd)}, {"answeredBy", answered_by},
                   {"body", without_inline_data(*body)}});
  if (auto a = app.script.next_answer()) co_return respond_raw(ex, a->status, a->content_type, a->body);
  if (!app.opts.model_key.empty()) {
    auto a = co_await post_to_model_service(app.opts, path, ex.body);
    if (a.timed_out)
      co_return respond_error(ex, 504, "the model service did not answer within " +
                                           std::to_string(app.opts.model_timeout) + " s");
    if (!a.error.empty()) co_return respond_error(ex, 502, "upstream request failed: " + a.error);
    co_return respond_raw(ex, a.status, a.content_type.empty() ? "application/json" : a.content_type, a.body);
  }
  if (cmd != Command::Speech) co_return respond_json(ex, 200, offline_answer(cmd, *body, model));
  auto req = speech_request(*body);
  auto pcm = std::make_shared<std::string>();
  const std::function<void()> speak = [pcm, req] { *pcm = synthesize_pcm(req.text, req.voice); };
  co_await on_thread(speak);
  respond_json(ex, 200, speech_answer(base64_encode(*pcm), model));
}

}  // namespace pelto::backend
