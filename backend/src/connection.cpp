// The listening socket and each connection on it. A connection is one
// coroutine that owns its socket: whatever ends it (an answer sent, a
// client gone, a time-out, a refused request, a live socket closed), the
// socket is closed when the coroutine returns.
#include "connection.h"

#include <glib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>
#include <string_view>

#include "http.h"
#include "ipc/control_chars.h"
#include "live.h"

namespace pelto::backend {
namespace {

namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using std::chrono::seconds;

// A request head may be this long (header lists of many thousands of names
// included).
constexpr std::uint32_t kHeadLimit = 256 * 1024;
// A header's name or value may be this long: the most the HTTP layer's
// header store holds (it throws on a longer one).
constexpr std::size_t kFieldLimit = 65'533;
// The HTTP layer's own body limit, off (a missing one is not taken as none).
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();
// The log shows this much of a path.
constexpr std::size_t kLoggedPathBytes = 200;

struct Listener {
  App& app;
  tcp::acceptor acceptor;
  std::size_t open = 0;
  net::steady_timer wake;  // a wait for a descriptor to come free

  Listener(App& a, net::io_context& loop) : app(a), acceptor(loop), wake(loop) {}
};

// A request as it is read: the head into a message of the HTTP layer (which
// the WebSocket handshake takes), the body passed to `take_body` piece by
// piece, as it comes. A header whose name or value is longer than the
// layer's header store holds is refused before it is stored.
class RequestReader : public http::basic_parser<true> {
 public:
  std::function<void(std::string_view)> take_body;

  http::request<http::empty_body>& get() { return message_; }
  // Whether reading failed on a header too large to keep.
  bool field_too_large() const { return field_too_large_; }

 private:
  using string_view = boost::beast::string_view;

  void on_request_impl(http::verb method, string_view method_string, string_view target, int version,
                       boost::beast::error_code&) override {
    if (method != http::verb::unknown) message_.method(method);
    else message_.method_string(method_string);
    message_.target(target);
    message_.version(version);
  }
  void on_response_impl(int, string_view, int, boost::beast::error_code&) override {}
  void on_field_impl(http::field name, string_view name_string, string_view value,
                     boost::beast::error_code& ec) override {
    if (name_string.size() > kFieldLimit || value.size() > kFieldLimit) {
      field_too_large_ = true;
      ec = http::error::header_limit;
      return;
    }
    message_.insert(name, name_string, value);
  }
  void on_header_impl(boost::beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, boost::beast::error_code&) override {}
  std::size_t on_body_impl(string_view body, boost::beast::error_code&) override {
    if (take_body) take_body(std::string_view(body.data(), body.size()));
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, string_view, boost::beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, boost::beast::error_code& ec) override {
    return on_body_impl(body, ec);
  }
  void on_finish_impl(boost::beast::error_code&) override {}

