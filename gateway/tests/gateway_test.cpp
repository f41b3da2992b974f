/*
 * Runs the gateway client against a FakeGateway on the local host and compares whole strings:
 * request head, body, answer text or rejection text. A test sets the fake's answer or handler
 * first, makes the call, and only then reads the recorded requests. In most tests exchange sends a
 * body and first_text takes the text out of what comes back, while outcome folds text and
 * CommandError into one comparable string. Body writing, answer reading and status phrases are
 * also tested directly, without a server.
 */
#include "gateway/gateway.h"

#include <gtest/gtest.h>

#include <future>

#include "gateway/tests/fake_gateway.h"
#include "gateway/utf8.h"
#include "ipc/command_error.h"

namespace pelto::gateway {
namespace {

using nlohmann::json;
using testing::FakeGateway;
using testing::http_answer;

// The text of a call's rejection, or "ok:" followed by the answer text.
template <class F>
std::string outcome(F&& call) {
  // The prefix keeps an answer apart from a rejection with the same words, and makes an empty
  // answer visible as "ok:". Only CommandError is caught, so an exception of another type escapes
  // and fails the test.
  try {
    return "ok:" + call();
  } catch (const CommandError& e) {
    return e.what();
  }
}

const std::string kHi = R"({"candidates":[{"content":{"parts":[{"text":"hi"}]}}]})";

// The texts mix what JSON must escape (quotes, backslash, control characters) with what goes out
// raw (slash, DEL, Korean). The empty model turn checks that an empty text is still written.
GenerateRequest sample_request() {
  GenerateRequest r;
  r.systemInstruction.parts = {{"시스템 \"s\" \\ /"}};
  r.contents = {{"user", {{"안녕\n\t\b\f\r\x01\x1f\x7f"}}}, {"model", {{""}}}};
  r.generationConfig = {500, std::string("application/json")};
  return r;
}

TEST(GatewayRequest, SendsExactlyTheThreeHeadersInOrderAndTheCompactBody) {
  FakeGateway server;
  server.answer_with(http_answer(200, R"({"candidates":[{"content":{"parts":[{"text":"hi"}]}}]})"));
  const std::string answer =
      gemini_generate(server.url(), "tok-123", "gemini-3.1-flash-lite", sample_request());
  EXPECT_EQ(answer, "hi");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string golden_body =
      "{\"systemInstruction\":{\"parts\":[{\"text\":\"시스템 \\\"s\\\" \\\\ /\"}]},"
      "\"contents\":[{\"role\":\"user\",\"parts\":[{\"text\":\"안녕\\n\\t\\b\\f\\r\\u0001\\u001f\x7f\"}]},"
      "{\"role\":\"model\",\"parts\":[{\"text\":\"\"}]}],"
      "\"generationConfig\":{\"maxOutputTokens\":500,\"responseMimeType\":\"application/json\"}}";
  EXPECT_EQ(requests[0].body, golden_body);
  // Comparing the whole head fixes the order and case of the headers and shows that no further one
  // is sent. Content-Length counts bytes, not characters: each Korean syllable adds three.
  EXPECT_EQ(requests[0].head, "POST /functions/v1/gw HTTP/1.1\r\n"
                              "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
                              "Accept: */*\r\n"
                              "authorization: Bearer tok-123\r\n"
                              "x-gemini-path: v1beta/models/gemini-3.1-flash-lite:generateContent\r\n"
                              "content-type: application/json\r\n"
                              "Content-Length: " + std::to_string(golden_body.size()) + "\r\n"
                              "\r\n");
}

TEST(GatewayRequest, LargeBodiesGoOutWithoutAskingToContinue) {
  FakeGateway server;
  server.answer_with(http_answer(200, kHi));
  // 3u << 20 is 3,145,728 letters, and the JSON around them adds 11 bytes. A client may announce a
  // body of this size with an Expect header and hold it back until the server replies, which would
  // delay the call.
  const std::string body = "{\"data\":\"" + std::string(3u << 20, 'A') + "\"}";
  EXPECT_EQ(first_text(exchange(server.url(), "t", "m", body)), "hi");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, body);
  // With a start position of 0, rfind can match only at the beginning of the line, so this is a
  // prefix test.
  for (const auto& line : requests[0].header_lines()) EXPECT_NE(line.rfind("Expect", 0), 0u) << line;
}

TEST(GatewayRequest, LeavesOutAnAbsentResponseType) {
  GenerateRequest r;
  r.systemInstruction.parts = {{"s"}};
  // An empty optional drops the key altogether instead of writing null. An empty contents list, by
  // contrast, is still written as [].
  r.generationConfig = {4096, std::nullopt};
  EXPECT_EQ(write_body(nlohmann::ordered_json(r)),
            R"({"systemInstruction":{"parts":[{"text":"s"}]},"contents":[],"generationConfig":{"maxOutputTokens":4096}})");
}

TEST(GatewayRequest, UntypedBodiesKeepKeysInByteOrder) {
  // The plain json type sorts its object keys, so "tools", set first here, comes out last.
  // ordered_json keeps insertion order, which is what the typed requests rely on.
  json body;
  body["tools"] = 1;
  body["contents"] = json::array();
  body["generationConfig"] = {{"speechConfig", 1}, {"responseModalities", 2}};
  EXPECT_EQ(write_body(body), R"({"contents":[],"generationConfig":{"responseModalities":2,"speechConfig":1},"tools":1})");
}

TEST(GatewayRequest, BodyWriterMatchesTheLibrarysCompactDump) {
  // dump() is the reference here and throws on ill-formed UTF-8, so each of these texts must be
  // well formed. The explicit length 4 keeps the leading NUL, which would otherwise end the
  // literal. The last text puts a three-byte character behind 70,000 letters to cover long
  // strings.
  const std::vector<std::string> texts = {
      "", "plain ascii /", "\"quoted\" \\ back", "\b\f\n\r\t", std::string("\0\x01\x1f\x7f", 4),
      "한국어 — 중점·", "\u2028\u2029\uFEFF", "\xf0\x9f\x98\x80", std::string(70000, 'Q') + "끝",
  };
  for (const auto& t : texts) {
    // Covers nesting, each kind of scalar but a fraction, and both empty containers, with the text
    // once as a member and once as a list element.
    const json value = {{"b", t}, {"a", {1, true, nullptr, -5, t}}, {"c", json::object()}, {"d", json::array()}};
    EXPECT_EQ(write_body(value), value.dump()) << t;
    // Here "z" must stay ahead of "a". 4294967295 is the largest unsigned 32-bit value and would
    // turn negative if written through a signed 32-bit type.
    const nlohmann::ordered_json ordered = {{"z", t}, {"a", 4294967295u}};
    EXPECT_EQ(write_body(ordered), ordered.dump()) << t;
  }
  // Ill-formed UTF-8 is replaced rather than ending the call.
  EXPECT_EQ(write_body(json{{"t", "a\xff" "b"}}), "{\"t\":\"a\uFFFD" "b\"}");
}

// Every row is one answer of the gateway and what the call makes of it.
struct AnswerCase {
  // Shown through SCOPED_TRACE when a row fails, since the rows share one assertion.
  const char* name;
  int status;
  std::string body;
  std::string expected;  // "ok:" + text, or the exact rejection text
};

// kHi with a token count of NUMBER.
std::string hi_with_count(const std::string& number) {
  // The number is spliced in as text so that its exact spelling reaches the client. A value such
  // as 1e400 could not be built as a double first.
  return R"({"candidates":[{"content":{"parts":[{"text":"hi"}]}}],"usageMetadata":{"totalTokenCount":)" + number +
         "}}";
}

// This is 10^399, a plain integer without an exponent, yet far above the largest double of about
// 1.8e308.
const std::string kFourHundredDigits = "1" + std::string(399, '0');

// The message repeats the number as it was spelled in the body, sign and digits included.
std::string overflow(const std::string& number) {
  return "응답 파싱 실패: error decoding response body: number overflow parsing '" + number + "'";
}

TEST(GatewayAnswer, EdgeTable) {
  // A success whose JSON lacks the expected shape gives an empty text, not a rejection. The body
  // is parsed before the status is judged, so 1e400 in a 429 body hides the quota message.
  // 18446744073709551616 is one more than an unsigned 64-bit integer holds and is read as a
  // double, so it passes.
  const std::vector<AnswerCase> cases = {
      {"200 with text", 200, kHi, "ok:hi"},
      {"299 is success", 299, kHi, "ok:hi"},
      {"300 is not", 300, R"({"error":{"message":"m"}})", "Gemini API 오류(300 Multiple Choices): m"},
      {"empty candidates", 200, R"({"candidates":[]})", "ok:"},
      {"empty object", 200, "{}", "ok:"},
      {"empty array", 200, "[]", "ok:"},
      {"two text parts: the first only", 200,
       R"({"candidates":[{"content":{"parts":[{"text":"one"},{"text":"two"}]}},{"content":{"parts":[{"text":"x"}]}}]})",
       "ok:one"},
      {"function call first", 200,
       R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f"}},{"text":"later"}]}}]})", "ok:"},
      {"candidate not an object", 200, R"({"candidates":["x"]})", "ok:"},
      {"content missing", 200, R"({"candidates":[{"finishReason":"SAFETY"}]})", "ok:"},
      {"parts not a list", 200, R"({"candidates":[{"content":{"parts":{"text":"x"}}}]})", "ok:"},
      {"text not a string", 200, R"({"candidates":[{"content":{"parts":[{"text":5}]}}]})", "ok:"},
      {"escapes decoded, nothing trimmed", 200,
       R"({"candidates":[{"content":{"parts":[{"text":" a\n\u00e9\"/ "}]}}]})", "ok: a\né\"/ "},
      {"400 with a message", 400, R"({"error":{"code":400,"message":"M"}})", "Gemini API 오류(400 Bad Request): M"},
      {"401", 401, R"({"error":{"message":"Unauthorized"}})", "Gemini API 오류(401 Unauthorized): Unauthorized"},
      {"429", 429, R"({"error":{"message":"quota"}})", "Gemini API 오류(429 Too Many Requests): quota"},
      {"502 with a string error", 502, R"({"error":"boom"})", "Gemini API 오류(502 Bad Gateway): 알 수 없는 오류"},
      {"502 without error", 502, R"({"other":1})", "Gemini API 오류(502 Bad Gateway): 알 수 없는 오류"},
      {"message not a string", 503, R"({"error":{"message":7}})",
       "Gemini API 오류(503 Service Unavailable): 알 수 없는 오류"},
      {"status without a phrase", 599, "{}", "Gemini API 오류(599 <unknown status code>): 알 수 없는 오류"},
      // Numbers: beyond the double range the answer cannot be read, wherever
      // the number stands and whatever the status.
      {"1e400", 200, hi_with_count("1e400"), overflow("1e400")},
      {"-1e400", 200, hi_with_count("-1e400"), overflow("-1e400")},
      {"400 digits", 200, hi_with_count(kFourHundredDigits), overflow(kFourHundredDigits)},
      {"1e400 in a 429 body", 429, R"({"error":{"code":1e400,"message":"quota"}})", overflow("1e400")},
      {"-1e400 in a 500 body", 500, R"({"error":{"message":"m","details":[-1e400]}})", overflow("-1e400")},
      {"1e-400 is zero", 200, hi_with_count("1e-400"), "ok:hi"},
      {"2^64 is a double", 200, hi_with_count("18446744073709551616"), "ok:hi"},
      {"2^64 in a 429 body", 429, R"({"error":{"code":18446744073709551616,"message":"quota"}})",
       "Gemini API 오류(429 Too Many Requests): quota"},
  };
  FakeGateway server;
  // One server serves all rows; each sets its own answer before its call, so the order of these
  // two steps matters.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.answer_with(http_answer(c.status, c.body));
    EXPECT_EQ(outcome([&] { return first_text(exchange(server.url(), "t", "m", "{}")); }), c.expected);
  }
}

