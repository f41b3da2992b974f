#pragma once
// The listening socket and each connection on it.
#include "loop.h"  // first

#include <string>
#include <variant>

#include "server.h"

namespace pelto::backend {

// At most this many connections are held at once (live sockets among
// them); one more is closed as soon as it is accepted.
inline constexpr std::size_t kMaxConnections = 512;

// Listens on `host`:`port` and serves each connection on `loop`; gives the
// port listened on, or what went wrong.
std::variant<int, std::string> listen_and_serve(App& app, net::io_context& loop, const std::string& host, int port);

}  // namespace pelto::backend
