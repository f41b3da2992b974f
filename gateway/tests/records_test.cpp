/*
 * Checks how model text becomes typed records and how records become JSON again. extract_json
 * first narrows free text to its braces; a strict reader then returns a record or throws ReadError
 * with a message and position. The tables pair each reader with the matching writer, so one row
 * covers both directions. read_chat_turn differs in that it takes a parsed JSON value and throws
 * args::TypeMismatch without a position.
 */
#include "gateway/records.h"

#include <gtest/gtest.h>

#include <functional>

#include "ipc/args.h"

namespace pelto::records {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(ExtractJson, CutsFromTheFirstOpeningToTheLastClosingBrace) {
  // The cut needs a '{' before the last '}'; otherwise the text comes back unchanged, as with "}
  // then {". Braces are not paired and strings are not looked into, so the result need not be
  // valid JSON: two objects in a row stay together, and the strict reader then refuses them as
  // trailing characters.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"no braces at all", "no braces at all"},
      {"} then {", "} then {"},
      {"only { opening", "only { opening"},
      {"only } closing", "only } closing"},
      {"```json\n{\"talk\": \"a\"}\n```", "{\"talk\": \"a\"}"},
      {"앞의 말 {\"a\": 1} 뒤의 말", "{\"a\": 1}"},
      {"{\"a\": 1} 그리고 } 하나 더", "{\"a\": 1} 그리고 }"},
      {"{\"a\": 1}\n{\"b\": 2}", "{\"a\": 1}\n{\"b\": 2}"},
      {"  {\"s\": \"}\"} ", "{\"s\": \"}\"}"},
      {"[true, \"r\", \"n\"]", "[true, \"r\", \"n\"]"},
  };
  for (const auto& [text, cut] : cases) EXPECT_EQ(extract_json(text), cut) << text;
}

// Each row reads one text with one reader: "ok:" and the record as written
// back, or the reader's exact message.
struct ReadCase {
  // Holds the input as the reader gets it; extract_json is not applied, so surrounding prose or a
  // second object must be refused by the reader itself.
  std::string text;
  std::function<ordered_json(std::string_view)> read;
  std::string expected;
};

// The readers return different record types. Turning each result into ordered_json gives them one
// signature, so that they fit in the same table. The reader is captured by value and stays usable
// after this function returns.
template <class F>
std::function<ordered_json(std::string_view)> as_json(F f) {
  return [f](std::string_view t) { return ordered_json(f(t)); };
}

const auto judgement = as_json(read_judgement);
const auto digest = as_json(read_digest);
const auto small_talk = as_json(read_small_talk);
const auto tasks = as_json(read_extracted_tasks);