  http::request<http::empty_body> message_;
  bool field_too_large_ = false;
};

auto on_error(boost::beast::error_code& ec) { return net::redirect_error(net::use_awaitable, ec); }

std::string http_date() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char out[64];
  std::strftime(out, sizeof out, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return out;
}

// Reads whatever the client still sends (the rest of a body not read, a
// request sent behind the answered one) and drops it, until the client
// ends its side or the read time-out has passed, so that the answer is not
// cut by a reset; then the connection closes.
Task<> end_connection(boost::beast::tcp_stream& stream, seconds timeout) {
  boost::beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.expires_after(timeout);
  char scrap[16 * 1024];
  while (!ec) co_await stream.async_read_some(net::buffer(scrap), on_error(ec));
}

// Sends the answer set on `ex` and ends the connection. Every answer ends
// its connection, and says so: a new connection per request costs nothing
// on this machine, and no connection is left waiting for a client that
// may never send again.
Task<> answer(App& app, boost::beast::tcp_stream& stream, Exchange& ex) {
  http::response<http::string_body> res;
  res.version(11);
  res.result(static_cast<unsigned>(ex.status));
  res.set(http::field::server, "pelto-backend");
  res.set(http::field::date, http_date());
  for (auto& [name, value] : ex.answer_headers) res.insert(name, value);
  res.set(http::field::connection, "close");
  if (ex.status != 204 && ex.status >= 200) {
    res.content_length(ex.answer_body.size());
    if (ex.method != "HEAD") res.body() = std::move(ex.answer_body);
  }
  // A client that takes nothing of the answer for the read time-out is
  // dropped; one that keeps taking it gets all of it.
  boost::beast::error_code ec;
  http::response_serializer<http::string_body> out(res);
  while (!ec && !out.is_done()) {
    stream.expires_after(seconds(app.opts.read_timeout));
    co_await http::async_write_some(stream, out, on_error(ec));
  }
  log_request(ex);
  co_await end_connection(stream, seconds(app.opts.read_timeout));
}

// A request the HTTP layer cannot read (400), or whose head is too large to
// keep (431).
Task<> refuse_unreadable(App& app, boost::beast::tcp_stream& stream, Exchange& ex, bool too_large) {
  ex.answer_headers.clear();
  if (too_large) respond_error(ex, 431, "a request header is too large");
  else respond_error(ex, 400, "the request could not be read");
  co_await answer(app, stream, ex);
}

// Whether `ec` says the request was not HTTP (rather than that the client
// went, or sent nothing in time).
bool is_unreadable(const boost::beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// A connection's place, taken when it is accepted and given back however
// its coroutine ends (an exception that left the loop included: the
// coroutine is then destroyed without returning).
struct Place {
  Listener& l;
  explicit Place(Listener& listener) : l(listener) {}
  ~Place() {
    --l.open;
    l.wake.cancel();
  }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
};

Task<> serve_connection(Listener& l, tcp::socket socket) {
  Place place(l);
  App& app = l.app;
  boost::beast::tcp_stream stream(std::move(socket));
  const seconds timeout(app.opts.read_timeout);
  // The whole request, head and body, must come in within twice the read
  // time-out, and each part of it within the read time-out of the last.
  const auto deadline = std::chrono::steady_clock::now() + 2 * timeout;
  const auto arm = [&] { stream.expires_at(std::min(std::chrono::steady_clock::now() + timeout, deadline)); };
  Exchange ex;
  boost::beast::error_code ec;
  if (auto peer = stream.socket().remote_endpoint(ec); !ec) ex.client = peer.address().to_string();

  // The head.
  boost::beast::flat_buffer buffer;
  RequestReader reader;
  reader.header_limit(kHeadLimit);
  reader.body_limit(kNoLimit);  // bodies are limited below, by endpoint
  while (!ec && !reader.is_header_done()) {
    arm();
    co_await http::async_read_some(stream, buffer, reader, on_error(ec));
  }
  stream.expires_never();
  auto& request = reader.get();
  ex.method = std::string(request.method_string());
  std::string_view target(request.target().data(), request.target().size());
  ex.path = std::string(target.substr(0, target.find('?')));
  if (auto q = target.find('?'); q != target.npos) ex.query = std::string(target.substr(q + 1));
  if (ec) {
    const bool too_large = reader.field_too_large() || ec == http::error::header_limit;
    if (is_unreadable(ec)) co_await refuse_unreadable(app, stream, ex, too_large);
    co_return;
  }
  for (const auto& field : request) ex.headers.emplace_back(lower(std::string(field.name_string())), std::string(field.value()));

  on_head(app, ex);
  if (!ex.answered() && ex.path == kLivePath) {
    const std::string read_ahead = boost::beast::buffers_to_string(buffer.data());
    if (co_await serve_live(app, stream, read_ahead, request, ex)) co_return;
  } else if (!ex.answered()) {
    // The body, of which no more than the endpoint's limit is kept.
    const std::size_t limit = body_limit(app, ex);
    bool too_big = reader.content_length() && *reader.content_length() > limit;
    reader.take_body = [&](std::string_view piece) {
      if (too_big) return;
      if (ex.body.size() + piece.size() > limit) {
        too_big = true;
        std::string().swap(ex.body);
      } else {
        ex.body.append(piece);
      }
    };
    if (!reader.is_done()) {
      if (lower(std::string(request[http::field::expect])) == "100-continue") {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        arm();
        co_await net::async_write(stream, net::buffer(kContinue), on_error(ec));
      }
      while (!ec && !reader.is_done()) {
        arm();
        co_await http::async_read_some(stream, buffer, reader, on_error(ec));
      }
      stream.expires_never();
      if (ec) {
        if (is_unreadable(ec)) co_await refuse_unreadable(app, stream, ex, false);
        co_return;
      }
    }
    reader.take_body = nullptr;
    co_await on_request(app, ex, too_big);
  }
  if (!ex.answered()) respond_error(ex, 500, "internal error");
  co_await answer(app, stream, ex);
}

Task<> accept_connections(Listener& l) {
  for (;;) {
    boost::beast::error_code ec;
    tcp::socket socket = co_await l.acceptor.async_accept(on_error(ec));
    if (ec == net::error::operation_aborted) co_return;
    if (ec) {
      // Most likely out of descriptors: tried again once a connection ends
      // (or a second has passed); the clients meanwhile wait in the queue.
      l.wake.expires_after(seconds(1));
      co_await l.wake.async_wait(on_error(ec));
      continue;
    }
    if (l.open >= kMaxConnections) continue;  // closed at once
    ++l.open;
    // A fault while a connection is served ends that connection alone.
    net::co_spawn(l.acceptor.get_executor(), serve_connection(l, std::move(socket)), [](std::exception_ptr e) {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        g_printerr("pelto-backend: internal error: %s\n", x.what());
      } catch (...) {
        g_printerr("pelto-backend: internal error\n");
      }
    });
  }
}

}  // namespace

// Paths only: query strings can carry tokens and are never logged. The
// path is outside text: its control characters are escaped as in the
// program's own log, and a long one is cut.
void log_request(const Exchange& ex) {
  std::string path = ex.path;
  if (path.size() > kLoggedPathBytes) {
    std::size_t cut = kLoggedPathBytes;
    while (cut > 0 && (static_cast<unsigned char>(path[cut]) & 0xC0) == 0x80) --cut;
    path.resize(cut);
    path += "…";
  }
  gchar* valid = g_utf8_make_valid(path.c_str(), static_cast<gssize>(path.size()));
  std::string shown = pelto::escape_controls(valid);
  g_free(valid);
  // As it is, in UTF-8, like the program's own log (g_printerr would turn
  // it into the locale's character set, ASCII when none is set).
  std::string line = "pelto-backend: " + (ex.method.empty() ? std::string("-") : ex.method) + " " + shown + " " +
                     std::to_string(ex.status) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::variant<int, std::string> listen_and_serve(App& app, net::io_context& loop, const std::string& host, int port) {
  boost::beast::error_code ec;
  tcp::resolver resolver(loop);
  auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || found.empty()) return "cannot use --host " + host;
  auto* l = new Listener(app, loop);  // for as long as the server runs
  tcp::endpoint at = found.begin()->endpoint();
  l->acceptor.open(at.protocol(), ec);
  if (!ec) l->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) l->acceptor.bind(at, ec);
  // A full-size queue: a burst of clients connecting at once waits in it,
  // rather than being dropped and left to retry.
  if (!ec) l->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    delete l;
    return "cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message();
  }
  int bound = l->acceptor.local_endpoint().port();
  net::co_spawn(loop, accept_connections(*l), net::detached);
  return bound;
}

}  // namespace pelto::backend
