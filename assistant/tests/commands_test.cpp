#include "assistant/commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>

#include "gateway/tests/fake_gateway.h"
#include "gateway/utf8.h"
#include "ipc/command_error.h"

namespace pelto::assistant {
namespace {

using nlohmann::json;
using testing::FakeGateway;
using testing::http_answer;

const std::string kSignedOut = "로그인이 필요해요 (인증 토큰 없음)";

ModelCommand command(std::string_view name) {
  for (const auto& [n, f] : model_commands())
    if (n == name) return f;
  throw std::runtime_error("no command " + std::string(name));
}

// A fake environment that counts what the command asked of it.
struct Fixture {
  FakeGateway server;
  std::string token = "tok-1";
  std::string token_error;  // non-empty: get_token fails with it
  std::vector<std::string> captures = {"aW1hZ2U="};
  std::string capture_error;
  std::atomic<int> token_calls{0};
  std::mutex mutex;
  std::vector<std::vector<std::uint64_t>> capture_calls;

  Env env() {
    return {server.url(),
            [this] {
              ++token_calls;
              if (!token_error.empty()) throw CommandError(token_error);
              return token;
            },
            [this](const std::vector<std::uint64_t>& monitors) {
              std::lock_guard lock(mutex);
              capture_calls.push_back(monitors);
              if (!capture_error.empty()) throw CommandError(capture_error);
              return captures;
            }};
  }

