/*
 * Builds request bodies by hand, runs them through classify and offline_answer, and reads the
 * answers back from their nested JSON. typed_request makes the common body shape, and
 * answer_object cuts the JSON out of the answer text. The offline_answer calls name their Command
 * themselves, so classify is exercised only by the first test. Speech goes another way, through
 * speech_request, synthesize_pcm and speech_answer, and is checked on raw samples.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "responder.h"
#include "speech.h"
#include "util.h"

using namespace pelto::backend;
using nlohmann::json;

namespace {

json typed_request(const std::string& system, const std::string& user, int max_tokens, bool json_mime) {
  json config = {{"maxOutputTokens", max_tokens}};
  if (json_mime) config["responseMimeType"] = "application/json";
  // json::array is spelled out because nlohmann::json turns a braced list of string-first pairs
  // into an object; parts and contents must stay arrays even with one element.
  return {{"systemInstruction", {{"parts", json::array({{{"text", system}}})}}},
          {"contents", json::array({{{"role", "user"}, {"parts", json::array({{{"text", user}}})}}})},
          {"generationConfig", config}};
}

// The answer text as the native gateway client reads it.
std::string answer_text(const json& r) {
  return r.at("candidates").at(0).at("content").at("parts").at(0).at("text").get<std::string>();
}

// The JSON object cut from the answer (first "{" to last "}").
json answer_object(const json& r) {
  std::string t = answer_text(r);
  auto a = t.find('{');
  auto b = t.rfind('}');
  EXPECT_TRUE(a != std::string::npos && b != std::string::npos && a < b) << t;
  return json::parse(t.substr(a, b - a + 1));
}

bool string_list(const json& v) {
  if (!v.is_array()) return false;
  for (const auto& e : v)
    if (!e.is_string()) return false;
  return true;
}

// The four prompts name different JSON keys. The bodies classified with them share the user text
// and the JSON type, so only the prompt and the token limit tell them apart.
const std::string kJudgeSystem =
    "당신은 '펠토'... 반드시 아래 JSON 하나만 출력하세요: {\"related\": true 또는 false, \"reason\": \"판단 근거 한 문장\", "
    "\"nudge\": \"도피일 때 건넬 다정한 한 문장\"}\n\n말투: ...";
const std::string kDigestSystem =
    "당신은 '펠토'... 반드시 아래 JSON 하나만 출력하세요: {\"sessions\":[{\"label\":\"...\"}],\"currentFocus\":\"...\"}"
    "\n\n[오늘의 메인 업무: 사업계획서]";
const std::string kTalkSystem = "당신은 '펠토'... 반드시 아래 JSON 하나만 출력: {\"talk\": \"건넬 한 문장\"}";
const std::string kTasksSystem = "아래는 '펠토'가... 반드시 아래 JSON 하나만 출력: {\"tasks\": [\"...\", \"...\"]}";

TEST(Responder, RecognisesEveryCommandFromItsBody) {
  json tool_chat = typed_request("persona", "안녕", 4096, false);
  tool_chat["tools"] = json::array({{{"functionDeclarations", json::array({{{"name", "add_task"}}})}}});
  json screen = typed_request("persona", "지금 내 화면이야.", 2000, false);
  screen["contents"][0]["parts"].push_back({{"inlineData", {{"data", "AAAA"}, {"mimeType", "image/png"}}}});
  json speech = {{"contents", json::array({{{"parts", json::array({{{"text", "안녕"}}})}}})},
                 {"generationConfig", {{"responseModalities", json::array({"AUDIO"})}}}};
  json search = {{"contents", json::array({{{"role", "user"}, {"parts", json::array({{{"text", "q"}}})}}})},
                 {"tools", json::array({{{"googleSearch", json::object()}}})}};
  struct Case {
    json body;
    Command expected;
  } cases[] = {
      {typed_request("persona", "hi", 4096, false), Command::Chat},
      {tool_chat, Command::ToolChat},
      {typed_request(kJudgeSystem, "x", 8000, true), Command::Judgement},
      {typed_request(kDigestSystem, "x", 1500, true), Command::Digest},
      {typed_request(kTalkSystem, "x", 500, true), Command::SmallTalk},
      {typed_request(kTasksSystem, "x", 800, true), Command::ExtractTasks},
      {screen, Command::ScreenHelp},
      {speech, Command::Speech},
      {search, Command::Search},
      {json::object(), Command::Chat},
      {json::array(), Command::Chat},
  };
  // The last two bodies, an empty object and an empty array, must fall back to Chat instead of
  // throwing on absent fields.
  for (const auto& c : cases) EXPECT_EQ(classify(c.body), c.expected) << c.body.dump();
}

TEST(Responder, JudgementAnswerReadsAsRecordAndFlagsLeisure) {
  // The newest line goes on top and an older coding line stays below it. The leisure case must be
  // decided by the top line: the work line under it must not turn the answer into related.
  auto ask = [](const std::string& newest) {
    std::string user = "오늘의 메인 업무: 사업계획서\n\n최근 활동(앱 · 창 제목):\n" + newest +
                       "\n10:00:00 Code — main.cpp\n\n이 활동이 메인 업무와 연관 있나요?";
    return answer_object(offline_answer(Command::Judgement, typed_request(kJudgeSystem, user, 8000, true), "m"));
  };
  for (const auto& [newest, related] : std::vector<std::pair<std::string, bool>>{
           {"10:02:00 Code — server.cpp", true}, {"10:02:00 Firefox — YouTube - 고양이", false}}) {
    json j = ask(newest);
    ASSERT_TRUE(j["related"].is_boolean());
    EXPECT_EQ(j["related"].get<bool>(), related) << newest;
    EXPECT_TRUE(j["reason"].is_string());
    EXPECT_TRUE(j["nudge"].is_string());
  }
}

TEST(Responder, DigestGroupsTheTimelineIntoSessions) {
  // Oldest line first, the reverse of the judgement prompt. The two Code lines merge into one
  // session from 09:00 to 09:01 with the seconds dropped, the browser line makes the second, and
  // the away line the third, in category break.
  std::string user =
      "활동 타임라인(위=과거, 아래=최신):\n09:00:05 Code — a.cpp\n09:01:10 Code — b.cpp\n09:05:00 Firefox — 검색\n"
      "09:20:00 자리 비움 — 15분째 입력 없음";
  json d = answer_object(offline_answer(Command::Digest, typed_request(kDigestSystem, user, 1500, true), "m"));
  ASSERT_TRUE(d["sessions"].is_array());
  ASSERT_EQ(d["sessions"].size(), 3u);
  for (const auto& s : d["sessions"]) {
    for (const char* k : {"label", "category", "start", "end"}) EXPECT_TRUE(s[k].is_string()) << k;
    EXPECT_TRUE(string_list(s["apps"]));
  }
  EXPECT_EQ(d["sessions"][0]["start"], "09:00");
  EXPECT_EQ(d["sessions"][0]["end"], "09:01");
  EXPECT_EQ(d["sessions"][2]["category"], "break");
  for (const char* k : {"currentFocus", "status", "escapeSignal", "oneLiner"}) EXPECT_TRUE(d[k].is_string()) << k;

  json empty = answer_object(
      offline_answer(Command::Digest, typed_request(kDigestSystem, "활동 타임라인(위=과거, 아래=최신):\n", 1500, true), "m"));
  EXPECT_TRUE(empty["sessions"].empty());
}

TEST(Responder, SmallTalkAndTaskAnswersReadAsRecords) {
  json talk = answer_object(offline_answer(
      Command::SmallTalk, typed_request(kTalkSystem, "지금 사용자의 활동:\nCode — a.cpp\n\n민감도: 보통\n\n말을 걸 만한 특별한 순간인가요?", 500, true), "m"));
  // An empty string means staying silent. The key must still be present, as a missing one would
  // read as null and fail the comparison.
  EXPECT_EQ(talk["talk"], "");
  json music = answer_object(offline_answer(
      Command::SmallTalk, typed_request(kTalkSystem, "지금 사용자의 활동:\nSpotify — 재즈\n\n민감도: 높음\n\n?", 500, true), "m"));
  EXPECT_NE(music["talk"], "");

  // Three marker styles are mixed: a number with a dot, a number with a bracket, and a dash. The
  // bold marks in the second item must go, while the heading, the lead-in and the closing greeting
  // carry no marker and yield no task.
  std::string answer = "펠토의 답변:\n다음 순서로 해보세요.\n1. 경쟁사 3곳 가격 조사\n2) **시장 규모** 정리\n- 초안 쓰기\n안녕!";
  json tasks = answer_object(offline_answer(Command::ExtractTasks, typed_request(kTasksSystem, answer, 800, true), "m"));
  EXPECT_EQ(tasks["tasks"], json::array({"경쟁사 3곳 가격 조사", "시장 규모 정리", "초안 쓰기"}));
  json none = answer_object(
      offline_answer(Command::ExtractTasks, typed_request(kTasksSystem, "펠토의 답변:\n안녕하세요!", 800, true), "m"));
  EXPECT_EQ(none["tasks"], json::array());
}

// Timeline and list lines of any length (a line of hundreds of kilobytes
// once overflowed the stack) and every list marker the answers use.
TEST(Responder, ReadsTimelineAndListLinesOfAnyLength) {
  const std::string huge(300000, 'x');
  const std::string spaced = [] {
    std::string s;
    for (int i = 0; i < 150000; ++i) s += "y ";
    return s;
  }();
  // The first two lines have the same huge app name and so merge, 10:00 to 10:01. The third has
  // two blanks after the time and a second dash, yet its app is Code; the fourth shows that a
  // one-digit hour counts. The last four add no session: three digits in the hour, one in the
  // minutes, one in the seconds, and a time with nothing after it.
  std::string timeline = "활동 타임라인(위=과거, 아래=최신):\n10:00 " + huge + "\n10:01 " + huge + " — " + huge +
                         "\n10:02:30  Code — a.cpp — b\n1:05 메모\n123:45 x\n10:0 y\n10:03:1 z\n10:04";
  json d = answer_object(offline_answer(Command::Digest, typed_request(kDigestSystem, timeline, 1500, true), "m"));
  ASSERT_EQ(d["sessions"].size(), 3u) << d.dump().substr(0, 300);
  EXPECT_EQ(d["sessions"][0]["start"], "10:00");
  EXPECT_EQ(d["sessions"][0]["end"], "10:01");
  EXPECT_EQ(d["sessions"][1]["apps"], json::array({"Code"}));
  EXPECT_EQ(d["sessions"][1]["start"], "10:02");
  EXPECT_EQ(d["sessions"][2]["apps"], json::array({"메모"}));

  // These ASCII titles are cut to 40 characters; the spaced one keeps 20 pairs with the final
  // blank. Checkboxes, ticked or not, go along with the dash. The last case yields nothing, as a
  // marker needs a blank and then some text: 1.5 has a digit after the dot, and the other lines
  // lack the blank or the text.
  const std::pair<std::string, json> cases[] = {
      {"- " + huge, json::array({huge.substr(0, 40)})},
      {"1. " + spaced, json::array({spaced.substr(0, 40)})},
      {"• 자료 찾기\n* 표 만들기\n  12) 보내기", json::array({"자료 찾기", "표 만들기", "보내기"})},
      {"- [ ] 회의 잡기\n- [x] 메일 쓰기", json::array({"회의 잡기", "메일 쓰기"})},
      {"1.5 kg 사기\n-없음\n- \n3.\n2)   ", json::array()},
  };
  for (const auto& [lines, want] : cases) {
    json t = answer_object(offline_answer(Command::ExtractTasks, typed_request(kTasksSystem, "펠토의 답변:\n" + lines, 800, true), "m"));
    EXPECT_EQ(t["tasks"], want) << lines.substr(0, 60);
  }
}

TEST(Responder, ToolChatCallsFunctionsOnlyWhenAsked) {
  auto ask = [](const std::string& user_text) {
    // The completion case depends on the task list in this system prompt: the user says only part
    // of the first title, and the call must carry the full one.
    json body = typed_request("persona\n[현재 사용자의 메인 업무: 1. 사업계획서 쓰기\n2. 투자 메일]", user_text, 4096, false);
    body["tools"] = json::array({{{"functionDeclarations", json::array()}}});
    // The lambda returns by value, so the parts are copied out before the temporary answer is
    // destroyed.
    return offline_answer(Command::ToolChat, body, "m")["candidates"][0]["content"]["parts"];
  };
  struct Case {
    std::string said;
    std::string function;  // "" for none
    std::string arg;
  } cases[] = {
      {"내일 3시 팀 회의 할 일에 추가해줘", "add_task", "내일 3시 팀 회의 할 일에 추가해줘"},
      {"메인 업무에 IR 자료 추가해줘", "add_main_task", "메인 업무에 IR 자료 추가해줘"},
      {"사업계획서 다 끝냈어", "complete_main_task", "사업계획서 쓰기"},
      {"파이썬 리스트 정렬은 어떻게 해?", "", ""},
  };
  for (const auto& c : cases) {
    json parts = ask(c.said);
    ASSERT_TRUE(parts[0]["text"].is_string()) << c.said;
    // Stays null unless a part holds a functionCall, which is how the case with no function is
    // recognised.
    json call;
    for (const auto& p : parts)
      if (p.contains("functionCall")) call = p["functionCall"];
    if (c.function.empty()) {
      EXPECT_TRUE(call.is_null()) << c.said;
    } else {
      EXPECT_EQ(call["name"], c.function) << c.said;
      EXPECT_EQ(call["args"]["text"], c.arg) << c.said;
    }
  }
}

TEST(Responder, SearchAnswerCarriesGroundingSources) {
  // The query holds spaces and an ampersand: the reported search query must keep them as typed,
  // while the source links must contain no space.
  json body = {{"contents", json::array({{{"role", "user"}, {"parts", json::array({{{"text", "서울 날씨 & 미세먼지"}}})}}})},
               {"tools", json::array({{{"googleSearch", json::object()}}})}};
  json r = offline_answer(Command::Search, body, "m");
  const json& meta = r["candidates"][0]["groundingMetadata"];
  EXPECT_EQ(meta["webSearchQueries"][0], "서울 날씨 & 미세먼지");
  ASSERT_FALSE(meta["groundingChunks"].empty());
  for (const auto& c : meta["groundingChunks"]) {
    std::string uri = c["web"]["uri"];
    EXPECT_EQ(uri.rfind("https://example.com/", 0), 0u);
    EXPECT_EQ(uri.find(' '), std::string::npos);
    EXPECT_EQ(uri.find("& "), std::string::npos);
    EXPECT_TRUE(c["web"]["title"].is_string());
  }
}

TEST(Responder, SpeechAnswerIs24kHzPcm) {
  json body = {{"contents", json::array({{{"parts", json::array({{{"text", "안녕하세요"}}})}}})},
               {"generationConfig",
                {{"responseModalities", json::array({"AUDIO"})},
                 {"speechConfig", {{"voiceConfig", {{"prebuiltVoiceConfig", {{"voiceName", "Puck"}}}}}}}}}};
  auto req = speech_request(body);
  EXPECT_EQ(req.text, "안녕하세요");
  EXPECT_EQ(req.voice, "Puck");
  std::string pcm = synthesize_pcm(req.text, req.voice);
  // Samples are 16 bits, so 2400 bytes are 1200 samples, or 1200 / 24000 s. An odd size would
  // leave half a sample.
  ASSERT_GE(pcm.size(), 2400u);  // at least 50 ms
  EXPECT_EQ(pcm.size() % 2, 0u);
  json r = speech_answer(base64_encode(pcm), "m");
  const json& data = r["candidates"][0]["content"]["parts"][0]["inlineData"];
  std::string mime = data["mimeType"];
  EXPECT_NE(mime.find("rate=24000"), std::string::npos);
  // Padded base64 turns each started group of 3 bytes into 4 characters: 2402 bytes give 2404 / 3
  // = 801 groups, so 3204 characters.
  EXPECT_EQ(data["data"].get<std::string>().size(), (pcm.size() + 2) / 3 * 4);

  std::string tone = tone_pcm(10);
  EXPECT_EQ(tone.size() % 2, 0u);
  EXPECT_GE(tone.size(), static_cast<std::size_t>(kSpeechRate));  // at least half a second
}

TEST(Responder, SpeechFallsBackToAToneWithoutEspeak) {
  std::string path = g_getenv("PATH") ? g_getenv("PATH") : "";
  // With this PATH the speech program can't be found. The change is process-wide, so it is undone
  // before the checks and doesn't reach later tests.
  g_setenv("PATH", "/nonexistent", TRUE);
  std::string pcm = synthesize_pcm("안녕하세요", "Kore");
  g_setenv("PATH", path.c_str(), TRUE);
  // Five is the number of characters in the text, not its 15 bytes in UTF-8.
  EXPECT_EQ(pcm, tone_pcm(5));
  int peak = 0;
  // Samples are little-endian: bytes E8 03 make 0x03E8, or 1000. The uint8_t casts stop a negative
  // low byte from filling the high bits with ones. The equality above would also hold for silence,
  // which the peak rules out.
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2)
    peak = std::max(peak, std::abs(static_cast<int16_t>((static_cast<uint8_t>(pcm[i + 1]) << 8) | static_cast<uint8_t>(pcm[i]))));
  EXPECT_GT(peak, 1000);
}

}  // namespace
