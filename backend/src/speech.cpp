#include "speech.h"

#include <gio/gio.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <algorithm>
#include <vector>

namespace pelto::backend {
namespace {

// Runs argv with `input` on stdin and returns stdout, or nothing on failure.
std::optional<std::string> run(const std::vector<const char*>& argv, const std::string& input) {
  GError* err = nullptr;
  std::vector<const char*> args = argv;
  args.push_back(nullptr);
  GSubprocess* p = g_subprocess_newv(
      args.data(),
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                    G_SUBPROCESS_FLAGS_STDERR_SILENCE),
      &err);
  if (!p) {
    g_clear_error(&err);
    return std::nullopt;
  }
  GBytes* in = g_bytes_new(input.data(), input.size());
  GBytes* out = nullptr;
  bool ok = g_subprocess_communicate(p, in, nullptr, &out, nullptr, &err) &&
            g_subprocess_get_if_exited(p) && g_subprocess_get_exit_status(p) == 0;
  g_bytes_unref(in);
  g_clear_error(&err);
  std::optional<std::string> result;
  if (ok && out) {
    gsize len = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(out, &len));
    result = std::string(data, len);
  }
  if (out) g_bytes_unref(out);
  g_object_unref(p);
  return result;
}

std::string cut_utf8(const std::string& s, std::size_t max_chars) {
  if (!g_utf8_validate(s.c_str(), static_cast<gssize>(s.size()), nullptr)) return {};
  if (static_cast<std::size_t>(g_utf8_strlen(s.c_str(), -1)) <= max_chars) return s;
  const char* cut = g_utf8_offset_to_pointer(s.c_str(), static_cast<glong>(max_chars));
  return std::string(s.c_str(), static_cast<std::size_t>(cut - s.c_str()));
}

}  // namespace

std::string tone_pcm(std::size_t text_chars) {
  double seconds = std::clamp(0.4 + 0.06 * static_cast<double>(text_chars), 0.5, 4.0);
  auto n = static_cast<std::size_t>(seconds * kSpeechRate);
  std::string pcm(n * 2, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / kSpeechRate;
    double env = std::min({1.0, t * 20.0, (seconds - t) * 20.0});
    double v = 0.2 * env * std::sin(2.0 * M_PI * 440.0 * t);
    auto s = static_cast<int16_t>(std::lround(v * 32767.0));
    pcm[2 * i] = static_cast<char>(s & 0xff);
    pcm[2 * i + 1] = static_cast<char>((s >> 8) & 0xff);
  }
  return pcm;
}

std::string synthesize_pcm(const std::string& text, const std::string& voice) {
  std::string spoken = cut_utf8(text, 1000);
  std::size_t chars = static_cast<std::size_t>(g_utf8_strlen(spoken.c_str(), -1));
  if (chars == 0) return std::string(kSpeechRate / 5 * 2, '\0');  // 0.2 s of silence
  gchar* espeak = g_find_program_in_path("espeak-ng");
  gchar* sox = g_find_program_in_path("sox");
  std::string pcm;
  if (espeak && sox) {
    // Each voice name gets its own pitch so different voices sound different.
    unsigned h = 0;
    for (unsigned char c : voice) h = h * 31 + c;
    std::string pitch = std::to_string(25 + h % 50);
    // The text goes on stdin, never on the command line.
    auto wav = run({espeak, "-v", "ko", "-s", "165", "-p", pitch.c_str(), "--stdout"}, spoken);
    if (wav && !wav->empty()) {
      auto raw = run({sox, "-q", "-t", "wav", "-", "-t", "raw", "-r", "24000", "-e", "signed-integer",
                      "-b", "16", "-c", "1", "-L", "-"},
                     *wav);
      if (raw && raw->size() >= 2) pcm = std::move(*raw);
    }
  }
  g_free(espeak);
  g_free(sox);
  if (pcm.empty()) pcm = tone_pcm(chars);
  if (pcm.size() % 2) pcm.pop_back();
  return pcm;
}

}  // namespace pelto::backend
