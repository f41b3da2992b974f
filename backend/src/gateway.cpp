// The model gateway (/functions/v1/gw): bearer and path checks, then a
// scripted answer, the model service, or the offline responder.
#include "checks.h"
#include "http.h"
#include "responder.h"
#include "speech.h"
#include "util.h"

namespace pelto::backend {

using nlohmann::json;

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

bool gateway_refused_from_headers(App& app, SoupServerMessage* msg, const std::string& path,
                                  const std::string& method) {
  if (method != "POST" || (path != kGatewayPath && path != kLiveTokenPath)) return false;
  return !gateway_caller(app, msg);
}

namespace {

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

}  // namespace

void handle_gateway(App& app, SoupServerMessage* msg, const std::string& method) {
  if (method != "POST") return method_not_allowed(msg, "POST");
  if (!gateway_caller(app, msg)) return;
  std::string path = header(msg, "x-gemini-path");
  auto model_name = model_of_path(path);
  if (!model_name) {
    respond_error(msg, 400, "x-gemini-path must be v1beta/models/{model}:generateContent");
    return;
  }
  std::string model = *model_name;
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

}  // namespace pelto::backend
