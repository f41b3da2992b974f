#pragma once
// The eight model-backed commands. Each reads its arguments in its checking
// order, then fetches the bearer token, then builds one request, makes one
// gateway call and reads the answer. Every failure throws
// pelto::CommandError carrying the exact rejection text.
//
// The commands block their thread for as long as the gateway takes (no
// time-out): run each invocation on a thread of its own.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelto::assistant {

struct Env {
  std::string gateway_url;                 // e.g. "http://127.0.0.1:54321/functions/v1/gw"
  std::function<std::string()> get_token;  // throws pelto::CommandError with the exact text
  // PNG captures of the given monitors as Base64; throws pelto::CommandError.
  std::function<std::vector<std::string>(const std::vector<std::uint64_t>&)> capture_monitors;
};

// One model command: the JSON result (records keep their declared key order;
// a text result is a JSON string).
using ModelCommand = nlohmann::ordered_json (*)(const nlohmann::json& args, const Env& env);

// chat, chat_act, judge_activity, digest_activity, small_talk,
// extract_tasks, screen_coach, synthesize_speech.
const std::vector<std::pair<std::string_view, ModelCommand>>& model_commands();

// The gateway address compiled in: the backend project URL followed by
// "/functions/v1/gw".
std::string default_gateway_url();

}  // namespace pelto::assistant
