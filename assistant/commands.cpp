#include "assistant/commands.h"

#include <charconv>
#include <optional>

#include "assistant/prompts.h"
#include "assistant/tone.h"
#include "gateway/gateway.h"
#include "gateway/records.h"
#include "gateway/utf8.h"
#include "ipc/args.h"
#include "ipc/command_error.h"

#ifndef PELTO_BACKEND_URL
#error "PELTO_BACKEND_URL must be defined by the build"
#endif

namespace pelto::assistant {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace gw = pelto::gateway;
namespace rec = pelto::records;

constexpr std::string_view kFlash = "gemini-3.5-flash";
constexpr std::string_view kFlashLite = "gemini-3.1-flash-lite";
constexpr std::string_view kSpeechModel = "gemini-2.5-flash-preview-tts";
constexpr std::string_view kJsonMime = "application/json";

std::string str(std::string_view s) { return std::string(s); }

// ---- shared pieces of the chat texts ------------------------------------------

std::vector<rec::ChatTurn> history_arg(const json& args, std::string_view command) {
  return args::get(args, command, "history", [](const json& v) { return args::read_list(v, rec::read_chat_turn); });
}

// The activity block, or nothing when the activity is blank.
std::string activity_section(const std::string& activity) {
  if (utf8::trim_white_space(activity).empty()) return {};
  return "\n[지금 사용자가 무엇을 하고 있었는지 — 오늘 활동 흐름(참고용, 질문과 무관하면 무시):\n" + activity + "]";
}

std::string chat_system_text(const std::string& main_task, const std::string& activity, const std::string& user_title,
                             const std::string& tone) {
  return str(texts::kChatPersona) + "\n\n" + str(tone_line(tone)) + "\n사용자를 '" + user_title +
         "'(이)라고 부르세요.\n[현재 사용자의 메인 업무: " + main_task + "]" + activity_section(activity);
}

// The history without a leading assistant turn (the greeting the page shows
// before the user has said anything).
std::vector<rec::ChatTurn> without_leading_greeting(std::vector<rec::ChatTurn> history) {
  if (!history.empty() && history.front().role == "tovu") history.erase(history.begin());
  return history;
}

const char* model_role(const rec::ChatTurn& turn) { return turn.role == "tovu" ? "model" : "user"; }

std::vector<gw::Content> history_to_contents(const std::vector<rec::ChatTurn>& turns) {
  std::vector<gw::Content> out;
  out.reserve(turns.size());
  for (const auto& t : turns) out.push_back({model_role(t), {{t.text}}});
  return out;
}

json history_to_json_contents(const std::vector<rec::ChatTurn>& turns) {
  json out = json::array();
  for (const auto& t : turns) out.push_back({{"role", model_role(t)}, {"parts", json::array({{{"text", t.text}}})}});
  return out;
}

gw::GenerateRequest typed_request(std::string system, std::vector<gw::Content> contents, std::uint32_t max_tokens,
                                  std::optional<std::string> mime) {
  return {{{{std::move(system)}}}, std::move(contents), {max_tokens, std::move(mime)}};
}

std::vector<gw::Content> one_user_turn(std::string text) { return {{"user", {{std::move(text)}}}}; }

// Reads a JSON answer into a record, or fails with "{label} JSON 파싱 실패:
// {reader's message} / 원문: {the whole answer}".
template <class Read>
auto read_json_answer(const std::string& answer, std::string_view label, Read read) {
  try {
    return read(rec::extract_json(answer));
  } catch (const rec::ReadError& e) {
    throw CommandError(utf8::make_valid(str(label) + " JSON 파싱 실패: " + e.what() + " / 원문: " + answer));
  }
}

// ---- chat ---------------------------------------------------------------------

ordered_json chat(const json& args, const Env& env) {
  constexpr std::string_view cmd = "chat";
  const std::string main_task = args::string(args, cmd, "mainTask");
  const std::string activity = args::string(args, cmd, "activity");
  const auto history = history_arg(args, cmd);
  const std::string user_title = args::string(args, cmd, "userTitle");
  const std::string tone = args::string(args, cmd, "tone");
  const std::string token = env.get_token();

  const auto request = typed_request(chat_system_text(main_task, activity, user_title, tone),
                                     history_to_contents(without_leading_greeting(history)), 4096, std::nullopt);
  return gw::gemini_generate(env.gateway_url, token, kFlash, request);
}

// ---- chat_act -------------------------------------------------------------------

json declaration(std::string_view name, std::string_view description,
                 std::vector<std::pair<std::string_view, std::string_view>> parameters) {
  json properties = json::object();
  for (const auto& [key, text] : parameters) properties[str(key)] = {{"description", str(text)}, {"type", "string"}};
  return {{"description", str(description)},
          {"name", str(name)},
          {"parameters", {{"properties", properties}, {"required", json::array({"text"})}, {"type", "object"}}}};
}

json function_declarations() {
  return json::array({
      declaration("add_task", texts::kAddTaskDescription,
                  {{"text", texts::kAddTaskTextDescription}, {"due", texts::kAddTaskDueDescription}}),
      declaration("add_main_task", texts::kAddMainTaskDescription, {{"text", texts::kAddMainTaskTextDescription}}),
      declaration("complete_main_task", texts::kCompleteMainTaskDescription,
                  {{"text", texts::kCompleteMainTaskTextDescription}}),
  });
}

rec::ChatActResult collect_chat_act(const json& answer) {
  rec::ChatActResult result;
  std::string text;
  if (const json* parts = gw::candidate_parts(answer)) {
    for (const auto& part : *parts) {
      if (!part.is_object()) continue;
      if (auto t = part.find("text"); t != part.end() && t->is_string()) text += t->get_ref<const std::string&>();
      auto call = part.find("functionCall");
      if (call == part.end() || !call->is_object()) continue;
      auto name = call->find("name");
      if (name == call->end() || !name->is_string()) continue;
      auto call_args = call->find("args");
      result.actions.push_back({name->get<std::string>(), call_args != call->end() ? *call_args : json(nullptr)});
    }
  }
  result.text = str(utf8::trim_white_space(text));
  return result;
}

ordered_json chat_act(const json& args, const Env& env) {
  constexpr std::string_view cmd = "chat_act";
  const std::string main_task = args::string(args, cmd, "mainTask");
  const std::string activity = args::string(args, cmd, "activity");
  const auto history = history_arg(args, cmd);
  const std::string user_title = args::string(args, cmd, "userTitle");
  const std::string tone = args::string(args, cmd, "tone");
  const std::string today = args::string(args, cmd, "today");
  const std::string token = env.get_token();

  const std::string system = chat_system_text(main_task, activity, user_title, tone) + "\n\n[오늘 날짜: " + today +
                             str(texts::kToolRulesBeforeDate) + today + str(texts::kToolRulesAfterDate);
  json body = json::object();
  body["contents"] = history_to_json_contents(without_leading_greeting(history));
  body["generationConfig"] = {{"maxOutputTokens", 4096}};
  body["systemInstruction"] = {{"parts", json::array({{{"text", system}}})}};
  body["tools"] = json::array({{{"functionDeclarations", function_declarations()}}});

  const json answer = gw::exchange(env.gateway_url, token, kFlash, gw::write_body(body));
  return collect_chat_act(answer);
}

// ---- judge_activity ---------------------------------------------------------------

ordered_json judge_activity(const json& args, const Env& env) {
  constexpr std::string_view cmd = "judge_activity";
  const std::string main_task = args::string(args, cmd, "mainTask");
  const std::string timeline = args::string(args, cmd, "timeline");
  const std::string context = args::string(args, cmd, "context");
  const std::string user_title = args::string(args, cmd, "userTitle");
  const std::string tone = args::string(args, cmd, "tone");
  const std::string token = env.get_token();

  const std::string section = utf8::trim_white_space(context).empty()
                                  ? std::string()
                                  : "\n\n[펠토가 파악한 현재 상황 — 이걸 최우선 근거로]\n" + context;
  std::string user = "오늘의 메인 업무: " + main_task + section + "\n\n최근 활동(앱 · 창 제목):\n" + timeline +
                     "\n\n이 활동이 메인 업무와 연관 있나요?";
  std::string system = str(texts::kJudgePersona) + "\n\n" + str(tone_line(tone)) + str(texts::kJudgeRules) +
                       user_title + "'(이)라고 부르세요.";

  const std::string answer = gw::gemini_generate(
      env.gateway_url, token, kFlash, typed_request(std::move(system), one_user_turn(std::move(user)), 8000, str(kJsonMime)));
  return read_json_answer(answer, "판정", rec::read_judgement);
}

// ---- digest_activity --------------------------------------------------------------

ordered_json digest_activity(const json& args, const Env& env) {
  constexpr std::string_view cmd = "digest_activity";
  const std::string main_task = args::string(args, cmd, "mainTask");
  const std::string timeline = args::string(args, cmd, "timeline");
  const std::string token = env.get_token();

  std::string system = str(texts::kDigestPersona) + "\n\n[오늘의 메인 업무: " + main_task + "]";
  std::string user = "활동 타임라인(위=과거, 아래=최신):\n" + timeline;

  const std::string answer =
      gw::gemini_generate(env.gateway_url, token, kFlashLite,
                          typed_request(std::move(system), one_user_turn(std::move(user)), 1500, str(kJsonMime)));
  return read_json_answer(answer, "다이제스트", rec::read_digest);
}

// ---- small_talk -------------------------------------------------------------------

ordered_json small_talk(const json& args, const Env& env) {
  constexpr std::string_view cmd = "small_talk";
  const std::string activity = args::string(args, cmd, "activity");
  const std::string user_title = args::string(args, cmd, "userTitle");
  const std::string tone = args::string(args, cmd, "tone");
  const std::string sensitivity = args::string(args, cmd, "sensitivity");
  const std::string token = env.get_token();

  std::string user = "지금 사용자의 활동:\n" + activity + "\n\n민감도: " + sensitivity + "\n\n말을 걸 만한 특별한 순간인가요?";
  std::string system = str(texts::kSmallTalkPersona) + "\n\n" + str(tone_line(tone)) + "\n말을 걸 때 사용자를 '" +
                       user_title + "'(이)라고 부르세요.";

  const std::string answer =
      gw::gemini_generate(env.gateway_url, token, kFlashLite,
                          typed_request(std::move(system), one_user_turn(std::move(user)), 500, str(kJsonMime)));
  return read_json_answer(answer, "잡담", rec::read_small_talk);
}

// ---- extract_tasks ----------------------------------------------------------------

ordered_json extract_tasks(const json& args, const Env& env) {
  const std::string message = args::string(args, "extract_tasks", "message");
  const std::string token = env.get_token();

  std::string user = "펠토의 답변:\n" + message;
  const std::string answer = gw::gemini_generate(
      env.gateway_url, token, kFlash,
      typed_request(str(texts::kExtractionText), one_user_turn(std::move(user)), 800, str(kJsonMime)));
  return read_json_answer(answer, "할 일 추출", rec::read_extracted_tasks);
}

// ---- screen_coach -----------------------------------------------------------------

ordered_json screen_coach(const json& args, const Env& env) {
  constexpr std::string_view cmd = "screen_coach";
  const auto monitors = args::indices(args, cmd, "monitors");
  const std::string main_task = args::string(args, cmd, "mainTask");
  const std::string user_title = args::string(args, cmd, "userTitle");
  const std::string tone = args::string(args, cmd, "tone");
  const std::string token = env.get_token();
  std::vector<std::string> captures = env.capture_monitors(monitors);

  const std::string system = str(texts::kScreenPersona) + "\n\n" + str(tone_line(tone)) + "\n사용자를 '" + user_title +
                             "'(이)라고 부르세요.\n[오늘의 메인 업무: " + main_task + "]";
  json parts = json::array();
  parts.push_back({{"text", str(texts::kScreenRequest)}});
  for (auto& capture : captures) {
    json image = json::object();
    image["data"] = std::move(capture);
    image["mimeType"] = "image/png";
    json part = json::object();
    part["inlineData"] = std::move(image);
    parts.push_back(std::move(part));
  }
  json content = json::object();
  content["parts"] = std::move(parts);
  content["role"] = "user";
  json body = json::object();
  body["contents"] = json::array();
  body["contents"].push_back(std::move(content));
  body["generationConfig"] = {{"maxOutputTokens", 2000}};
  body["systemInstruction"] = {{"parts", json::array({{{"text", system}}})}};

  std::string wire = gw::write_body(body);
  body = nullptr;  // the captures are no longer needed
  return gw::first_text(gw::exchange(env.gateway_url, token, kFlash, wire));
}

// ---- synthesize_speech ------------------------------------------------------------

constexpr std::uint32_t kDefaultSampleRate = 24000;

std::string_view collect_leading_digits(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  return s.substr(0, n);
}

// The number right after the first "rate=" of the MIME type, else 24000.
std::uint32_t sample_rate(const json* mime_type) {
  if (!mime_type || !mime_type->is_string()) return kDefaultSampleRate;
  const std::string& mime = mime_type->get_ref<const std::string&>();
  const auto at = mime.find("rate=");
  if (at == std::string::npos) return kDefaultSampleRate;
  const std::string_view digits = collect_leading_digits(std::string_view(mime).substr(at + 5));
  std::uint32_t rate = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), rate);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return kDefaultSampleRate;
  return rate;
}

