// pelto-backend: the local stand-in for the hosted backend project.
#include <glib-unix.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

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

// Listens with a full-size backlog (the library's own is 10): a burst of
// clients connecting at once is queued by the kernel, not dropped and left
// to retry.
bool listen_on(SoupServer* server, GSocketAddress* addr, GError** err) {
  GSocket* sock = g_socket_new(g_socket_address_get_family(addr), G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, err);
  if (!sock) return false;
  g_socket_set_listen_backlog(sock, SOMAXCONN);
  bool ok = g_socket_bind(sock, addr, TRUE, err) && g_socket_listen(sock, err) &&
            soup_server_listen_socket(server, sock, static_cast<SoupServerListenOptions>(0), err);
  g_object_unref(sock);
  return ok;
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

  app.server = soup_server_new("server-header", "pelto-backend", nullptr);
  app.upstream = soup_session_new();
  install_handlers(app);

  GError* err = nullptr;
  GSocketAddress* addr = g_inet_socket_address_new_from_string(app.opts.host.c_str(), static_cast<guint>(app.opts.port));
  if (!addr) {
    GResolver* resolver = g_resolver_get_default();
    GList* found = g_resolver_lookup_by_name(resolver, app.opts.host.c_str(), nullptr, nullptr);
    if (found) {
      addr = g_inet_socket_address_new(G_INET_ADDRESS(found->data), static_cast<guint16>(app.opts.port));
      g_resolver_free_addresses(found);
    }
    g_object_unref(resolver);
  }
  if (!addr) {
    std::cerr << "pelto-backend: cannot use --host " << app.opts.host << "\n";
    return 2;
  }
  if (!listen_on(app.server, addr, &err)) {
    std::cerr << "pelto-backend: cannot listen on " << app.opts.host << ":" << app.opts.port << ": "
              << err->message << "\n";
    return 1;
  }
  g_object_unref(addr);
  if (!is_loopback(app.opts.host))
    std::cerr << "pelto-backend: warning: listening on " << app.opts.host
              << ", reachable from other machines, without TLS\n";

  int port = app.opts.port;
  GSList* uris = soup_server_get_uris(app.server);
  if (uris) port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

  // Signals are handled before the ready line: a client that stops the
  // server as soon as it is ready gets a clean stop.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto quit = +[](gpointer l) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGINT, quit, loop);
  g_unix_signal_add(SIGTERM, quit, loop);

  std::string host = app.opts.host.find(':') != std::string::npos ? "[" + app.opts.host + "]" : app.opts.host;
  std::printf("pelto-backend listening on http://%s:%d (%s, e-mail confirmation %s)\n", host.c_str(), port,
              app.opts.model_key.empty() ? "offline model answers" : "forwarding to the model service",
              app.opts.confirm_email ? "on" : "off");
  std::fflush(stdout);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  soup_server_disconnect(app.server);
  g_object_unref(app.server);
  g_object_unref(app.upstream);
  return 0;
}
