/*
 * Feeds parse_options argument lists with a fake environment and checks which alternative of the
 * returned variant comes back: Options on success, a string for bad input, HelpRequested for help.
 * The env helper replaces the process environment, so results don't depend on the machine running
 * the tests.
 */
#include <gtest/gtest.h>

#include <map>

#include "options.h"

using namespace pelto::backend;

namespace {

// The returned lambda owns the map, so the pointers it hands out last only as long as it does. The
// tests pass it as a temporary and read the options afterwards.
auto env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

TEST(Options, DefaultsListenOnLoopbackWithTheBuildKeyAndXdgDataFolder) {
  auto r = parse_options({}, env({{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}));
  auto* o = std::get_if<Options>(&r);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->host, "127.0.0.1");
  EXPECT_EQ(o->port, 54321);
  EXPECT_EQ(o->data_dir, "/x/pelto-backend");
  EXPECT_EQ(o->publishable_key, PELTO_DEFAULT_PUBLISHABLE_KEY);
  EXPECT_FALSE(o->confirm_email);
  EXPECT_FALSE(o->test_control);
  EXPECT_TRUE(o->model_key.empty());
  EXPECT_EQ(o->read_timeout, 30);
  EXPECT_EQ(o->model_timeout, 300);
  EXPECT_EQ(o->allowed_origins, std::vector<std::string>{"app://localhost"});
}

TEST(Options, ReadsEverySetting) {
  // HOME is not set here, which works because --data-dir names the folder. Port 0 is a valid
  // value, while the upstream's final slash and the key's newline must be gone from the result.
  auto r = parse_options({"--host", "::1", "--port", "0", "--data-dir", "/d", "--publishable-key", "k",
                          "--confirm-email", "--upstream", "http://127.0.0.1:9/", "--test-control",
                          "--access-token-ttl", "5", "--max-body-mb", "2", "--read-timeout", "7", "--model-timeout", "9",
                          "--allow-origin", "http://a"},
                         env({{"PELTO_MODEL_KEY", "secret-key\n"}}));
  auto* o = std::get_if<Options>(&r);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->host, "::1");
  EXPECT_EQ(o->port, 0);
  EXPECT_EQ(o->data_dir, "/d");
  EXPECT_EQ(o->publishable_key, "k");
  EXPECT_TRUE(o->confirm_email);
  EXPECT_EQ(o->upstream, "http://127.0.0.1:9");
  EXPECT_TRUE(o->test_control);
  EXPECT_EQ(o->access_token_ttl, 5);
  EXPECT_EQ(o->max_body_mb, 2);
  EXPECT_EQ(o->read_timeout, 7);
  EXPECT_EQ(o->model_timeout, 9);
  EXPECT_EQ(o->allowed_origins, (std::vector<std::string>{"app://localhost", "http://a", "http://localhost:1420",
                                                           "http://127.0.0.1:1420"}));
  EXPECT_EQ(o->model_key, "secret-key");
}

TEST(Options, RejectsBadInput) {
  const std::vector<std::vector<std::string>> bad = {
      {"--port"},          {"--port", "70000"},          {"--port", "12x"},
      {"--bogus"},         {"--upstream", "ftp://x"},    {"--access-token-ttl", "0"},
      {"--max-body-mb", "-1"}, {"--model-key-file", "/nonexistent/key"}, {"--publishable-key", ""},
      {"--read-timeout", "0"}, {"--model-timeout", "0"}, {"--model-timeout", "3601"},
  };
  for (const auto& args : bad) {
    // HOME is set so that a missing data folder can't be what causes the error.
    auto r = parse_options(args, env({{"HOME", "/h"}}));
    EXPECT_TRUE(std::holds_alternative<std::string>(r)) << args[0];
  }
  // Help has to win over the data folder check, since the same empty environment is an error
  // without --help.
  EXPECT_TRUE(std::holds_alternative<HelpRequested>(parse_options({"--help"}, env({}))));
  EXPECT_TRUE(std::holds_alternative<std::string>(parse_options({}, env({}))));  // no data folder
}

}  // namespace
