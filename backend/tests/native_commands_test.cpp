// The program's own eight model commands against the real pelto-backend
// (offline responder): every command succeeds and reads its answer.
#include <curl/curl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "assistant/commands.h"
#include "ipc/command_error.h"

namespace {

using nlohmann::json;

// libcurl may deliver a body in several pieces, hence the append. Returning anything but the full
// byte count would make it abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// POST with JSON; gives the status and the body.
std::pair<long, std::string> post_json(const std::string& url, const std::string& body,
                                       const std::vector<std::string>& headers) {
  CURL* c = curl_easy_init();
  std::string out;
  curl_slist* h = nullptr;
  h = curl_slist_append(h, "content-type: application/json");
  for (const auto& x : headers) h = curl_slist_append(h, x.c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
  // Also turns the request into a POST. libcurl keeps just the pointer, so body, like the header
  // list, must live until the transfer is over.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
  // Bypasses any proxy set in the environment, which could not reach a server on this machine's
  // loopback.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  // Stays 0 when the transfer itself fails, so a caller comparing with 200 notices that too.
  long status = 0;
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(h);
  curl_easy_cleanup(c);
  return {status, out};
}

// Starts one backend process for the whole suite and signs up one user; the tests share its
// address and access token through the static members. Each test therefore has to leave them as it
// found them.
class NativeCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_dir_ = new std::string(g_dir_make_tmp("pelto-native-XXXXXX", nullptr));
    GError* err = nullptr;
    // Port 0 lets the system pick a free port, so the real address has to be read from the
    // program's output below. The data folder is new, so the sign-up meets no earlier user.
    proc_ = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &err, PELTO_BACKEND_BIN, "--port", "0", "--data-dir",
                             data_dir_->c_str(), nullptr);
    ASSERT_NE(proc_, nullptr) << (err ? err->message : "");
    // Ready when the server names its address.
    GDataInputStream* in = g_data_input_stream_new(g_subprocess_get_stdout_pipe(proc_));
    url_ = new std::string();
    // Blocks until a line arrives. A null line means the output ended, for instance because the
    // process exited; url_ is then still empty and the assertion after the loop fails.
    while (char* line = g_data_input_stream_read_line_utf8(in, nullptr, nullptr, nullptr)) {
      std::cmatch m;
      bool found = std::regex_search(line, m, std::regex("listening on (http://\\S+)"));
      // The match points into line, so its text is copied before line is freed.
      if (found) *url_ = m[1].str();
      g_free(line);
      if (found) break;
    }
    g_object_unref(in);
    ASSERT_FALSE(url_->empty()) << "pelto-backend did not start";
    auto [status, body] = post_json(*url_ + "/auth/v1/signup",
                                    R"({"email":"native@example.com","password":"native-pass"})",
                                    {"apikey: " PELTO_PUBLISHABLE_KEY});
    ASSERT_EQ(status, 200) << body;
    // The sign-up answer already carries an access token, so no separate sign-in or confirmation
    // is needed here.
    token_ = new std::string(json::parse(body)["access_token"].get<std::string>());
  }

  static void TearDownTestSuite() {
    // Null when the process could not be started, as tear-down runs even after a failed set-up.
    if (proc_) {
      g_subprocess_send_signal(proc_, SIGTERM);
      // Waits for the exit, so the backend is no longer writing to the data folder when it is
      // removed.
      g_subprocess_wait(proc_, nullptr, nullptr);
      g_object_unref(proc_);
    }
    std::filesystem::remove_all(*data_dir_);
  }

  static pelto::assistant::Env env() {
    return {*url_ + "/functions/v1/gw", [] { return *token_; },
            [](const std::vector<std::uint64_t>& monitors) {
              // A 1x1 PNG per monitor.
              return std::vector<std::string>(
                  monitors.empty() ? 1 : monitors.size(),
                  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
            }};
  }

  // Looks the command up in the program's own table, so a renamed or removed command fails here.
  // The runtime_error for an unknown name is not a CommandError and passes through the handlers in
  // the tests.
  static nlohmann::ordered_json run(std::string_view name, const json& args) {
    for (const auto& [n, f] : pelto::assistant::model_commands())
      if (n == name) return f(args, env());
    throw std::runtime_error("no command " + std::string(name));
  }

  static GSubprocess* proc_;
  static std::string* data_dir_;
  static std::string* url_;
  static std::string* token_;
};

GSubprocess* NativeCommands::proc_ = nullptr;
std::string* NativeCommands::data_dir_ = nullptr;
std::string* NativeCommands::url_ = nullptr;
std::string* NativeCommands::token_ = nullptr;

