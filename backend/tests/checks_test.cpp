/*
 * Runs three input checks against tables of inputs and expected results: header name lists, model
 * paths and e-mail addresses. Each test walks its table in a loop with non-fatal expectations that
 * print the input, so one run shows all failing rows. Length limits are tested in pairs, the
 * longest accepted input and one character more.
 */
#include <gtest/gtest.h>

#include "checks.h"

using namespace pelto::backend;

namespace {

TEST(Checks, HeaderNameLists) {
  // Spaces around a comma are accepted, but a space within a name, a line break or an empty item
  // is not.
  const std::pair<std::string, bool> cases[] = {
      {"apikey,authorization,content-type,x-client-info,x-supabase-api-version", true},
      {"authorization, content-type ,x-gemini-path", true},
      {"x", true},
      {"", false},
      {"a,,b", false},
      {",a", false},
      {"a,", false},
      {"a b", false},
      {"a;b", false},
      {"a,\nb", false},
      {std::string(kMaxHeaderListBytes, 'a'), true},
      {std::string(kMaxHeaderListBytes + 1, 'a'), false},
  };
  // Cuts the printed input to 40 characters, as two of the rows are about kMaxHeaderListBytes
  // long.
  for (const auto& [list, ok] : cases) EXPECT_EQ(is_header_name_list(list), ok) << list.substr(0, 40);
}

TEST(Checks, ModelPaths) {
  // The expected value is the model name taken out of the path, not just a yes or no. The whole
  // path has to match, so a query after the method is refused, as is a name that contains a slash
  // or starts with a hyphen.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"v1beta/models/gemini-3.5-flash:generateContent", "gemini-3.5-flash"},
      {"v1beta/models/gemini-2.5-flash-preview-tts:generateContent", "gemini-2.5-flash-preview-tts"},
      {"v1beta/models/a_b.c:generateContent", "a_b.c"},
      {"v1beta/models/:generateContent", std::nullopt},
      {"v1beta/models/-x:generateContent", std::nullopt},
      {"v1beta/models/x/y:generateContent", std::nullopt},
      {"v1beta/models/x:streamGenerateContent", std::nullopt},
      {"v1/models/x:generateContent", std::nullopt},
      {"v1beta/models/x:generateContent?alt=sse", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, model] : cases) EXPECT_EQ(model_of_path(path), model) << path;
  // The long name must come back whole; a matcher that recurses for each character could run out
  // of stack here.
  EXPECT_EQ(model_of_path("v1beta/models/" + std::string(100000, 'm') + ":generateContent"), std::string(100000, 'm'));
}

TEST(Checks, Emails) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after the embedded NUL; without it the string would stop at "nul"
  // and fail for lacking an @. The last two rows sit on the length limit: 243 + 12 = 255 bytes
  // pass, 256 do not.
  const std::pair<std::string, bool> cases[] = {
      {"user@example.com", true},
      {"a.b+c@mail.example.co.kr", true},
      {"사용자@예시.한국", true},
      {"a@b..c", true},
      {"", false},
      {"user", false},
      {"@example.com", false},
      {"user@", false},
      {"user@example", false},
      {"user@.com", false},
      {"user@example.", false},
      {"a@b@example.com", false},
      {"us er@example.com", false},
      {"user@exam\tple.com", false},
      {"nul\0byte@example.com"s, false},
      {"bell\a@example.com", false},
      {"esc\x1b@example.com", false},
      {"del\x7f@example.com", false},
      {"next\u0085line@example.com", false},
      {"bad\xff@example.com", false},
      {std::string(243, 'a') + "@example.com", true},
      {std::string(244, 'a') + "@example.com", false},
  };
  for (const auto& [email, ok] : cases) EXPECT_EQ(valid_email(email), ok) << email;
}

}  // namespace