  // "ok:" + the result as the page receives it, or the rejection text.
  std::string run(std::string_view name, const json& args) {
    try {
      return "ok:" + command(name)(args, env()).dump();
    } catch (const CommandError& e) {
      return e.what();
    }
  }
};

std::string text_answer(const std::string& text) {
  return json{{"candidates", {{{"content", {{"parts", {{{"text", text}}}}}}}}}}.dump();
}

// Valid arguments for every command.
json valid_args(std::string_view name) {
  const json history = json::array({{{"role", "user"}, {"text", "q"}}});
  if (name == "chat")
    return {{"mainTask", "m"}, {"activity", "a"}, {"history", history}, {"userTitle", "u"}, {"tone", "coach"}};
  if (name == "chat_act")
    return {{"mainTask", "m"}, {"activity", "a"}, {"history", history}, {"userTitle", "u"}, {"tone", "coach"},
            {"today", "2026-12-17"}};
  if (name == "judge_activity")
    return {{"mainTask", "m"}, {"timeline", "t"}, {"context", "c"}, {"userTitle", "u"}, {"tone", "buddy"}};
  if (name == "digest_activity") return {{"mainTask", "m"}, {"timeline", "t"}};
  if (name == "small_talk") return {{"activity", "a"}, {"userTitle", "u"}, {"tone", ""}, {"sensitivity", "보통"}};
  if (name == "extract_tasks") return {{"message", "1. a"}};
  if (name == "screen_coach") return {{"monitors", {0}}, {"mainTask", "m"}, {"userTitle", "u"}, {"tone", "coach"}};
  if (name == "synthesize_speech") return {{"text", "안녕"}, {"voice", "Kore"}};
  throw std::runtime_error("unknown command");
}

// An answer each command reads successfully.
std::string good_answer(std::string_view name) {
  if (name == "judge_activity") return text_answer(R"({"related":true,"reason":"r","nudge":"n"})");
  if (name == "digest_activity") return text_answer("{}");
  if (name == "small_talk") return text_answer(R"({"talk":""})");
  if (name == "extract_tasks") return text_answer(R"({"tasks":[]})");
  if (name == "synthesize_speech")
    return R"({"candidates":[{"content":{"parts":[{"inlineData":{"mimeType":"audio/L16;codec=pcm;rate=24000","data":"AAEC"}}]}}]})";
  return text_answer("답");
}

// The golden file holds, per case, the arguments and the exact request the
// command must send: model, system text, user text and the whole body.
TEST(ModelCommands, RequestsMatchTheGoldenBytes) {
  std::ifstream in(PELTO_ASSISTANT_GOLDEN);
  ASSERT_TRUE(in) << PELTO_ASSISTANT_GOLDEN;
  const json cases = json::parse(in);
  ASSERT_GE(cases.size(), 16u);
  // Every registered command has golden requests, and every golden case
  // names a registered command.
  std::set<std::string> registered, golden;
  for (const auto& [n, f] : model_commands()) registered.emplace(n);
  for (const auto& c : cases) golden.insert(c["command"].get<std::string>());
  EXPECT_EQ(golden, registered);
  for (const auto& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const std::string name = c["command"];
    Fixture f;
    if (c.contains("captures")) f.captures = c["captures"].get<std::vector<std::string>>();
    f.server.answer_with(http_answer(200, good_answer(name)));
    const std::string outcome = f.run(name, c["args"]);
    EXPECT_EQ(outcome.rfind("ok:", 0), 0u) << outcome;

    const auto requests = f.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto headers = requests[0].header_lines();
    EXPECT_NE(std::find(headers.begin(), headers.end(), "authorization: Bearer tok-1"), headers.end());
    EXPECT_NE(std::find(headers.begin(), headers.end(),
                        "x-gemini-path: v1beta/models/" + c["model"].get<std::string>() + ":generateContent"),
              headers.end());

    // Texts first, for a readable difference; then every byte of the body.
    const json sent = json::parse(requests[0].body);
    if (c.contains("system")) {
      EXPECT_EQ(sent["systemInstruction"]["parts"][0]["text"], c["system"]);
    }
    if (c.contains("user")) {
      EXPECT_EQ(sent["contents"][0]["parts"][0]["text"], c["user"]);
    }
    EXPECT_EQ(requests[0].body, c["body"].get<std::string>());

    if (name == "screen_coach") {
      ASSERT_EQ(f.capture_calls.size(), 1u);
      EXPECT_EQ(json(f.capture_calls[0]), c["args"]["monitors"]);
    }
  }
}

TEST(ModelCommands, ArgumentsAreCheckedBeforeTheToken) {
  struct Case {
    std::string command;
    json args;
    std::string expected;
  };
  auto without = [](std::string name, const char* key) {
    json a = valid_args(name);
    a.erase(key);
    return a;
  };
  auto with = [](std::string name, const char* key, json v) {
    json a = valid_args(name);
    a[key] = std::move(v);
    return a;
  };
  const std::vector<Case> cases = {
      {"judge_activity", without("judge_activity", "context"),
       "invalid args `context` for command `judge_activity`: command judge_activity missing required key context"},
      {"chat", with("chat", "history", json::array({{{"role", "user"}}})),
       "invalid args `history` for command `chat`: missing field `text`"},
      {"chat_act", with("chat_act", "history", "x"),
       "invalid args `history` for command `chat_act`: invalid type: string \"x\", expected a sequence"},
      {"chat_act", without("chat_act", "today"),
       "invalid args `today` for command `chat_act`: command chat_act missing required key today"},
      {"screen_coach", with("screen_coach", "monitors", {0, -1}),
       "invalid args `monitors` for command `screen_coach`: invalid value: integer `-1`, expected usize"},
      {"screen_coach", with("screen_coach", "monitors", {1.5}),
       "invalid args `monitors` for command `screen_coach`: invalid type: floating point `1.5`, expected usize"},
      {"synthesize_speech", with("synthesize_speech", "voice", nullptr),
       "invalid args `voice` for command `synthesize_speech`: invalid type: null, expected a string"},
      {"small_talk", without("small_talk", "userTitle"),
       "invalid args `userTitle` for command `small_talk`: command small_talk missing required key userTitle"},
      {"digest_activity", with("digest_activity", "timeline", 3),
       "invalid args `timeline` for command `digest_activity`: invalid type: integer `3`, expected a string"},
      {"extract_tasks", json(nullptr),
       "invalid args `message` for command `extract_tasks`: command extract_tasks missing required key message"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.token_error = kSignedOut;
    EXPECT_EQ(f.run(c.command, c.args), c.expected);
    EXPECT_EQ(f.token_calls, 0) << c.command;
    EXPECT_EQ(f.server.connections(), 0);
  }
}

TEST(ModelCommands, SmallTalkNamesTheFirstMissingArgumentInItsOrder) {
  Fixture f;
  json args = valid_args("small_talk");
  args.erase("userTitle");
  args.erase("sensitivity");
  args.erase("activity");
  EXPECT_EQ(f.run("small_talk", args),
            "invalid args `activity` for command `small_talk`: command small_talk missing required key activity");
}

TEST(ModelCommands, TokenFailuresPassUnchangedAndNothingIsSentOrCaptured) {
  for (const std::string& error : {kSignedOut, std::string("토큰 잠금 실패")}) {
    for (const auto& [name, fn] : model_commands()) {
      Fixture f;
      f.token_error = error;
      EXPECT_EQ(f.run(name, valid_args(name)), error) << name;
      EXPECT_EQ(f.token_calls, 1);
      EXPECT_EQ(f.server.connections(), 0);
      EXPECT_TRUE(f.capture_calls.empty());
    }
  }
}

TEST(ModelCommands, GatewayFailuresPassUnchanged) {
  for (const auto& [name, fn] : model_commands()) {
    SCOPED_TRACE(std::string(name));
    const std::string label = name == "synthesize_speech" ? "Gemini TTS 오류" : "Gemini API 오류";
    Fixture f;
    f.server.answer_with(http_answer(400, R"({"error":{"message":"M"}})"));
    EXPECT_EQ(f.run(name, valid_args(name)), label + "(400 Bad Request): M");
    f.server.answer_with(http_answer(401, R"({"error":{"message":"Unauthorized"}})"));
    EXPECT_EQ(f.run(name, valid_args(name)), label + "(401 Unauthorized): Unauthorized");
    f.server.answer_with(http_answer(502, R"({"error":"x"})"));
    EXPECT_EQ(f.run(name, valid_args(name)), label + "(502 Bad Gateway): 알 수 없는 오류");
    f.server.answer_with(http_answer(401, "Unauthorized", "text/plain"));
    EXPECT_EQ(f.run(name, valid_args(name)).rfind("응답 파싱 실패: ", 0), 0u);
    f.server.answer_with(http_answer(502, "<html>502</html>", "text/html"));
    EXPECT_EQ(f.run(name, valid_args(name)).rfind("응답 파싱 실패: ", 0), 0u);
    // A number beyond the double range anywhere in the answer, at any status.
    const std::string overflow = "응답 파싱 실패: error decoding response body: number overflow parsing ";
    std::string good = good_answer(name);
    good.insert(good.size() - 1, R"(,"usageMetadata":{"totalTokenCount":1e400})");
    f.server.answer_with(http_answer(200, good));
    EXPECT_EQ(f.run(name, valid_args(name)), overflow + "'1e400'");
    f.server.answer_with(http_answer(429, R"({"error":{"code":-1e400,"message":"quota"}})"));
    EXPECT_EQ(f.run(name, valid_args(name)), overflow + "'-1e400'");
    const std::string digits = "1" + std::string(399, '0');
    f.server.answer_with(http_answer(503, R"({"error":{"message":"m","retry":)" + digits + "}}"));
    EXPECT_EQ(f.run(name, valid_args(name)), overflow + "'" + digits + "'");
  }
  Fixture f;
  Env env = f.env();
  testing::RefusingPort refusing;
  env.gateway_url = refusing.url();
  try {
    command("chat")(valid_args("chat"), env);
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("요청 실패: ", 0), 0u) << e.what();
  }
}

// Each row: a command, the model's answer text, and the outcome.
struct AnswerCase {
  std::string command;
  std::string answer;
  std::string expected;
};

TEST(ModelCommands, JsonAnswersAreCutAndReadStrictly) {
  const std::string two = "{\"related\":true,\"reason\":\"a\",\"nudge\":\"b\"}\n{\"related\":false}";
  const std::vector<AnswerCase> cases = {
      {"judge_activity", "판단: ```json\n{\"related\": false, \"reason\": \"r\", \"nudge\": \"n\"}\n``` 끝",
       R"(ok:{"related":false,"reason":"r","nudge":"n"})"},
      {"judge_activity", two, "판정 JSON 파싱 실패: trailing characters at line 2 column 1 / 원문: " + two},
      {"judge_activity", "앞 " + two + " 뒤",
       "판정 JSON 파싱 실패: trailing characters at line 2 column 1 / 원문: 앞 " + two + " 뒤"},
      {"judge_activity", R"({"related": "false", "reason": "r", "nudge": "n"})",
       "판정 JSON 파싱 실패: invalid type: string \"false\", expected a boolean at line 1 column 19 / 원문: "
       R"({"related": "false", "reason": "r", "nudge": "n"})"},
      {"judge_activity", R"({"related": true, "reason": "r"})",
       R"(판정 JSON 파싱 실패: missing field `nudge` at line 1 column 32 / 원문: {"related": true, "reason": "r"})"},
      {"judge_activity", "", "판정 JSON 파싱 실패: EOF while parsing a value at line 1 column 0 / 원문: "},
      {"judge_activity", "[true, \"r\", \"n\"]", R"(ok:{"related":true,"reason":"r","nudge":"n"})"},
      {"digest_activity", "{}",
       R"(ok:{"sessions":[],"currentFocus":"","status":"","escapeSignal":"","oneLiner":""})"},
      {"digest_activity",
       R"({"sessions":[{"label":"조사","category":"later","start":"09:00","end":"09:30"}],"status":"odd","extra":1})",
       R"(ok:{"sessions":[{"label":"조사","category":"later","start":"09:00","end":"09:30","apps":[]}],"currentFocus":"","status":"odd","escapeSignal":"","oneLiner":""})"},
      {"digest_activity", R"({"sessions":[{"label":"l","category":"main","start":"09:00"}]})",
       R"(다이제스트 JSON 파싱 실패: missing field `end` at line 1 column 60 / 원문: {"sessions":[{"label":"l","category":"main","start":"09:00"}]})"},
      {"small_talk", R"({"talk": ""})", R"(ok:{"talk":""})"},
      {"small_talk", R"({"talk": "  좋은 노래네요 "})", R"(ok:{"talk":"  좋은 노래네요 "})"},
      {"small_talk", R"({"talk": null})",
       R"(잡담 JSON 파싱 실패: invalid type: null, expected a string at line 1 column 13 / 원문: {"talk": null})"},
      {"small_talk", R"({"mood": "x"})",
       R"(잡담 JSON 파싱 실패: missing field `talk` at line 1 column 13 / 원문: {"mood": "x"})"},
      {"extract_tasks", R"({"tasks": ["1","2","3","4","5","6","7",""]})",
       R"(ok:{"tasks":["1","2","3","4","5","6","7",""]})"},
      {"extract_tasks", R"({"tasks": ["a", 1]})",
       R"(할 일 추출 JSON 파싱 실패: invalid type: integer `1`, expected a string at line 1 column 17 / 원문: {"tasks": ["a", 1]})"},
      // Numbers in fields the record does not have.
      {"small_talk", R"({"talk": "a", "score": 1e400})",
       R"(잡담 JSON 파싱 실패: number overflow parsing '1e400' at line 1 column 28 / 원문: {"talk": "a", "score": 1e400})"},
      {"judge_activity", R"({"related": true, "reason": "r", "nudge": "n", "p": -1e400})",
       R"(판정 JSON 파싱 실패: number overflow parsing '-1e400' at line 1 column 58 / 원문: {"related": true, "reason": "r", "nudge": "n", "p": -1e400})"},
      {"extract_tasks", R"({"tasks": [], "n": 1)" + std::string(399, '0') + "}",
       "할 일 추출 JSON 파싱 실패: number overflow parsing '1" + std::string(399, '0') +
           "' at line 1 column 419 / 원문: {\"tasks\": [], \"n\": 1" + std::string(399, '0') + "}"},
      {"small_talk", R"({"talk": "a", "score": 1e-400})", R"(ok:{"talk":"a"})"},
      {"digest_activity", R"({"count": 18446744073709551616})",
       R"(ok:{"sessions":[],"currentFocus":"","status":"","escapeSignal":"","oneLiner":""})"},
  };
  Fixture f;
  for (const auto& c : cases) {
    f.server.answer_with(http_answer(200, text_answer(c.answer)));
    EXPECT_EQ(f.run(c.command, valid_args(c.command)), c.expected) << c.answer;
  }
  // No candidates: the empty text fails at the end of input.
  f.server.answer_with(http_answer(200, R"({"candidates":[]})"));
  EXPECT_EQ(f.run("small_talk", valid_args("small_talk")),
            "잡담 JSON 파싱 실패: EOF while parsing a value at line 1 column 0 / 원문: ");
}

TEST(ModelCommands, TextAnswersComeBackUnchanged) {
  Fixture f;
  for (const std::string name : {"chat", "screen_coach"}) {
    f.server.answer_with(http_answer(200, text_answer("\n  답입니다 \n")));
    EXPECT_EQ(f.run(name, valid_args(name)), "ok:\"\\n  답입니다 \\n\"");
    f.server.answer_with(http_answer(200, "{}"));
    EXPECT_EQ(f.run(name, valid_args(name)), "ok:\"\"");
    f.server.answer_with(
        http_answer(200, R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f"}},{"text":"t"}]}}]})"));
    EXPECT_EQ(f.run(name, valid_args(name)), "ok:\"\"");
  }
}

TEST(ModelCommands, ChatActCollectsTextAndCallsOfTheFirstCandidate) {
  auto answer = [](const std::string& parts) {
    return R"({"candidates":[{"content":{"role":"model","parts":)" + parts + R"(}},{"content":{"parts":[{"text":"other"}]}}]})";
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {answer(R"([{"text":"  알겠어요."},{"functionCall":{"name":"add_task","args":{"text":"회의","due":"2026-12-18"}}},{"text":" 추가했어요.\n"}])"),
       R"({"text":"알겠어요. 추가했어요.","actions":[{"name":"add_task","args":{"due":"2026-12-18","text":"회의"}}]})"},
      {answer(R"([{"functionCall":{"name":"add_main_task","args":{"text":"IR"}}}])"),
       R"({"text":"","actions":[{"name":"add_main_task","args":{"text":"IR"}}]})"},
      {answer(R"([{"text":" \n\t\u3000"}])"), R"({"text":"","actions":[]})"},
      {answer(R"([{"functionCall":{"name":"complete_main_task"}}])"),
       R"({"text":"","actions":[{"name":"complete_main_task","args":null}]})"},
      {answer(R"([{"functionCall":{"name":5,"args":{}}},{"functionCall":{"args":{}}},{"functionCall":"add_task"}])"),
       R"({"text":"","actions":[]})"},
      {answer(R"([{"functionCall":{"name":"add_task","args":{"text":"a"}}},{"functionCall":{"name":"add_task","args":{"text":"b"}}}])"),
       R"({"text":"","actions":[{"name":"add_task","args":{"text":"a"}},{"name":"add_task","args":{"text":"b"}}]})"},
      {answer(R"([{"text":"둘 다","functionCall":{"name":"register_exception","args":[1,"x",null]}}])"),
       R"({"text":"둘 다","actions":[{"name":"register_exception","args":[1,"x",null]}]})"},
      {answer(R"([{"text":5},"x",{"thought":true}])"), R"({"text":"","actions":[]})"},
      {"{}", R"({"text":"","actions":[]})"},
      {R"({"candidates":[]})", R"({"text":"","actions":[]})"},
      {R"({"candidates":[{"content":{}}]})", R"({"text":"","actions":[]})"},
  };
  Fixture f;
  for (const auto& [body, expected] : cases) {
    f.server.answer_with(http_answer(200, body));
    EXPECT_EQ(f.run("chat_act", valid_args("chat_act")), "ok:" + expected) << body;
  }
}

TEST(ModelCommands, ScreenCoachCapturesOnlyAfterTheTokenAndPassesCaptureFailures) {
  Fixture f;
  f.capture_error = "모니터 캡처 실패: 테스트";
  EXPECT_EQ(f.run("screen_coach", valid_args("screen_coach")), "모니터 캡처 실패: 테스트");
  EXPECT_EQ(f.token_calls, 1);
  EXPECT_EQ(f.server.connections(), 0);
}

TEST(ModelCommands, SpeechSampleRateComesFromTheFirstRateParameter) {
  const std::vector<std::pair<json, std::string>> cases = {
      {"audio/L16;codec=pcm;rate=24000", "24000"},
      {"audio/L16;rate=16000;channels=1", "16000"},
      {"audio/L16;codec=pcm", "24000"},
      {nullptr, "24000"},  // no mimeType at all
      {"audio/L16;rate=", "24000"},
      {"audio/L16;rate=abc", "24000"},
      {"audio/L16;rate=4294967295", "4294967295"},
      {"audio/L16;rate=4294967296", "24000"},
      {"audio/L16;rate=99999999999", "24000"},
      {"audio/L16;rate=0", "0"},
      {"audio/L16;rate=8000;rate=16000", "8000"},
      {"audio/L16;rate=22050Hz", "22050"},
      {"audio/L16;rate=-16000", "24000"},
      {"audio/L16;samplerate=16000", "16000"},
      {12, "24000"},
  };
  Fixture f;
  for (const auto& [mime, rate] : cases) {
    json inline_data = {{"data", "AAEC"}};
    if (!mime.is_null()) inline_data["mimeType"] = mime;
    const json answer = {{"candidates", {{{"content", {{"parts", {{{"inlineData", inline_data}}}}}}}}}};
    f.server.answer_with(http_answer(200, answer.dump()));
    EXPECT_EQ(f.run("synthesize_speech", valid_args("synthesize_speech")),
              "ok:{\"data\":\"AAEC\",\"sampleRate\":" + rate + "}")
        << mime.dump();
  }
}

TEST(ModelCommands, SpeechWithoutAudioInTheFirstPartFails) {
  const std::vector<std::string> bodies = {
      R"({"candidates":[{"content":{"parts":[{"text":"말"},{"inlineData":{"data":"AAEC"}}]}}]})",
      R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":"","mimeType":"audio/L16;rate=24000"}}]}}]})",
      R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":5}}]}}]})",
      R"({"candidates":[{"content":{"parts":[{"inlineData":"AAEC"}]}}]})",
      R"({"candidates":[]})",
      R"({})",
  };
  Fixture f;
  for (const auto& body : bodies) {
    f.server.answer_with(http_answer(200, body));
    EXPECT_EQ(f.run("synthesize_speech", valid_args("synthesize_speech")), "TTS 응답에 오디오가 없습니다") << body;
  }
}

TEST(ModelCommands, RejectionTextsStayValidUtf8) {
  Fixture f;
  // Ill-formed bytes in the gateway's answer.
  f.server.answer_with(http_answer(200, "{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"\xea\xb0\"}]}}]}"));
  std::string text = f.run("chat", valid_args("chat"));
  EXPECT_EQ(text.rfind("응답 파싱 실패: ", 0), 0u);
  EXPECT_TRUE(utf8::is_valid(text));
  f.server.answer_with(http_answer(400, "\xff\xfe<html>"));
  text = f.run("judge_activity", valid_args("judge_activity"));
  EXPECT_EQ(text.rfind("응답 파싱 실패: ", 0), 0u);
  EXPECT_TRUE(utf8::is_valid(text));
  // A reader fault inside a multi-byte character.
  f.server.answer_with(http_answer(200, text_answer("{한}")));
  text = f.run("judge_activity", valid_args("judge_activity"));
  EXPECT_TRUE(utf8::is_valid(text));
  EXPECT_EQ(text.rfind("판정 JSON 파싱 실패: ", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - std::string(" / 원문: {한}").size()), " / 원문: {한}");
}

}  // namespace
}  // namespace pelto::assistant
