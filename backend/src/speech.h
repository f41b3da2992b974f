#pragma once
// Offline speech: 24 kHz, 16-bit little-endian mono PCM made with espeak-ng
// and sox, or a soft tone when either is missing or fails.
#include <string>

namespace pelto::backend {

inline constexpr int kSpeechRate = 24000;

// Blocking (runs two short subprocesses): call it off the main loop.
std::string synthesize_pcm(const std::string& text, const std::string& voice);

// A tone whose length grows with the text, for machines without espeak-ng.
std::string tone_pcm(std::size_t text_chars);

}  // namespace pelto::backend
