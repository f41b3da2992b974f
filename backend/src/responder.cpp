#include "responder.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

namespace pelto::backend {
namespace {

using nlohmann::json;

const json& member(const json& v, const char* key) {
  static const json null_value;
  if (!v.is_object()) return null_value;
  auto it = v.find(key);
  return it == v.end() ? null_value : *it;
}

std::string parts_text(const json& parts) {
  std::string out;
  if (!parts.is_array()) return out;
  for (const auto& p : parts) {
    const json& t = member(p, "text");
    if (t.is_string()) out += t.get<std::string>();
  }
  return out;
}

std::string system_text(const json& body) {
  return parts_text(member(member(body, "systemInstruction"), "parts"));
}

// The text of the newest user turn.
std::string last_user_text(const json& body) {
  const json& contents = member(body, "contents");
  if (!contents.is_array()) return {};
  for (auto it = contents.rbegin(); it != contents.rend(); ++it) {
    const json& role = member(*it, "role");
    if (role.is_string() && role.get<std::string>() == "model") continue;
    return parts_text(member(*it, "parts"));
  }
  return {};
}

bool contains(const std::string& s, const char* needle) { return s.find(needle) != std::string::npos; }

bool contains_any(const std::string& s, std::initializer_list<const char*> needles) {
  for (const char* n : needles)
    if (contains(s, n)) return true;
  return false;
}

// The text between `start` and `end` (or to the end of `s`).
std::string between(const std::string& s, const std::string& start, const std::string& end) {
  auto a = s.find(start);
  if (a == std::string::npos) return {};
  a += start.size();
  auto b = end.empty() ? std::string::npos : s.find(end, a);
  return s.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

std::string trim(const std::string& s) {
  auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  auto b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Cuts to at most `max` characters without splitting a UTF-8 sequence.
std::string utf8_prefix(const std::string& s, std::size_t max) {
  const char* end = nullptr;
  if (g_utf8_validate(s.c_str(), static_cast<gssize>(s.size()), &end) == FALSE) {
    return utf8_prefix(std::string(s.c_str(), static_cast<std::size_t>(end - s.c_str())), max);
  }
  if (static_cast<std::size_t>(g_utf8_strlen(s.c_str(), -1)) <= max) return s;
  const char* cut = g_utf8_offset_to_pointer(s.c_str(), static_cast<glong>(max));
  return std::string(s.c_str(), static_cast<std::size_t>(cut - s.c_str()));
}

const std::initializer_list<const char*> kLeisure = {
    "YouTube", "유튜브", "Netflix", "넷플릭스", "게임", "Steam", "웹툰", "Instagram", "인스타그램", "TikTok"};

json text_answer(const std::string& text, const std::string& model) {
  return candidate_response(json::array({{{"text", text}}}), model);
}

json judgement(const json& body, const std::string& model) {
  std::string user = last_user_text(body);
  std::string timeline = between(user, "최근 활동(앱 · 창 제목):\n", "\n\n이 활동이");
  auto lines = lines_of(timeline);
  std::string newest = lines.empty() ? std::string() : lines.front();
  bool related = !contains_any(newest, kLeisure);
  json j = {{"related", related},
            {"reason", related ? "최근 활동이 오늘의 메인 업무와 이어져 있어요."
                               : "최근 활동이 오늘의 메인 업무와 관련이 없어 보여요."},
            {"nudge", "잠깐 쉬었다면 이제 메인 업무로 천천히 돌아가 볼까요?"}};
  return text_answer(j.dump(), model);
}

// One timeline line: "HH:MM[:SS] app — title".
struct Sample {
  std::string time;  // HH:MM
  std::string app;
};

bool is_space(char c) { return g_ascii_isspace(c) || c == '\v'; }

// The time and the app of a timeline line (app trimmed, title dropped).
std::optional<Sample> timeline_sample(const std::string& line) {
  std::size_t i = 0;
  while (i < line.size() && is_space(line[i])) ++i;
  std::size_t hour = i;
  while (i < line.size() && g_ascii_isdigit(line[i]) && i - hour < 3) ++i;
  if (i == hour || i - hour > 2 || i + 3 > line.size() || line[i] != ':' || !g_ascii_isdigit(line[i + 1]) ||
      !g_ascii_isdigit(line[i + 2]))
    return std::nullopt;
  std::string time = line.substr(hour, i + 3 - hour);
  i += 3;
  if (i + 3 <= line.size() && line[i] == ':' && g_ascii_isdigit(line[i + 1]) && g_ascii_isdigit(line[i + 2]))
    i += 3;
  if (i == line.size() || !is_space(line[i])) return std::nullopt;
  std::string rest = line.substr(i);
  // The title follows the first dash with blanks on both sides.
  static const std::string dash = "—";
  for (std::size_t d = rest.find(dash); d != std::string::npos; d = rest.find(dash, d + 1)) {
    std::size_t after = d + dash.size();
    if (d > 1 && is_space(rest[d - 1]) && after < rest.size() && is_space(rest[after])) {
      rest.resize(d);
      break;
    }
  }
  return Sample{time, trim(rest)};
}

// The length of a "12." or "3)" marker at the start of `s` (0 for none).
std::size_t number_marker(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && g_ascii_isdigit(s[i])) ++i;
  return i > 0 && i < s.size() && (s[i] == '.' || s[i] == ')') ? i + 1 : 0;
}

// The text after the marker of a numbered, bulleted or checkbox list line
// (untrimmed), or nothing.
std::optional<std::string> list_item(std::string_view line) {
  while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
  std::size_t marker = number_marker(line);
  for (std::string_view m : {"- [ ]", "- [x]", "- [X]", "-", "*", "•"}) {
    if (marker) break;
    if (line.starts_with(m) && line.size() > m.size() && is_space(line[m.size()])) marker = m.size();
  }
  if (!marker || marker >= line.size() || !is_space(line[marker])) return std::nullopt;
  return std::string(line.substr(marker));
}

json digest(const json& body, const std::string& model) {
  std::string user = last_user_text(body);
  std::string timeline = between(user, "활동 타임라인(위=과거, 아래=최신):\n", "");
  std::vector<Sample> samples;
  for (const auto& line : lines_of(timeline)) {
    if (auto s = timeline_sample(line); s && !s->app.empty()) samples.push_back(*s);
  }
  json sessions = json::array();
  for (std::size_t i = 0; i < samples.size();) {
    std::size_t j = i;
    while (j + 1 < samples.size() && samples[j + 1].app == samples[i].app) ++j;
    const std::string& app = samples[i].app;
    bool away = app == "자리 비움";
    std::string category = away ? "break" : contains_any(app, kLeisure) ? "escape" : "main";
    sessions.push_back({{"label", away ? std::string("자리 비움") : utf8_prefix(app, 12) + " 작업"},
                        {"category", category},
                        {"start", samples[i].time},
                        {"end", samples[j].time},
                        {"apps", json::array({app})}});
    i = j + 1;
  }
  std::string focus = sessions.empty() ? "" : sessions.back()["label"].get<std::string>();
  std::string one_liner =
      sessions.empty() ? "" : "오늘은 " + std::to_string(sessions.size()) + "개의 활동 흐름이 있었어요.";
  json d = {{"sessions", sessions},
            {"currentFocus", focus},
            {"status", "normal"},
            {"escapeSignal", ""},
            {"oneLiner", one_liner}};
  return text_answer(d.dump(), model);
}

json small_talk(const json& body, const std::string& model) {
  std::string activity = between(last_user_text(body), "지금 사용자의 활동:\n", "\n\n민감도:");
  bool music = contains_any(activity, {"Spotify", "멜론", "Melon", "음악", "Music", "벅스"});
  json t = {{"talk", music ? "좋은 음악과 함께하니 분위기 좋네요!" : ""}};
  return text_answer(t.dump(), model);
}

json extract_tasks(const json& body, const std::string& model) {
  std::string message = between(last_user_text(body), "펠토의 답변:\n", "");
  json tasks = json::array();
  for (const auto& line : lines_of(message)) {
    if (tasks.size() >= 6) break;
    if (auto listed = list_item(line)) {
      std::string item = *listed;
      item.erase(std::remove(item.begin(), item.end(), '*'), item.end());
      item = trim(item);
      if (!item.empty()) tasks.push_back(utf8_prefix(item, 40));
    }
  }
  return text_answer(json{{"tasks", tasks}}.dump(), model);
}

json tool_chat(const json& body, const std::string& model) {
  std::string user = trim(last_user_text(body));
  std::string topic = utf8_prefix(user, 40);
  bool asks_add = contains_any(user, {"추가", "넣어", "등록", "잡아", "예약"});
  json parts = json::array();
  if (asks_add && contains(user, "메인")) {
    parts.push_back({{"text", "메인 업무에 추가했어요."}});
    parts.push_back({{"functionCall", {{"name", "add_main_task"}, {"args", {{"text", topic}}}}}});
  } else if (asks_add) {
    parts.push_back({{"text", "할 일에 추가했어요."}});
    parts.push_back({{"functionCall", {{"name", "add_task"}, {"args", {{"text", topic}}}}}});
  } else if (contains_any(user, {"끝냈", "끝났", "완료", "다 했"})) {
    std::string main_task = between(system_text(body), "[현재 사용자의 메인 업무: ", "]");
    std::string first = lines_of(main_task).empty() ? "" : trim(lines_of(main_task).front());
    if (std::size_t n = number_marker(first)) first = trim(first.substr(n));
    parts.push_back({{"text", "수고했어요! 완료로 표시할게요."}});
    parts.push_back(
        {{"functionCall", {{"name", "complete_main_task"}, {"args", {{"text", first.empty() ? topic : first}}}}}});
  } else {
    parts.push_back({{"text",
                      "네, 들었어요. 지금은 모델 없이 답하는 오프라인 모드라 자세한 답은 어렵지만, "
                      "오늘의 메인 업무에 집중할 수 있게 옆에서 도울게요."}});
  }
  return candidate_response(parts, model);
}

json search(const json& body, const std::string& model) {
  std::string query = trim(last_user_text(body));
  gchar* escaped = g_uri_escape_string(query.c_str(), nullptr, FALSE);
  std::string q = escaped;
  g_free(escaped);
  json chunks = json::array();
  for (int i = 1; i <= 3; ++i) {
    chunks.push_back({{"web",
                       {{"uri", "https://example.com/search?q=" + q + "&result=" + std::to_string(i)},
                        {"title", "오프라인 검색 결과 " + std::to_string(i) + ": " + utf8_prefix(query, 30)}}}});
  }
  json r = text_answer("'" + utf8_prefix(query, 60) + "'에 대한 오프라인 검색 결과예요.", model);
  r["candidates"][0]["groundingMetadata"] = {
      {"webSearchQueries", json::array({query})}, {"groundingChunks", chunks}};
  return r;
}

}  // namespace

Command classify(const json& body) {
  const json& modalities = member(member(body, "generationConfig"), "responseModalities");
  if (modalities.is_array())
    for (const auto& m : modalities)
      if (m.is_string() && m.get<std::string>() == "AUDIO") return Command::Speech;
  const json& tools = member(body, "tools");
  if (tools.is_array()) {
    for (const auto& t : tools)
      if (t.is_object() && t.contains("googleSearch")) return Command::Search;
    for (const auto& t : tools)
      if (t.is_object() && t.contains("functionDeclarations")) return Command::ToolChat;
  }
  const json& contents = member(body, "contents");
  if (contents.is_array())
    for (const auto& c : contents) {
      const json& parts = member(c, "parts");
      if (parts.is_array())
        for (const auto& p : parts)
          if (p.is_object() && p.contains("inlineData")) return Command::ScreenHelp;
    }
  std::string sys = system_text(body);
  if (contains(sys, "\"related\"")) return Command::Judgement;
  if (contains(sys, "\"sessions\"")) return Command::Digest;
  if (contains(sys, "\"talk\"")) return Command::SmallTalk;
  if (contains(sys, "\"tasks\"")) return Command::ExtractTasks;
  return Command::Chat;
}

const char* command_name(Command c) {
  switch (c) {
    case Command::Chat: return "chat";
    case Command::ToolChat: return "chat_act";
    case Command::Judgement: return "judge_activity";
    case Command::Digest: return "digest_activity";
    case Command::SmallTalk: return "small_talk";
    case Command::ExtractTasks: return "extract_tasks";
    case Command::ScreenHelp: return "screen_coach";
    case Command::Speech: return "synthesize_speech";
    case Command::Search: return "broad_search";
  }
  return "chat";
}

json candidate_response(json parts, const std::string& model) {
  return {{"candidates",
           json::array({{{"content", {{"role", "model"}, {"parts", std::move(parts)}}},
                         {"finishReason", "STOP"},
                         {"index", 0}}})},
          {"modelVersion", model}};
}

json offline_answer(Command c, const json& body, const std::string& model) {
  switch (c) {
    case Command::Judgement: return judgement(body, model);
    case Command::Digest: return digest(body, model);
    case Command::SmallTalk: return small_talk(body, model);
    case Command::ExtractTasks: return extract_tasks(body, model);
    case Command::ToolChat: return tool_chat(body, model);
    case Command::Search: return search(body, model);
    case Command::ScreenHelp:
      return text_answer(
          "화면을 받았어요. 지금은 오프라인 모드라 화면 내용을 읽지 못해요. 어디에서 막혔는지 한 문장으로 "
          "알려주시면 다음 한 걸음을 같이 정해볼게요.",
          model);
    case Command::Speech:  // answered by the caller with synthesized audio
    case Command::Chat:
      break;
  }
  return text_answer(
      "좋아요, 확인했어요! 지금은 모델 없이 답하는 오프라인 모드예요. 오늘의 메인 업무에 집중할 수 있게 "
      "옆에서 함께할게요.",
      model);
}

SpeechRequest speech_request(const json& body) {
  SpeechRequest r;
  const json& contents = member(body, "contents");
  if (contents.is_array() && !contents.empty()) r.text = parts_text(member(contents[0], "parts"));
  const json& voice = member(
      member(member(member(member(body, "generationConfig"), "speechConfig"), "voiceConfig"),
             "prebuiltVoiceConfig"),
      "voiceName");
  r.voice = voice.is_string() ? voice.get<std::string>() : "Kore";
  return r;
}

json speech_answer(const std::string& pcm_base64, const std::string& model) {
  return candidate_response(
      json::array({{{"inlineData", {{"mimeType", "audio/L16;codec=pcm;rate=24000"}, {"data", pcm_base64}}}}}),
      model);
}

std::string live_reply(const std::string& turn_text) {
  if (contains(turn_text, "넛지")) return "잠깐, 지금 하던 메인 업무로 천천히 돌아가 볼까요?";
  return "네, 들었어요. 지금은 오프라인 모드지만 계속 옆에서 도울게요.";
}

}  // namespace pelto::backend
