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

}  // namespace
