/*
 * Checks how pelto::read_page_message turns page text into JSON: unpaired surrogate escapes are
 * replaced, malformed text still throws, and nesting past 128 levels is refused with its own
 * exception.
 */
#include "shell/page_message.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(PageMessage, UnpairedSurrogatesBecomeReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("\ud83d")", fffd},
      {R"("\uD83D")", fffd},
      {R"("채팅 \ud83d")", "채팅 " + fffd},
      {R"("\ude00 끝")", fffd + " 끝"},
      {R"("\ud83d\ud83d\ude00")", fffd + "\xF0\x9F\x98\x80"},
      {R"("\ud83dx\ude00")", fffd + "x" + fffd},
      {R"("\ud83d\n")", fffd + "\n"},
      // Whole pairs and other escapes are read as before.
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\\ud83d")", "\\ud83d"},
      {R"("\\\ud83d")", "\\" + fffd},
      {R"("\u00e9\"\/")", "\xC3\xA9\"/"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(pelto::read_page_message(R"({"cmd":"chat","args":{"t":)" + text + "}}")["args"]["t"], want);
  }
}

TEST(PageMessage, TextThatIsNotJsonIsStillRefused) {
  for (const char* text : {"", "{", R"({"cmd":"x"} junk)", R"({"cmd":"\u12"})", R"({"cmd":"\ud83d)", "\\ud83d"})
    EXPECT_THROW(pelto::read_page_message(text), json::parse_error) << text;
}

// A message whose payload nests arrays and objects DEPTH levels deep in all
// (the message object itself is the first level).
std::string nested_message(int depth, bool objects) {
  std::string open, close;
  // The message object and args already make two levels, so depth - 2 wrappers are added: 3 gives
  // the payload [1], and 128 adds 126.
  for (int i = 2; i < depth; ++i) {
    open += objects ? R"({"a":)" : "[";
    close += objects ? "}" : "]";
  }
  return R"({"cmd":"plugin:event|emit","args":{"event":"e","payload":)" + open + "1" + close + "}}";
}

TEST(PageMessage, NestingIsBoundedWhereTheMessageIsRead) {
  struct Case {
    int depth;
    bool objects;
    bool accepted;
  };
  // 128 is the last accepted depth and 129 the first refused, for arrays and objects alike. 100000
  // levels must also end in the exception, not in an exhausted stack.
  const Case cases[] = {
      {2, false, true},       {3, false, true},        {128, false, true},  {128, true, true},
      {129, false, false},    {129, true, false},      {1000, false, false}, {100000, false, false},
      {100000, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + (c.objects ? " objects" : " arrays"));
    const std::string text = nested_message(c.depth, c.objects);
    if (c.accepted) {
      EXPECT_EQ(pelto::read_page_message(text)["cmd"], "plugin:event|emit");
    } else {
      // For the second check, substr(1) drops the opening brace so that a member with a lone
      // surrogate can be put in front without changing the depth.
      EXPECT_THROW(pelto::read_page_message(text), pelto::PageMessageTooDeep);
      // The same with an escape in it, which takes the repairing path.
      EXPECT_THROW(pelto::read_page_message(R"({"t":"\ud83d",)" + text.substr(1)), pelto::PageMessageTooDeep);
    }
  }
}

}  // namespace
