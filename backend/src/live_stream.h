#pragma once
// The stream a live socket runs on, laid over the connection taken from the
// HTTP server. It counts what passes: the frames that come in, so that a
// message split into many continuation frames is held to the message limit
// as a whole (the WebSocket library limits each frame only), and the bytes
// that go out, so that the socket knows how much of what it sent still
// waits in the library because the client does not read.
#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace pelto::backend {

// Follows the frames a client sends (RFC 6455 framing) and adds up the
// payload of the data message under way.
class FrameCounter {
 public:
  explicit FrameCounter(uint64_t message_limit) : limit_(message_limit) {}
  // Takes the next `n` bytes; gives how many of them come before the
  // header of a frame that takes its message past the limit (all `n` when
  // none does). Once over the limit it stays over.
  std::size_t feed(const uint8_t* p, std::size_t n);
  bool over() const { return over_; }

 private:
  uint64_t limit_;
  uint8_t header_[14] = {};
  std::size_t header_len_ = 0;
  uint64_t payload_left_ = 0;
  uint64_t message_ = 0;
  bool over_ = false;
};

struct LiveStreamState {
  explicit LiveStreamState(uint64_t message_limit) : frames(message_limit) {}
  FrameCounter frames;
  // Runs once, when a message passes the limit; the client's bytes after
  // that are read and dropped.
  std::function<void()> too_big;
  bool too_big_called = false;
  uint64_t written = 0;  // bytes gone out to the connection
};

// A stream over `base` that counts as above. The caller keeps `base` and
// closes it once the live socket has closed the returned stream (closing
// the returned stream leaves `base` open).
GIOStream* counted_live_stream(GIOStream* base, const std::shared_ptr<LiveStreamState>& state);

}  // namespace pelto::backend
