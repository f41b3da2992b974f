#pragma once
// The stream a live socket runs on, laid over the client's connection.
// What the WebSocket layer writes (messages, its answers to pings, closes)
// is taken at once and held here until the connection takes it: the layer
// never waits on a client that does not read, and everything that waits
// for such a client is counted in one place. The frame heads the client
// sends are followed for what the layer lets by (FrameHeads).
#include "loop.h"  // first

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <functional>
#include <memory>
#include <vector>

namespace pelto::backend {

// Follows the frames a client sends (RFC 6455 framing). A 64-bit payload
// length must have its top bit clear (§5.2); the WebSocket layer does not
// check that and would take such a length for a message too big (1009).
// Such a length is handed on as a non-canonical one (all zero), which the
// layer fails as the protocol error it is (1002).
class FrameHeads {
 public:
  // Looks at the next `n` bytes, changing only such a length.
  void feed(uint8_t* p, std::size_t n);

 private:
  uint8_t head_[14] = {};
  std::size_t head_len_ = 0;
  uint64_t payload_left_ = 0;
  std::size_t zero_left_ = 0;  // bytes of a refused length still to clear
  bool stopped_ = false;       // the connection fails at the refused head
};

// Follows the frames the server sends (unmasked). The WebSocket layer
// takes close codes of 5000 and above for valid and answers a client's
// close with its own code; RFC 6455 (§7.4.2) gives such codes no meaning,
// so a close that came with one is a protocol error: its answer goes out
// as 1002. The server's own closes never carry such a code.
class CloseAnswers {
 public:
  // Looks at the next `n` bytes, changing only such a code. The frames
  // start after the handshake's answer; the layer writes a close whole,
  // in one write.
  void feed(uint8_t* p, std::size_t n);
  // Whether a close has been written (the server's own, or its answer to
  // the client's).
  bool close_written() const { return close_written_; }

 private:
  bool close_written_ = false;
  std::size_t answer_end_seen_ = 0;  // of the "\r\n\r\n" that ends the handshake's answer
  uint8_t head_[10] = {};
  std::size_t head_len_ = 0;
  uint64_t payload_left_ = 0;
  bool in_close_ = false;  // the payload being passed is a close's
};

class LiveStream {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;

  explicit LiveStream(boost::beast::tcp_stream&& connection) : st_(std::make_shared<State>(std::move(connection))) {}

  executor_type get_executor() noexcept { return st_->tcp.get_executor(); }
  boost::beast::tcp_stream& next_layer() noexcept { return st_->tcp; }
  const boost::beast::tcp_stream& next_layer() const noexcept { return st_->tcp; }

  // Bytes written to the stream that the connection has not taken yet.
  std::uint64_t unsent() const { return st_->unsent; }
  // Called after each write is taken in.
  void on_written(std::function<void()> fn) { st_->written = std::move(fn); }
  // Bytes the client sent right behind its handshake, read with it: the
  // first ones read.
  void set_read_ahead(std::string bytes) { st_->ahead = std::move(bytes); }

  // The read time-out: a client that takes nothing of what waits for it
  // for this long is dropped, and the connection ends at most this long
  // after a close is written, whatever the client does.
  void set_timeout(std::chrono::seconds t) { st_->timeout = t; }