TEST(GatewayAnswer, BodiesThatAreNotJsonFailToParseWhateverTheStatus) {
  // The expected field stays empty because only the prefix of the message is checked below. The
  // surrogate row is a raw string, so the six characters of the escape go over the wire and the
  // parser has to refuse them. The 200 nested lists are balanced and fail for their depth alone.
  const std::vector<AnswerCase> cases = {
      {"2xx prose", 200, "hello", ""},
      {"503 html", 503, "<html><body>503 Service Unavailable</body></html>", ""},
      {"empty 200", 200, "", ""},
      {"empty 500", 500, "", ""},
      {"401 text", 401, "Unauthorized", ""},
      {"json then more", 200, "{} {}", ""},
      {"invalid UTF-8", 200, "\xff\xfe{\"a\":\"\xc3(\"}", ""},
      {"invalid UTF-8 inside a string", 200, "{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"\xc3(\"}]}}]}", ""},
      {"lone surrogate", 200, R"({"candidates":[{"content":{"parts":[{"text":"\ud800"}]}}]})", ""},
      {"nested too deep", 200, std::string(200, '[') + std::string(200, ']'), ""},
  };
  FakeGateway server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.answer_with(http_answer(c.status, c.body, "text/html"));
    const std::string text = outcome([&] { return first_text(exchange(server.url(), "t", "m", "{}")); });
    EXPECT_EQ(text.rfind("응답 파싱 실패: ", 0), 0u) << text;
    // The status must not show up in the message. The 503 html row has the number in its body too,
    // so quoting the body would also fail here.
    EXPECT_EQ(text.find(std::to_string(c.status)), std::string::npos) << text;
    EXPECT_TRUE(utf8::is_valid(text));
    // dump() throws on ill-formed UTF-8, so this shows that a message about broken bytes can
    // itself be sent on as JSON.
    EXPECT_NO_THROW((void)json(text).dump());
  }
}

