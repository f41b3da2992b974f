#pragma once
// The live-voice socket, taken over from the connection that asked for it.
#include "loop.h"  // first

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include "http.h"

namespace pelto::backend {

// Answers a request for the live socket. Refused: false, with its answer
// set on `ex` for the caller to send. Otherwise the connection is taken
// from `stream` (with `read_ahead`, what was read of it past the request),
// the handshake answered (and logged), and the socket runs until it ends:
// true.
Task<bool> serve_live(App& app, boost::beast::tcp_stream& stream, const std::string& read_ahead,
                      boost::beast::http::request<boost::beast::http::empty_body>& request, Exchange& ex);

}  // namespace pelto::backend