  // Ends the connection, as the WebSocket layer does once a close is done.
  // What the other side still sends is read and dropped from now on (a
  // client blocked in a write of its own then gets to read); once
  // everything written so far has gone to it (or it has failed), the
  // sending side is ended, so that nothing it has not read yet (the close
  // among it) is cut by a reset; the connection closes once the other side
  // has ended its side too. All of it within the read time-out of the
  // close.
  template <class Handler>
  void async_end(boost::beast::role_type, Handler&& handler) {
    auto h = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
    auto left = std::make_shared<int>(2);  // the drain, and the flush
    auto finish = [st = st_, h, left] {
      if (--*left > 0) return;
      st->tcp.close();
      arm(st);
      std::move(*h)(boost::beast::error_code{});
    };
    start_close_deadline(st_);
    drain(st_, finish);
    st_->sent.push_back([st = st_, finish] {
      boost::beast::error_code ec;
      st->tcp.socket().shutdown(net::socket_base::shutdown_send, ec);
      finish();
    });
    flush(st_);
  }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return net::async_initiate<Handler, void(boost::beast::error_code, std::size_t)>(
        [st = st_](auto h, const Buffers& b) {
          auto ex = net::get_associated_executor(h, st->tcp.get_executor());
          auto got = [st, b, h = std::move(h)](boost::beast::error_code ec, std::size_t n) mutable {
            std::size_t left = n;
            for (auto it = net::buffer_sequence_begin(b); left > 0 && it != net::buffer_sequence_end(b); ++it) {
              net::mutable_buffer piece = *it;
              std::size_t take = std::min(left, piece.size());
              st->heads.feed(static_cast<uint8_t*>(piece.data()), take);
              left -= take;
            }
            std::move(h)(ec, n);
          };
          if (st->ahead.empty()) return st->tcp.async_read_some(b, net::bind_executor(ex, std::move(got)));
          std::size_t n = net::buffer_copy(b, net::buffer(st->ahead));
          st->ahead.erase(0, n);
          net::post(ex, [got = std::move(got), n]() mutable { got(boost::beast::error_code{}, n); });
        },
        handler, buffers);
  }

  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return net::async_initiate<Handler, void(boost::beast::error_code, std::size_t)>(
        [st = st_](auto h, const Buffers& b) {
          boost::beast::error_code ec = st->failed;
          std::size_t n = 0;
          if (!ec) {
            n = net::buffer_size(b);
            // Into the last piece, unless that one is being written.
            if (st->out.size() <= st->writing) st->out.emplace_back();
            std::string& piece = st->out.back();
            std::size_t at = piece.size();
            piece.resize(at + n);
            net::buffer_copy(net::buffer(piece.data() + at, n), b);
            st->closes.feed(reinterpret_cast<uint8_t*>(piece.data() + at), n);
            st->unsent += n;
            if (st->closes.close_written()) start_close_deadline(st);
            flush(st);
            if (st->written) st->written();
          }
          auto ex = net::get_associated_executor(h, st->tcp.get_executor());
          net::post(ex, [h = std::move(h), ec, n]() mutable { std::move(h)(ec, n); });
        },
        handler, buffers);
  }

 private:
  struct State {
    explicit State(boost::beast::tcp_stream&& s) : tcp(std::move(s)), guard(tcp.get_executor()) {}
    boost::beast::tcp_stream tcp;
    // Drops the client when a write takes nothing for the time-out, or the
    // close's time is up.
    net::steady_timer guard;
    std::chrono::steady_clock::time_point write_by = std::chrono::steady_clock::time_point::max();
    std::chrono::steady_clock::time_point close_by = std::chrono::steady_clock::time_point::max();
    // What waits for the connection, in pieces; the first `writing` of them
    // are being written (the first from `sent_of_first` on).
    std::deque<std::string> out;
    std::size_t writing = 0;
    std::size_t sent_of_first = 0;
    std::uint64_t unsent = 0;
    boost::beast::error_code failed;
    std::function<void()> written;
    std::vector<std::function<void()>> sent;
    std::chrono::seconds timeout{30};
    std::string ahead;
    char scrap[16 * 1024];
    FrameHeads heads;
    CloseAnswers closes;
  };

  // The end of the connection comes at most the time-out after the first
  // close written (or the start of its end).
  static void start_close_deadline(const std::shared_ptr<State>& st) {
    if (st->close_by != std::chrono::steady_clock::time_point::max()) return;
    st->close_by = std::chrono::steady_clock::now() + st->timeout;
    arm(st);
  }

  // Sets the guard to the nearer of the two deadlines (none once the
  // connection is closed).
  static void arm(const std::shared_ptr<State>& st) {
    auto at = std::min(st->writing ? st->write_by : std::chrono::steady_clock::time_point::max(), st->close_by);
    if (!st->tcp.socket().is_open()) at = std::chrono::steady_clock::time_point::max();
    if (at == st->guard.expiry()) return;
    st->guard.expires_at(at);
    if (at == std::chrono::steady_clock::time_point::max()) return;
    st->guard.async_wait([st](boost::beast::error_code ec) {
      if (ec || std::chrono::steady_clock::now() < st->guard.expiry()) return;
      // What is pending on the connection fails, the WebSocket layer's
      // read among it: the socket ends.
      st->tcp.close();
    });
  }

  static void drain(const std::shared_ptr<State>& st, std::function<void()> done) {
    st->tcp.async_read_some(net::buffer(st->scrap), [st, done](boost::beast::error_code ec, std::size_t) {
      if (ec) return done();
      drain(st, done);
    });
  }

  static void flush(const std::shared_ptr<State>& st) {
    if (st->writing) return;
    if (st->failed || st->out.empty()) {
      for (auto& fn : std::exchange(st->sent, {})) fn();
      return;
    }
    std::vector<net::const_buffer> pieces;
    st->writing = std::min<std::size_t>(st->out.size(), 16);
    st->write_by = std::chrono::steady_clock::now() + st->timeout;
    arm(st);
    for (std::size_t i = 0; i < st->writing; ++i) {
      std::size_t skip = i == 0 ? st->sent_of_first : 0;
      pieces.push_back(net::buffer(st->out[i].data() + skip, st->out[i].size() - skip));
    }
    st->tcp.async_write_some(pieces, [st](boost::beast::error_code ec, std::size_t n) {
      st->writing = 0;
      arm(st);
      if (ec) {
        st->failed = ec;
        st->out.clear();
        st->sent_of_first = 0;
        st->unsent = 0;
      } else {
        st->unsent -= n;
        while (n > 0) {
          std::size_t left = st->out.front().size() - st->sent_of_first;
          if (n < left) {
            st->sent_of_first += n;
            break;
          }
          n -= left;
          st->out.pop_front();
          st->sent_of_first = 0;
        }
      }
      flush(st);
    });
  }

  std::shared_ptr<State> st_;
};

// What the WebSocket layer calls to end the connection under a live socket.
template <class Handler>
void async_teardown(boost::beast::role_type role, LiveStream& stream, Handler&& handler) {
  stream.async_end(role, std::forward<Handler>(handler));
}

}  // namespace pelto::backend
