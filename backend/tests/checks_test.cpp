#include <gtest/gtest.h>

#include "checks.h"

using namespace pelto::backend;

namespace {

TEST(Checks, HeaderNameLists) {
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
  for (const auto& [list, ok] : cases) EXPECT_EQ(is_header_name_list(list), ok) << list.substr(0, 40);
}

TEST(Checks, ModelPaths) {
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
  EXPECT_EQ(model_of_path("v1beta/models/" + std::string(100000, 'm') + ":generateContent"), std::string(100000, 'm'));
}

}  // namespace