TEST(GatewayAnswer, StatusesOutside200To299AreErrorsAtEveryBoundary) {
  // 1xx cannot be a final status on the wire; the reading alone decides.
  const std::vector<std::pair<long, std::string>> cases = {
      {199, "Gemini API 오류(199 <unknown status code>): x"},
      {200, "ok"},
      {299, "ok"},
      {300, "Gemini API 오류(300 Multiple Choices): x"},
      {304, "Gemini API 오류(304 Not Modified): x"},
  };
  for (const auto& [status, expected] : cases) {
    std::string got;
    try {
      read_answer({status, R"({"error":{"message":"x"}})"}, kApiErrorLabel);
      got = "ok";
    } catch (const CommandError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, expected) << status;
  }
}

TEST(GatewayAnswer, SpeechUsesItsOwnErrorLabel) {
  // The inner catch checks the text and rethrows; EXPECT_THROW then proves that something was
  // thrown. With the inner check alone, a call that simply returned would pass unnoticed.
  EXPECT_THROW(
      {
        try {
          read_answer({400, R"({"error":{"message":"bad voice"}})"}, kTtsErrorLabel);
        } catch (const CommandError& e) {
          EXPECT_STREQ(e.what(), "Gemini TTS 오류(400 Bad Request): bad voice");
          throw;
        }
      },
      CommandError);
}

