// Times one screen-help request carrying two 4K-sized captures against a
// loopback gateway: building the body, sending it and reading the answer.
//
//   screen_coach_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "assistant/commands.h"
#include "gateway/tests/fake_gateway.h"

int main(int argc, char** argv) {
  using clock = std::chrono::steady_clock;
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

  // A 3840x2160 PNG of a busy screen at fast compression is a few MB; its
  // Base64 text is a third larger. Random Base64 stands in for it.
  constexpr std::size_t kCaptureChars = 8u << 20;
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 random(42);
  std::vector<std::string> captures(2, std::string(kCaptureChars, 'A'));
  for (auto& c : captures)
    for (auto& ch : c) ch = kAlphabet[random() & 63];

  pelto::testing::FakeGateway server;
  server.answer_with(pelto::testing::http_answer(
      200, R"({"candidates":[{"content":{"parts":[{"text":"화면을 보니 빌드 오류에서 막히신 것 같아요."}]}}]})"));

  pelto::assistant::Env env{server.url(), [] { return std::string("bench-token"); },
                            [&](const std::vector<std::uint64_t>&) { return captures; }};
  const nlohmann::json args = {{"monitors", {0, 1}}, {"mainTask", "IR 자료"}, {"userTitle", "대표님"}, {"tone", "coach"}};
  pelto::assistant::ModelCommand screen_coach = nullptr;
  for (const auto& [name, fn] : pelto::assistant::model_commands())
    if (name == "screen_coach") screen_coach = fn;

  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = clock::now();
    const auto answer = screen_coach(args, env);
    ms.push_back(std::chrono::duration<double, std::milli>(clock::now() - start).count());
    if (answer.get<std::string>().empty()) return 1;
  }
  const auto requests = server.requests();
  std::sort(ms.begin(), ms.end());
  std::printf("screen_coach, 2 captures of %.1f MB Base64 each, body %.1f MB, %d runs\n",
              kCaptureChars / 1048576.0, requests.back().body.size() / 1048576.0, runs);
  std::printf("  min %.1f ms, median %.1f ms, max %.1f ms\n", ms.front(), ms[ms.size() / 2], ms.back());
  return 0;
}