// Records may be objects or positional arrays. Unknown keys are skipped, even when repeated, but
// their values must still be valid JSON with numbers in range; a repeated known key is refused.
// Null never stands in for a missing field in these rows. Digest fields all have defaults, so {}
// is a full digest, whereas a session needs its first four fields and only apps may be left out,
// in either form: four elements pass and three give "invalid length 3".
TEST(StrictReader, Table) {
  // Lines and columns count from 1, and a newline restarts the column. A wrong value is reported
  // at its last character: in {"related": "false" the string fills columns 13 to 19, hence column
  // 19. A missing field or a short array is reported at the closing bracket, and a long array at
  // the end of its first extra element. A duplicate is reported at the end of the second key,
  // before its value is read. Empty input gives column 0.
  const std::vector<ReadCase> cases = {
      // Judgement
      {R"({"related": true, "reason": "r", "nudge": "n"})", judgement, R"(ok:{"related":true,"reason":"r","nudge":"n"})"},
      {R"({"nudge": "n", "reason": "r", "related": false})", judgement,
       R"(ok:{"related":false,"reason":"r","nudge":"n"})"},
      {R"({"related": "false", "reason": "r", "nudge": "n"})", judgement,
       R"(invalid type: string "false", expected a boolean at line 1 column 19)"},
      {R"({"related": true, "reason": "r"})", judgement, "missing field `nudge` at line 1 column 32"},
      {R"([true, "r", "n"])", judgement, R"(ok:{"related":true,"reason":"r","nudge":"n"})"},
      {R"([true, "r"])", judgement, "invalid length 2, expected struct Judgement with 3 elements at line 1 column 11"},
      {R"([true, "r", "n", "x"])", judgement,
       "too many elements, expected struct Judgement with 3 elements at line 1 column 20"},
      {"\n\t {\"related\":true,\"reason\":\"r\",\"nudge\":\"n\"} \r\n", judgement,
       R"(ok:{"related":true,"reason":"r","nudge":"n"})"},
      {"{\"related\":true,\"reason\":\"r\",\"nudge\":\"n\"} 그리고 }", judgement,
       "trailing characters at line 1 column 43"},
      {"{\"related\":true,\"reason\":\"r\",\"nudge\":\"n\"}\n{\"related\":false}", judgement,
       "trailing characters at line 2 column 1"},
      {"{\"related\": 1}", judgement, "invalid type: integer `1`, expected a boolean at line 1 column 13"},
      {"{\"related\": true,\n \"reason\": null}", judgement,
       "invalid type: null, expected a string at line 2 column 15"},
      {"\"just text\"", judgement, R"(invalid type: string "just text", expected struct Judgement at line 1 column 11)"},
      {"", judgement, "EOF while parsing a value at line 1 column 0"},
      {"{\"related\": true, \"reason\": \"r\"", judgement,
       "syntax error while parsing object - unexpected end of input; expected '}' at line 1 column 31"},
      // Numbers, in fields the record does not have
      {R"({"talk": "a", "n": 1e400})", small_talk, "number overflow parsing '1e400' at line 1 column 24"},
      {R"({"talk": "a", "n": [-1e400]})", small_talk, "number overflow parsing '-1e400' at line 1 column 26"},
      {R"({"talk": "a", "n": 1)" + std::string(399, '0') + "}", small_talk,
       "number overflow parsing '1" + std::string(399, '0') + "' at line 1 column 419"},
      {R"({"talk": "a", "n": 1e-400})", small_talk, R"(ok:{"talk":"a"})"},
      {R"({"n": 18446744073709551616, "talk": "a"})", small_talk, R"(ok:{"talk":"a"})"},
      {R"({"related": 1e400, "reason": "r", "nudge": "n"})", judgement,
       "number overflow parsing '1e400' at line 1 column 17"},
      // SmallTalk
      {R"({"talk": "a", "talk": "b"})", small_talk, "duplicate field `talk` at line 1 column 20"},
      {R"({"talk": "a", "mood": {"talk": [1, null, {"x": true}]}})", small_talk, R"(ok:{"talk":"a"})"},
      {R"({"x": 1, "x": 2, "talk": "a"})", small_talk, R"(ok:{"talk":"a"})"},
      {R"({"talk": "a", "x": [1, }})", small_talk,
       "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal at line 1 column 24"},
      {R"({"talk": null})", small_talk, "invalid type: null, expected a string at line 1 column 13"},
      {R"({"talk": 3})", small_talk, "invalid type: integer `3`, expected a string at line 1 column 10"},
      {R"({})", small_talk, "missing field `talk` at line 1 column 2"},
      {R"([])", small_talk, "invalid length 0, expected struct SmallTalk with 1 element at line 1 column 2"},
      {R"({"talk": "  "})", small_talk, R"(ok:{"talk":"  "})"},
      // ExtractedTasks
      {R"({"tasks": []})", tasks, R"(ok:{"tasks":[]})"},
      {R"({"tasks": ["a", 1]})", tasks, "invalid type: integer `1`, expected a string at line 1 column 17"},
      {R"({"tasks": "a"})", tasks, R"(invalid type: string "a", expected a sequence at line 1 column 13)"},
      {R"({"other": []})", tasks, "missing field `tasks` at line 1 column 13"},
      {R"([["x", " ", ""]])", tasks, R"(ok:{"tasks":["x"," ",""]})"},
      // Digest
      {"{}", digest, R"(ok:{"sessions":[],"currentFocus":"","status":"","escapeSignal":"","oneLiner":""})"},
      {R"({"currentFocus": null})", digest, "invalid type: null, expected a string at line 1 column 21"},
      {R"({"status": "weird", "sessions": [{"label": "l", "category": "other", "start": "9시", "end": "x"}]})", digest,
       R"(ok:{"sessions":[{"label":"l","category":"other","start":"9시","end":"x","apps":[]}],"currentFocus":"","status":"weird","escapeSignal":"","oneLiner":""})"},
      {R"({"sessions": [{"label": "l", "category": "main", "start": "09:00"}]})", digest,
       "missing field `end` at line 1 column 66"},
      {R"({"sessions": [["l", "main", "09:00", "09:10", ["Code"]], ["m", "break", "10:00", "10:30"]], "oneLiner": "o"})",
       digest,
       R"(ok:{"sessions":[{"label":"l","category":"main","start":"09:00","end":"09:10","apps":["Code"]},{"label":"m","category":"break","start":"10:00","end":"10:30","apps":[]}],"currentFocus":"","status":"","escapeSignal":"","oneLiner":"o"})"},
      {R"({"sessions": [["l", "main", "09:00"]]})", digest,
       "invalid length 3, expected struct DigestSession with 5 elements at line 1 column 36"},
      {R"({"sessions": ["l"]})", digest,
       R"(invalid type: string "l", expected struct DigestSession at line 1 column 17)"},
      {R"({"sessions": [{"label": "l", "category": "c", "start": "s", "end": "e", "apps": ["a", null]}]})", digest,
       "invalid type: null, expected a string at line 1 column 90"},
      {R"([[], "focus"])", digest,
       R"(ok:{"sessions":[],"currentFocus":"focus","status":"","escapeSignal":"","oneLiner":""})"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      // Writing the record back puts the keys in declared order whatever the input order was, so
      // the row that starts with "nudge" still comes out with "related" first.
      got = "ok:" + c.read(c.text).dump();
    } catch (const ReadError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(StrictReader, MessagesStayValidUtf8) {
  try {
    // The syllable takes three bytes, and the parser already fails on its first one. A message
    // that quoted just the bytes read so far would hold a broken sequence, and dump() would throw
    // on it.
    read_small_talk("{한}");
    // Without this, a reader that accepted the text would let the test pass with no check made.
    FAIL();
  } catch (const ReadError& e) {
    EXPECT_NO_THROW((void)json(std::string(e.what())).dump());
  }
}

TEST(ChatTurnArgument, ReadsObjectsAndPositionalArraysAndNamesTheFault) {
  // The messages match those of the text readers but end without a line and column, since a parsed
  // value no longer has any. An unknown key such as "pinned" is dropped and does not come back in
  // the output. json::array marks the list rows explicitly, because the library reads a braced
  // list as an object when each element is a pair led by a string.
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"role", "tovu"}, {"text", "hi"}, {"pinned", true}}, R"(ok:{"role":"tovu","text":"hi"})"},
      {json::array({"user", "x"}), R"(ok:{"role":"user","text":"x"})"},
      {{{"role", "user"}}, "missing field `text`"},
      {{{"text", "t"}}, "missing field `role`"},
      {{{"role", 1}, {"text", "x"}}, "invalid type: integer `1`, expected a string"},
      {{{"role", "user"}, {"text", nullptr}}, "invalid type: null, expected a string"},
      {json::array({"user"}), "invalid length 1, expected struct ChatTurn with 2 elements"},
      {json::array({"user", "x", "y"}), "too many elements, expected struct ChatTurn with 2 elements"},
      {5, "invalid type: integer `5`, expected struct ChatTurn"},
      {"text", R"(invalid type: string "text", expected struct ChatTurn)"},
  };
  for (const auto& [value, expected] : cases) {
    std::string got;
    try {
      // Only TypeMismatch is turned into text; a ReadError from here would be a fault and fails
      // the test.
      got = "ok:" + ordered_json(read_chat_turn(value)).dump();
    } catch (const args::TypeMismatch& e) {
      got = e.what();
    }
    EXPECT_EQ(got, expected) << value.dump();
  }
}