TEST_F(NativeCommands, EveryCommandReadsItsOfflineAnswer) {
  // The last message asks for tomorrow's three o'clock team meeting to be added to the to-do list,
  // which chat_act must turn into exactly one add_task action.
  const json history = json::array({{{"role", "tovu"}, {"text", "안녕하세요"}},
                                     {{"role", "user"}, {"text", "내일 3시 팀 회의 할 일에 추가해줘"}}});
  // Each row pairs arguments with a check of its own, as the answers differ in shape. Expected
  // counts follow from the input: two numbered lines give two tasks, without the sentence before
  // them, and two timeline entries give two sessions.
  struct Case {
    const char* name;
    json args;
    std::function<void(const nlohmann::ordered_json&)> check;
  } cases[] = {
      {"chat",
       {{"mainTask", "사업계획서"}, {"activity", ""}, {"history", history}, {"userTitle", "대표님"}, {"tone", "mentor"}},
       [](const auto& r) { EXPECT_FALSE(r.template get<std::string>().empty()); }},
      {"chat_act",
       {{"mainTask", "사업계획서"}, {"activity", ""}, {"history", history}, {"userTitle", "대표님"}, {"tone", "coach"},
        {"today", "2026-12-17"}},
       [](const auto& r) {
         EXPECT_FALSE(r["text"].template get<std::string>().empty());
         // A failed ASSERT leaves just this lambda, which protects the access to the first action
         // below while the loop goes on to the next command.
         ASSERT_EQ(r["actions"].size(), 1u);
         EXPECT_EQ(r["actions"][0]["name"], "add_task");
       }},
      {"judge_activity",
       {{"mainTask", "사업계획서"}, {"timeline", "10:02:03 Firefox — YouTube\n10:01:00 Code — a.cpp"}, {"context", ""},
        {"userTitle", "대표님"}, {"tone", "buddy"}},
       [](const auto& r) { EXPECT_EQ(r["related"], false); }},
      {"digest_activity",
       {{"mainTask", "사업계획서"}, {"timeline", "09:00:00 Code — a.cpp\n09:10:00 Firefox — 검색"}},
       [](const auto& r) { EXPECT_EQ(r["sessions"].size(), 2u); }},
      {"small_talk",
       {{"activity", "Code — main.cpp"}, {"userTitle", "대표님"}, {"tone", "mentor"}, {"sensitivity", "보통"}},
       [](const auto& r) { EXPECT_EQ(r["talk"], ""); }},
      {"extract_tasks", {{"message", "이렇게 해보세요.\n1. 경쟁사 조사\n2. 초안 쓰기"}},
       [](const auto& r) { EXPECT_EQ(r["tasks"].size(), 2u); }},
      {"screen_coach", {{"monitors", json::array({0})}, {"mainTask", "사업계획서"}, {"userTitle", "대표님"}, {"tone", "mentor"}},
       [](const auto& r) { EXPECT_FALSE(r.template get<std::string>().empty()); }},
      {"synthesize_speech", {{"text", "안녕하세요"}, {"voice", "Kore"}},
       [](const auto& r) {
         EXPECT_EQ(r["sampleRate"], 24000);
         // Just a lower bound, because the length of the audio depends on the voice or tone that
         // produced it.
         EXPECT_GT(r["data"].template get<std::string>().size(), 1000u);
       }},
  };
  for (const auto& c : cases) {
    // Adds the command's name to failures raised inside check, which do not know which row they
    // belong to.
    SCOPED_TRACE(c.name);
    // Caught inside the loop, so one rejected command is reported and the remaining ones still
    // run.
    try {
      c.check(run(c.name, c.args));
    } catch (const pelto::CommandError& e) {
      ADD_FAILURE() << c.name << " rejected: " << e.what();
    }
  }
}

TEST_F(NativeCommands, ASignedOutTokenGivesTheUnauthorizedText) {
  // The suite shares this token, so the valid one is kept and put back at the end. The extra
  // character added below makes the signature part wrong, which the backend must refuse.
  std::string saved = *token_;
  *token_ = saved + "x";
  try {
    run("chat", {{"mainTask", ""}, {"activity", ""}, {"history", json::array()}, {"userTitle", ""}, {"tone", ""}});
    // Reached only when the command succeeded in spite of the altered token.
    ADD_FAILURE() << "no rejection";
  } catch (const pelto::CommandError& e) {
    // Looks for the status text anywhere in the message, so the wording around it is free to
    // change.
    EXPECT_NE(std::string(e.what()).find("401 Unauthorized"), std::string::npos) << e.what();
  }
  *token_ = saved;
}

}  // namespace
