// pelto-backend: the local stand-in for the hosted backend project.
#include "loop.h"  // first

#include <glib.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "connection.h"
#include "server.h"
#include "util.h"

using namespace pelto::backend;

namespace {

// The signing secret: made on first start, kept with mode 0600.
std::optional<std::string> load_secret(const std::string& dir) {
  std::string path = dir + "/jwt-secret";
  if (auto s = read_file(path)) {
    while (!s->empty() && (s->back() == '\n' || s->back() == '\r')) s->pop_back();
    if (s->size() < 32) {
      std::cerr << "pelto-backend: " << path << " is too short; remove it to make a new one\n";
      return std::nullopt;
    }
    ::chmod(path.c_str(), 0600);
    return s;
  }
  std::string secret = base64url_encode(random_bytes(48));
  if (!write_private_file(path, secret + "\n")) {
    std::cerr << "pelto-backend: cannot write " << path << "\n";
    return std::nullopt;
  }
  return secret;
}

// The soft descriptor limit raised to the hard one: each connection takes
// a descriptor, and one forwarded to the model service two.
void raise_descriptor_limit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= r.rlim_max) return;
  r.rlim_cur = r.rlim_max;
  setrlimit(RLIMIT_NOFILE, &r);
}

bool is_loopback(const std::string& host) {
  return host == "127.0.0.1" || host == "::1" || host == "localhost" || host.rfind("127.", 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parse_options(args, [](const char* n) { return std::getenv(n); });
  if (std::holds_alternative<HelpRequested>(parsed)) {
    std::cout << kUsage;
    return 0;
  }
  if (auto* err = std::get_if<std::string>(&parsed)) {
    std::cerr << "pelto-backend: " << *err << "\n" << kUsage;
    return 2;
  }
  App app;
  app.opts = std::get<Options>(parsed);
  if (sodium_init() < 0) {
    std::cerr << "pelto-backend: libsodium failed to initialise\n";
    return 1;
  }
  ::umask(077);
  if (g_mkdir_with_parents(app.opts.data_dir.c_str(), 0700) != 0) {
    std::cerr << "pelto-backend: cannot create " << app.opts.data_dir << "\n";
    return 1;
  }
  ::chmod(app.opts.data_dir.c_str(), 0700);
  auto secret = load_secret(app.opts.data_dir);
  if (!secret) return 1;
  app.secret = *secret;
  try {
    app.accounts = std::make_unique<Accounts>(app.opts.data_dir + "/accounts.db");
  } catch (const std::exception& e) {
    std::cerr << "pelto-backend: " << e.what() << "\n";
    return 1;
  }
  if (!app.opts.script_file.empty()) {
    auto text = read_file(app.opts.script_file);
    if (!text) {
      std::cerr << "pelto-backend: cannot read " << app.opts.script_file << "\n";
      return 2;
    }
    auto doc = nlohmann::json::parse(*text, nullptr, false);
    std::string err = doc.is_discarded() ? "not JSON" : app.script.append(doc);
    if (!err.empty()) {
      std::cerr << "pelto-backend: bad script " << app.opts.script_file << ": " << err << "\n";
      return 2;
    }
  }
  {
    char hash[crypto_pwhash_STRBYTES];
    std::string filler = random_token(16);
    if (crypto_pwhash_str(hash, filler.c_str(), filler.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
      std::cerr << "pelto-backend: out of memory for password hashing\n";
      return 1;
    }
    app.dummy_hash = hash;
  }

  raise_descriptor_limit();
  net::io_context loop(1);
  run_work_on(loop);
  auto listening = listen_and_serve(app, loop, app.opts.host, app.opts.port);
  if (auto* err = std::get_if<std::string>(&listening)) {
    std::cerr << "pelto-backend: " << *err << "\n";
    return err->starts_with("cannot use") ? 2 : 1;
  }
  if (!is_loopback(app.opts.host))
    std::cerr << "pelto-backend: warning: listening on " << app.opts.host
              << ", reachable from other machines, without TLS\n";

  // Signals are handled before the ready line: a client that stops the
  // server as soon as it is ready gets a clean stop.
  net::signal_set stop(loop, SIGINT, SIGTERM);
  stop.async_wait([&loop](const auto&, int) { loop.stop(); });

  std::string host = app.opts.host.find(':') != std::string::npos ? "[" + app.opts.host + "]" : app.opts.host;
  std::printf("pelto-backend listening on http://%s:%d (%s, e-mail confirmation %s)\n", host.c_str(),
              std::get<int>(listening), app.opts.model_key.empty() ? "offline model answers" : "forwarding to the model service",
              app.opts.confirm_email ? "on" : "off");
  std::fflush(stdout);
  // A fault in one connection ends that connection, never the server: an
  // exception that leaves the loop (thrown inside an I/O operation of the
  // HTTP or WebSocket layer, outside any connection's coroutine) is logged
  // and the loop runs on; the coroutine it left is destroyed, and its
  // connection closed, as the loop runs again.
  for (;;) {
    try {
      loop.run();
      break;
    } catch (const std::exception& e) {
      g_printerr("pelto-backend: internal error: %s\n", e.what());
    } catch (...) {
      g_printerr("pelto-backend: internal error\n");
    }
  }
  // The password workers stop and the account store closes. Connections,
  // live sockets and speech still under way end with the process: the loop
  // and what waits on it are left as they are, as a speech thread may still
  // hand its result to the loop.
  app.hashing.reset();
  app.accounts.reset();
  std::fflush(stderr);
  std::exit(0);
}