ordered_json synthesize_speech(const json& args, const Env& env) {
  constexpr std::string_view cmd = "synthesize_speech";
  const std::string text = args::string(args, cmd, "text");
  const std::string voice = args::string(args, cmd, "voice");
  const std::string token = env.get_token();

  json body = json::object();
  body["contents"] = json::array({{{"parts", json::array({{{"text", text}}})}}});
  body["generationConfig"] = {{"responseModalities", json::array({"AUDIO"})},
                              {"speechConfig", {{"voiceConfig", {{"prebuiltVoiceConfig", {{"voiceName", voice}}}}}}}};

  const json answer = gw::exchange(env.gateway_url, token, kSpeechModel, gw::write_body(body), gw::kTtsErrorLabel);
  const json* part = gw::first_part(answer);
  const json* inline_data = nullptr;
  if (part && part->is_object()) {
    auto it = part->find("inlineData");
    if (it != part->end() && it->is_object()) inline_data = &*it;
  }
  const json* data = nullptr;
  if (inline_data) {
    auto it = inline_data->find("data");
    if (it != inline_data->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) data = &*it;
  }
  if (!data) throw CommandError("TTS 응답에 오디오가 없습니다");
  const auto mime = inline_data->find("mimeType");
  rec::SpeechAudio audio;
  audio.sampleRate = sample_rate(mime != inline_data->end() ? &*mime : nullptr);
  audio.data = data->get<std::string>();
  return audio;
}

}  // namespace

const std::vector<std::pair<std::string_view, ModelCommand>>& model_commands() {
  static const std::vector<std::pair<std::string_view, ModelCommand>> table = {
      {"chat", chat},
      {"chat_act", chat_act},
      {"judge_activity", judge_activity},
      {"digest_activity", digest_activity},
      {"small_talk", small_talk},
      {"extract_tasks", extract_tasks},
      {"screen_coach", screen_coach},
      {"synthesize_speech", synthesize_speech},
  };
  return table;
}

std::string default_gateway_url() { return std::string(PELTO_BACKEND_URL) + "/functions/v1/gw"; }

}  // namespace pelto::assistant
