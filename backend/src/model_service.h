#pragma once
// Where the model service is, and connections to it: TCP, with TLS over it
// for an https:// (wss://) address, the server's certificate checked
// against the system's trusted ones and the host name.
#include "loop.h"  // first

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <optional>
#include <string>

namespace pelto::backend {

struct ModelService {
  bool tls = false;
  std::string host;  // as connected to (an IPv6 address without brackets)
  std::string port;
  std::string authority;  // for the Host header
  std::string base_path;  // without a trailing '/'
};

// The model service at `url` (http:// or https://), or nothing.
std::optional<ModelService> model_service(const std::string& url);

// Connects `stream` to the service; for TLS, makes the handshake too.
Task<boost::beast::error_code> connect_to(boost::beast::tcp_stream& stream, const ModelService& at);
Task<boost::beast::error_code> connect_to(boost::beast::ssl_stream<boost::beast::tcp_stream>& stream, const ModelService& at);

// The TLS settings for connections to the model service.
net::ssl::context& tls_client_context();

}  // namespace pelto::backend
