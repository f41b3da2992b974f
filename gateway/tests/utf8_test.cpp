/*
 * Checks white space trimming and UTF-8 repair on pairs of input and expected output. Ill-formed
 * bytes pass through trimming unchanged, whereas make_valid replaces them.
 */
#include "gateway/utf8.h"

#include <gtest/gtest.h>

namespace pelto::utf8 {
namespace {

TEST(Utf8, TrimsEveryUnicodeWhiteSpaceAtBothEndsOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\n\r\v\f", ""},
      {"\u3000 \u00a0\u2003x y\u2028\u0085", "x y"},
      {" 가 나 ", "가 나"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero width space is no White_Space
      {"\x1c" "x", "\x1c" "x"},            // neither is the file separator
      {"x\xff ", "x\xff"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_white_space(in), out) << in;
}

TEST(Utf8, ReplacesIllFormedSequences) {
  // ED cannot be followed by A0, so each of those three bytes is replaced separately. EA B0 is a
  // proper beginning and becomes a single replacement character.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"가나", "가나"},
      {"a\xff" "b", "a\uFFFD" "b"},
      {"\xc3(", "\uFFFD("},
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"\xea\xb0", "\uFFFD"},                  // cut short
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(make_valid(in), out);
    EXPECT_TRUE(is_valid(make_valid(in)));
  }
  // C0 AF is an overlong form of '/'.
  EXPECT_FALSE(is_valid("\xc0\xaf"));
}

}  // namespace
}  // namespace pelto::utf8
