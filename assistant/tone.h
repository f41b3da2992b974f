#pragma once
// The tone line: one Korean instruction line on how the assistant sounds,
// picked by the user's tone setting. "coach" and "buddy" (exact bytes, exact
// length) pick their own lines; every other value picks the mentor line.
#include <string_view>

namespace pelto::assistant {

inline constexpr std::string_view kCoachLine =
    "말투: 직설적이고 단호한 코치처럼, 군더더기 없이 핵심만 짚되 응원은 잃지 마세요.";
inline constexpr std::string_view kBuddyLine = "말투: 위트있고 친근한 친구처럼, 가볍게 유머를 섞어 편하게 말하세요.";
inline constexpr std::string_view kMentorLine = "말투: 다정하고 따뜻한 멘토처럼, 부드럽게 격려하며 말하세요.";

constexpr std::string_view tone_line(std::string_view tone) {
  if (tone == "coach") return kCoachLine;
  if (tone == "buddy") return kBuddyLine;
  return kMentorLine;
}

}  // namespace pelto::assistant
