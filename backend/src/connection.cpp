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
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>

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
  boost::beast::error_code ec;
  http::response_serializer<http::string_body> out(res);
  co_await http::async_write(stream, out, on_error(ec));
  log_request(ex);
  co_await end_connection(stream, seconds(app.opts.read_timeout));
}

// A request the HTTP layer cannot read.
Task<> refuse_unreadable(App& app, boost::beast::tcp_stream& stream, Exchange& ex) {
  ex.answer_headers.clear();
  respond_error(ex, 400, "the request could not be read");
  co_await answer(app, stream, ex);
}

// Whether `ec` says the request was not HTTP (rather than that the client
// went, or sent nothing in time).
bool is_unreadable(const boost::beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

Task<> serve_connection(App& app, tcp::socket socket) {
  boost::beast::tcp_stream stream(std::move(socket));
  const seconds timeout(app.opts.read_timeout);
  Exchange ex;
  boost::beast::error_code ec;
  if (auto peer = stream.socket().remote_endpoint(ec); !ec) ex.client = peer.address().to_string();

  // The head. A connection that sends nothing more of it for the read
  // time-out is closed.
  boost::beast::flat_buffer buffer;
  http::request_parser<http::empty_body> head;
  head.header_limit(kHeadLimit);
  head.body_limit(kNoLimit);  // bodies are limited below, by endpoint
  while (!ec && !head.is_header_done()) {
    stream.expires_after(timeout);
    co_await http::async_read_some(stream, buffer, head, on_error(ec));
  }
  stream.expires_never();
  auto& request = head.get();
  ex.method = std::string(request.method_string());
  std::string_view target(request.target().data(), request.target().size());
  ex.path = std::string(target.substr(0, target.find('?')));
  if (auto q = target.find('?'); q != target.npos) ex.query = std::string(target.substr(q + 1));
  if (ec) {
    if (is_unreadable(ec)) co_await refuse_unreadable(app, stream, ex);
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
    bool too_big = head.content_length() && *head.content_length() > limit;
    if (!head.is_done()) {
      if (lower(std::string(request[http::field::expect])) == "100-continue") {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        co_await net::async_write(stream, net::buffer(kContinue), on_error(ec));
      }
      http::request_parser<http::buffer_body> whole(std::move(head));
      whole.body_limit(kNoLimit);
      char piece[16 * 1024];
      while (!ec && !whole.is_done()) {
        whole.get().body().data = piece;
        whole.get().body().size = sizeof piece;
        stream.expires_after(timeout);
        co_await http::async_read_some(stream, buffer, whole, on_error(ec));
        if (ec == http::error::need_buffer) ec = {};
        const std::size_t got = sizeof piece - whole.get().body().size;
        if (too_big || ec) continue;
        if (ex.body.size() + got > limit) {
          too_big = true;
          std::string().swap(ex.body);
        } else {
          ex.body.append(piece, got);
        }
      }
      stream.expires_never();
      if (ec) {
        if (is_unreadable(ec)) co_await refuse_unreadable(app, stream, ex);
        co_return;
      }
    }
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
    net::co_spawn(l.acceptor.get_executor(), serve_connection(l.app, std::move(socket)), [&l](std::exception_ptr e) {
      --l.open;
      l.wake.cancel();
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        g_printerr("pelto-backend: internal error: %s\n", x.what());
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