TEST(Writers, EveryKeyInDeclaredOrder) {
  // Only sessions is filled in. The four untouched strings must still be written as "", so that
  // whoever reads the JSON finds each key present.
  Digest d;
  d.sessions.push_back({"l", "main", "09:00", "09:30", {"Code", "Chrome"}});
  EXPECT_EQ(ordered_json(d).dump(),
            R"({"sessions":[{"label":"l","category":"main","start":"09:00","end":"09:30","apps":["Code","Chrome"]}],"currentFocus":"","status":"","escapeSignal":"","oneLiner":""})");
  EXPECT_EQ(ordered_json(Judgement{false, "", ""}).dump(), R"({"related":false,"reason":"","nudge":""})");
  EXPECT_EQ(ordered_json(SmallTalk{}).dump(), R"({"talk":""})");
  EXPECT_EQ(ordered_json(ExtractedTasks{}).dump(), R"({"tasks":[]})");
  // The record's own keys keep their declared order, but args is a plain json value with sorted
  // keys, so "due" comes out before "text" although it was set second. Null args are written as
  // null and not left out.
  ChatActResult r{"답", {{"add_task", json{{"text", "회의"}, {"due", "2026-12-18"}}}, {"x", nullptr}}};
  EXPECT_EQ(ordered_json(r).dump(),
            R"({"text":"답","actions":[{"name":"add_task","args":{"due":"2026-12-18","text":"회의"}},{"name":"x","args":null}]})");
  EXPECT_EQ(ordered_json(ChatActResult{}).dump(), R"({"text":"","actions":[]})");
  EXPECT_EQ(ordered_json(SpeechAudio{"AAA=", 16000}).dump(), R"({"data":"AAA=","sampleRate":16000})");
  // The largest unsigned 32-bit value must survive; through a signed 32-bit integer it would be
  // written as -1.
  EXPECT_EQ(ordered_json(SpeechAudio{"", 4294967295u}).dump(), R"({"data":"","sampleRate":4294967295})");
}

}  // namespace
}  // namespace pelto::records