TEST(GatewayTransport, ConnectionFailuresAreRequestFailures) {
  testing::RefusingPort refusing;
  const std::string text = outcome([&] { return first_text(exchange(refusing.url(), "t", "m", "{}")); });
  EXPECT_EQ(text.rfind("요청 실패: ", 0), 0u) << text;
}

TEST(GatewayTransport, ARedirectThatCannotBeFollowedIsARequestFailure) {
  testing::RefusingPort refusing;
  FakeGateway server;
  // The first hop succeeds and the second is refused. If the 307 itself were taken as the answer,
  // its empty body would give the parse failure prefix instead.
  server.answer_with(http_answer(307, "", "text/plain", "Location: " + refusing.url() + "\r\n"));
  const std::string text = outcome([&] { return first_text(exchange(server.url(), "t", "m", "{}")); });
  EXPECT_EQ(text.rfind("요청 실패: ", 0), 0u) << text;
}

TEST(GatewayTransport, AnAnswerCutShortFailsToParse) {
  FakeGateway server;
  // The head promises 100 bytes but only 6 follow before the close. Since the status line and
  // headers did arrive, this counts as a bad answer and not as a failed request.
  server.answer_with("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"cand");
  const std::string text = outcome([&] { return first_text(exchange(server.url(), "t", "m", "{}")); });
  EXPECT_EQ(text.rfind("응답 파싱 실패: ", 0), 0u) << text;
}

TEST(GatewayTransport, FollowsRedirects) {
  FakeGateway server;
  // The handler tells the two hops apart by path; the space after the path makes it match in full.
  // A 307 requires the same method and body on the new address, so the second request must be a
  // POST with the body sent again.
  server.set_handler([](const testing::HttpRequest& r) {
    if (r.head.rfind("POST /functions/v1/gw ", 0) == 0)
      return http_answer(307, "", "text/plain", "Location: /moved\r\n");
    return http_answer(200, kHi);
  });
  EXPECT_EQ(outcome([&] { return first_text(exchange(server.url(), "t", "m", "{\"x\":1}")); }), "ok:hi");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].head.rfind("POST /moved ", 0), 0u);
  EXPECT_EQ(requests[1].body, "{\"x\":1}");
}

