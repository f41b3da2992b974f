#include "live_stream.h"

#include <algorithm>

namespace pelto::backend {
namespace {

// A frame head's size, from its first two bytes (RFC 6455 §5.2): the
// extended length and the mask key follow them when there are any.
std::size_t head_size(const uint8_t* head) {
  const uint8_t len7 = head[1] & 0x7f;
  return 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + ((head[1] & 0x80) ? 4 : 0);
}

// The payload length a whole frame head gives.
uint64_t payload_length(const uint8_t* head) {
  const uint8_t len7 = head[1] & 0x7f;
  if (len7 == 126) return (uint64_t{head[2]} << 8) | head[3];
  if (len7 != 127) return len7;
  uint64_t length = 0;
  for (int k = 2; k < 10; ++k) length = (length << 8) | head[k];
  return length;
}

}  // namespace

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
    if (head_len_ < head_size(head_)) continue;
    head_len_ = 0;
    payload_left_ = payload_length(head_);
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
    if (head_len_ < head_size(head_)) continue;
    head_len_ = 0;
    payload_left_ = payload_length(head_);
    in_close_ = (head_[0] & 0x0f) == 8;
    if (in_close_) close_written_ = true;
  }
}

}  // namespace pelto::backend
