#include "live_stream.h"

#include <algorithm>

namespace pelto::backend {

void FrameHeads::feed(uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    if (zero_left_ > 0) {
      p[i++] = 0;
      --zero_left_;
      continue;
    }
    if (stopped_) return;
    if (payload_left_ > 0) {
      uint64_t take = std::min<uint64_t>(payload_left_, n - i);
      i += static_cast<std::size_t>(take);
      payload_left_ -= take;
      continue;
    }
    head_[head_len_++] = p[i];
    const uint8_t len7 = head_len_ >= 2 ? (head_[1] & 0x7f) : 0;
    if (head_len_ == 3 && len7 == 127 && (p[i] & 0x80)) {
      // The first byte of a 64-bit length, with its top bit set.
      stopped_ = true;
      zero_left_ = 8;
      continue;  // this byte is cleared too
    }
    ++i;
    if (head_len_ < 2) continue;
    const std::size_t need = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + ((head_[1] & 0x80) ? 4 : 0);
    if (head_len_ < need) continue;
    uint64_t length = len7;
    if (len7 == 126) length = (uint64_t{head_[2]} << 8) | head_[3];
    if (len7 == 127) {
      length = 0;
      for (int k = 2; k < 10; ++k) length = (length << 8) | head_[k];
    }
    head_len_ = 0;
    payload_left_ = length;
  }
}

void CloseAnswers::feed(uint8_t* p, std::size_t n) {
  static constexpr char kAnswerEnd[] = "\r\n\r\n";
  std::size_t i = 0;
  while (i < n) {
    if (answer_end_seen_ < 4) {
      const char c = static_cast<char>(p[i++]);
      answer_end_seen_ = c == kAnswerEnd[answer_end_seen_] ? answer_end_seen_ + 1 : c == '\r' ? 1 : 0;
      continue;
    }
    if (payload_left_ > 0) {
      // A close's code is its first two payload bytes.
      if (in_close_ && payload_left_ >= 2 && n - i >= 2 && ((p[i] << 8) | p[i + 1]) >= 5000) {
        p[i] = 1002 >> 8;
        p[i + 1] = 1002 & 0xff;
      }
      in_close_ = false;
      uint64_t take = std::min<uint64_t>(payload_left_, n - i);
      i += static_cast<std::size_t>(take);
      payload_left_ -= take;
      continue;
    }
    head_[head_len_++] = p[i++];
    if (head_len_ < 2) continue;
    const uint8_t len7 = head_[1] & 0x7f;
    const std::size_t need = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0);
    if (head_len_ < need) continue;
    uint64_t length = len7;
    if (len7 == 126) length = (uint64_t{head_[2]} << 8) | head_[3];
    if (len7 == 127) {
      length = 0;
      for (int k = 2; k < 10; ++k) length = (length << 8) | head_[k];
    }
    head_len_ = 0;
    payload_left_ = length;
    in_close_ = (head_[0] & 0x0f) == 8;
    if (in_close_) close_written_ = true;
  }
}

}  // namespace pelto::backend
