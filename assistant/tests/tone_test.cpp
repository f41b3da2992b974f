/*
 * Pins the text contract of tone.h: which settings select which line, and that the lines keep
 * their exact size.
 */
#include "assistant/tone.h"

#include <gtest/gtest.h>

namespace pelto::assistant {
namespace {

TEST(ToneLine, OnlyTheExactWordsCoachAndBuddyPickTheirLines) {
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {"coach", kCoachLine},   {"buddy", kBuddyLine},   {"mentor", kMentorLine}, {"", kMentorLine},
      {"Coach", kMentorLine},  {"COACH", kMentorLine},  {" coach", kMentorLine}, {"coach ", kMentorLine},
      {"buddy\n", kMentorLine}, {"Buddy", kMentorLine}, {"friend", kMentorLine}, {std::string("coach\0", 6), kMentorLine},
  };
  for (const auto& [tone, line] : cases) EXPECT_EQ(tone_line(tone), line) << tone;
}

TEST(ToneLine, LinesAreSingleLinesOfTheirOwnLength) {
  // Sizes are UTF-8 bytes, not characters: the coach line has 33 Hangul syllables of 3 bytes each
  // and 13 ASCII characters, so 99 + 13 = 112.
  EXPECT_EQ(kCoachLine.size(), 112u);
  EXPECT_EQ(kBuddyLine.size(), 95u);
  EXPECT_EQ(kMentorLine.size(), 84u);
  for (auto line : {kCoachLine, kBuddyLine, kMentorLine}) EXPECT_EQ(line.find('\n'), std::string_view::npos);
}

}  // namespace
}  // namespace pelto::assistant
