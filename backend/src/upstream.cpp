// Connections to the model service, and its generateContent calls.
#include "upstream.h"

#include <glib.h>

#include <chrono>
#include <limits>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>

#include "model_service.h"

namespace pelto::backend {

namespace http = boost::beast::http;
using tcp = net::ip::tcp;

std::optional<ModelService> model_service(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return std::nullopt;
  std::optional<ModelService> out;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  if (scheme && host && *host && (g_str_equal(scheme, "http") || g_str_equal(scheme, "https"))) {
    ModelService s;
    s.tls = g_str_equal(scheme, "https");
    s.host = host;
    // GLib gives -1 when the address names no port; the scheme then decides between 443 and 80.
    int port = g_uri_get_port(uri);
    s.port = std::to_string(port > 0 ? port : s.tls ? 443 : 80);
    // GLib returns an IPv6 host without its brackets. The resolver wants it that way, but the Host
    // header needs them back, or the colons would run into the port.
    std::string named = s.host.find(':') != std::string::npos ? "[" + s.host + "]" : s.host;
    s.authority = port > 0 ? named + ":" + s.port : named;
    s.base_path = g_uri_get_path(uri);
    while (!s.base_path.empty() && s.base_path.back() == '/') s.base_path.pop_back();
    out = std::move(s);
  }
  // The getters return strings owned by uri, so they are copied into s before this releases them.
  g_uri_unref(uri);
  return out;
}

Task<boost::beast::error_code> connect_to(boost::beast::tcp_stream& stream, const ModelService& at) {
  boost::beast::error_code ec;
  tcp::resolver resolver(co_await net::this_coro::executor);
  // redirect_error puts a failure into ec instead of throwing, so it can be returned to the caller
  // as a value.
  auto found = co_await resolver.async_resolve(at.host, at.port, net::redirect_error(net::use_awaitable, ec));
  if (ec) co_return ec;
  // Tries the resolved endpoints in turn until one accepts; ec reports a failure only when none
  // did.
  co_await stream.async_connect(found, net::redirect_error(net::use_awaitable, ec));
  co_return ec;
}

// The TLS form connects the TCP layer through the overload above, then shakes hands. Sharing the
// name lets post call connect_to without knowing which kind of stream it holds.
Task<boost::beast::error_code> connect_to(boost::beast::ssl_stream<boost::beast::tcp_stream>& stream, const ModelService& at) {
  if (auto ec = co_await connect_to(boost::beast::get_lowest_layer(stream), at)) co_return ec;
  // The name the server is asked for, and the one its certificate must carry.
  if (!SSL_set_tlsext_host_name(stream.native_handle(), at.host.c_str()))
    co_return boost::beast::error_code(static_cast<int>(::ERR_get_error()), net::error::get_ssl_category());
  // Verification is set up before the handshake because the certificate chain and the name are
  // checked during it; a mismatch comes back as its error.
  stream.set_verify_mode(net::ssl::verify_peer);
  stream.set_verify_callback(net::ssl::host_name_verification(at.host));
  boost::beast::error_code ec;
  co_await stream.async_handshake(net::ssl::stream_base::client, net::redirect_error(net::use_awaitable, ec));
  co_return ec;
}

// Built on the first call and shared by the TLS connections after that; the language runs the
// initializer once even when two threads arrive together. The context is never deleted, so a
// connection still open at exit does not meet a destroyed one.
net::ssl::context& tls_client_context() {
  static net::ssl::context* context = [] {
    auto* c = new net::ssl::context(net::ssl::context::tls_client);
    c->set_default_verify_paths();
    return c;
  }();
  return *context;
}

namespace {

// A transport failure leaves status 0 and fills error. An HTTP error such as 500 is a normal
// answer here, with its status and body passed on, so callers must look at both fields.
template <class Stream>
Task<UpstreamAnswer> post(Stream& stream, const ModelService& at, const Options& opts, const std::string& path,
                          const std::string& body) {
  UpstreamAnswer answer;
  // One deadline for every step (the name lookup aside, which the system's
  // resolver bounds).
  boost::beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(opts.model_timeout));
  // Beast reports an expired deadline as error::timeout from whichever step was under way, which
  // is how a time-out is told from other failures.
  const auto failed = [&answer](const boost::beast::error_code& ec) {
    answer.timed_out = ec == boost::beast::error::timeout;
    answer.error = ec.message();
  };
  if (auto ec = co_await connect_to(stream, at)) {
    failed(ec);
    co_return answer;
  }
  // The base path has lost its trailing slashes, so the one added here is the only separator and
  // path must come without a leading slash: /api and v1/x give /api/v1/x. The 11 stands for
  // HTTP/1.1.
  http::request<http::string_body> req{http::verb::post, at.base_path + "/" + path, 11};
  req.set(http::field::host, at.authority);
  req.set("x-goog-api-key", opts.model_key);
  req.set(http::field::content_type, "application/json");
  req.body() = body;
  // Derives Content-Length from the body, so it has to follow the assignment above.
  req.prepare_payload();
  boost::beast::error_code ec;
  co_await http::async_write(stream, req, net::redirect_error(net::use_awaitable, ec));
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.header_limit(64 * 1024);
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // a missing limit is not taken as none
  // Skipped after a failed write, so ec still holds the first error when it is tested below.
  if (!ec) co_await http::async_read(stream, buffer, parser, net::redirect_error(net::use_awaitable, ec));
  if (ec) {
    failed(ec);
    co_return answer;
  }
  auto& res = parser.get();
  answer.status = static_cast<int>(res.result_int());
  answer.content_type = std::string(res[http::field::content_type]);
  answer.body = std::move(res.body());
  co_return answer;
}

}  // namespace

// The parameters are references kept across suspensions, so the caller must keep the options, path
// and body alive until the task has finished. The address is parsed anew on each call, and each
// call opens its own connection.
Task<UpstreamAnswer> post_to_model_service(const Options& opts, const std::string& path, const std::string& body) {
  auto at = model_service(opts.upstream);
  if (!at) {
    UpstreamAnswer invalid;
    invalid.error = "the model service's address is not valid";
    co_return invalid;
  }
  auto executor = co_await net::this_coro::executor;
  if (!at->tls) {
    boost::beast::tcp_stream stream(executor);
    co_return co_await post(stream, *at, opts, path, body);
  }
  boost::beast::ssl_stream<boost::beast::tcp_stream> stream(executor, tls_client_context());
  co_return co_await post(stream, *at, opts, path, body);
}

}  // namespace pelto::backend