TEST(GatewayTransport, TokensThatCannotStandInAHeaderNeverReachTheWire) {
  // A CR or LF would end the header line early, and the rest would be read as a header of its own.
  // The length 7 keeps the NUL and what follows it in the token.
  const std::vector<std::string> tokens = {
      "abc\r\nx-evil: 1", "abc\nx-evil: 1", "abc\rdef", std::string("abc\0def", 7), "abc\x01", "abc\x7f", "\x1b[0m",
  };
  FakeGateway server;
  for (const auto& token : tokens) {
    EXPECT_EQ(outcome([&] { return first_text(exchange(server.url(), token, "m", "{}")); }),
              "요청 실패: invalid header value for authorization");
  }
  // Zero connections shows that the token is checked before the client connects, not merely before
  // it sends.
  EXPECT_EQ(server.connections(), 0);
  EXPECT_TRUE(server.requests().empty());
}

TEST(GatewayTransport, EveryCallHasItsOwnConnection) {
  FakeGateway server;
  server.answer_with(http_answer(200, kHi));  // keep-alive: a pooled client would come back on it
  EXPECT_EQ(outcome([&] { return first_text(exchange(server.url(), "t", "m", "{}")); }), "ok:hi");
  EXPECT_EQ(outcome([&] { return first_text(exchange(server.url(), "t", "m", "{}")); }), "ok:hi");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].connection, requests[1].connection);
}

TEST(GatewayTransport, TwoCallsAtOnceUseTwoConnectionsAndNeitherWaits) {
  FakeGateway server;
  // Nothing is answered until both requests are in: a call that waited for
  // the other would never be answered.
  std::atomic<bool> both_arrived{true};
  // Each answer carries its connection number as the text, so two different texts prove two
  // connections. A failed wait is kept in the flag because the test thread is blocked in get()
  // meanwhile.
  server.set_handler([&](const testing::HttpRequest& r) {
    if (!server.wait_for_requests(2)) both_arrived = false;
    return http_answer(200, R"({"candidates":[{"content":{"parts":[{"text":")" + std::to_string(r.connection) +
                                    R"("}]}}]})");
  });
  // The async policy is needed: a deferred task would start only at its get(), so the first call
  // would wait for a second one that had not begun.
  auto a = std::async(std::launch::async, [&] { return first_text(exchange(server.url(), "t", "m", "{}")); });
  auto b = std::async(std::launch::async, [&] { return first_text(exchange(server.url(), "t", "m", "{}")); });
  const std::string ra = a.get(), rb = b.get();
  EXPECT_TRUE(both_arrived);
  EXPECT_NE(ra, rb);
  EXPECT_EQ(server.connections(), 2);
}

TEST(GatewayStatus, ReasonPhrases) {
  // The number and its phrase are joined by one space. 299 has no standard phrase and gets the
  // placeholder.
  EXPECT_EQ(status_text(400), "400 Bad Request");
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_text(502), "502 Bad Gateway");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

}  // namespace
}  // namespace pelto::gateway
