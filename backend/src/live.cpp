// The live voice: the token (/functions/v1/gw/live-token) and the socket,
// which speaks the Live API's message protocol, answered by the offline
// responder, by scripted turns, or relayed to the model service.
#include "live.h"  // first

#include <glib.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <optional>

#include "live_stream.h"
#include "model_service.h"
#include "responder.h"
#include "speech.h"
#include "util.h"

namespace pelto::backend {
namespace {

using nlohmann::json;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

constexpr std::size_t kAudioChunkBytes = 9600;  // 0.2 s of 24 kHz 16-bit mono
// A client message (a frame, or all the frames of a fragmented one) may be
// this long; a longer one closes the socket with 1009.
constexpr std::size_t kMaxIncomingMessage = 1 << 20;
// Turns waiting for an answer, and bytes sent to a client that still wait
// to go out because it does not read: past either, the socket is closed
// with 1008.
constexpr std::size_t kMaxPendingTurns = 16;
constexpr uint64_t kMaxUnsentBytes = 4 << 20;
// A message the model service sends, relayed, may be half that long: a
// client that reads it as it comes has room for it and the one before.
// A longer one ends the relay (1009 to the model service, 1011 to the
// client).
constexpr std::size_t kMaxRelayedMessage = kMaxUnsentBytes / 2;
constexpr int64_t kLiveTokenTtl = 30 * 60;  // seconds
// Live sockets may stay idle as long as they like, so they are bounded in
// number: at most this many per account (the program keeps one, and a
// reconnect may overlap the end of the one before), and this many in all,
// which leaves most of the server's connections to sign-in, refresh and
// the gateway whatever live sockets do. Past either, the handshake gets 429.
constexpr std::size_t kMaxLiveSocketsPerAccount = 8;
constexpr std::size_t kMaxLiveSockets = 128;
// The test log keeps this many microphone messages and this many others.
constexpr std::size_t kLiveLogLimit = 200;

bool is_microphone_audio(const json& m) {
  auto ri = m.find("realtimeInput");
  return ri != m.end() && ri->is_object() && ri->contains("mediaChunks");
}

// The largest magnitude of Base64 16-bit little-endian PCM.
int pcm_peak(const std::string& base64) {
  gsize len = 0;
  guchar* bytes = g_base64_decode(base64.c_str(), &len);
  int peak = 0;
  for (gsize i = 0; i + 1 < len; i += 2)
    peak = std::max(peak, std::abs(static_cast<int>(static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8)))));
  g_free(bytes);
  return peak;
}

// Logs a client message for the tests. Microphone audio arrives several
// times a second: it pushes out only older audio, never the other messages.
void log_live(App& app, json m) {
  json& log = app.live_log;
  const bool audio = is_microphone_audio(m);
  log.push_back(std::move(m));
  const auto same_kind = [audio](const json& e) { return is_microphone_audio(e) == audio; };
  if (static_cast<std::size_t>(std::count_if(log.begin(), log.end(), same_kind)) > kLiveLogLimit)
    log.erase(std::find_if(log.begin(), log.end(), same_kind));
}


// A copy of a client message fit for the test log: audio replaced by its
// size and, for PCM, its loudest sample (so tests tell speech from silence).
json loggable(json m) {
  auto ri = m.find("realtimeInput");
  if (ri != m.end() && ri->is_object()) {
    auto chunks = ri->find("mediaChunks");
    if (chunks != ri->end() && chunks->is_array())
      for (auto& c : *chunks)
        if (c.is_object() && c.contains("data") && c["data"].is_string()) {
          const std::string& data = c["data"].get_ref<const std::string&>();
          json logged = {{"base64Length", data.size()}};
          auto mime = c.find("mimeType");
          if (mime != c.end() && mime->is_string() && mime->get_ref<const std::string&>().starts_with("audio/pcm"))
            logged["peak"] = pcm_peak(data);
          c["data"] = std::move(logged);
        }
  }
  return m;
}

using ClientSocket = websocket::stream<LiveStream>;

template <class Socket>
void set_timeouts(Socket& ws, const App& app) {
  // A close that gets no answer ends after the read time-out; an open
  // socket may stay idle.
  websocket::stream_base::timeout t{};
  t.handshake_timeout = std::chrono::seconds(app.opts.read_timeout);
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  ws.set_option(t);
  ws.auto_fragment(false);  // each message one frame
}

// What is sent on one side of a live socket: messages wait here, in order,
// until the WebSocket layer takes each; then a close, once asked for.
template <class Socket>
class Outbox {
 public:
  explicit Outbox(Socket& ws) : ws_(ws), wake_(ws.get_executor()) {
    wake_.expires_at(std::chrono::steady_clock::time_point::max());
  }

  void send(bool binary, std::string data) {
    if (closing_ || ended_) return;
    waiting_ += data.size();
    items_.push_back({binary, std::move(data)});
    wake_.cancel();
  }
  // Closes after what waits, or in place of it (`drop`).
  void close(uint16_t code, std::string reason, bool drop = false) {
    if (closing_ || ended_) return;
    if (drop) {
      items_.clear();
      waiting_ = 0;
    }
    closing_ = true;
    close_.code = code;
    close_.reason = reason;
    wake_.cancel();
  }
  // The socket has closed: nothing more is written.
  void end() {
    ended_ = true;
    wake_.cancel();
  }
  bool closing() const { return closing_ || ended_; }
  std::uint64_t waiting() const { return waiting_; }

  // Writes until the close is sent or the socket ends.
  Task<> run() {
    boost::beast::error_code ec;
    while (!ended_) {
      if (!items_.empty()) {
        Item item = std::move(items_.front());
        items_.pop_front();
        waiting_ -= item.data.size();
        ws_.binary(item.binary);
        co_await ws_.async_write(net::buffer(item.data), net::redirect_error(net::use_awaitable, ec));
        if (ec) co_return;
      } else if (closing_) {
        // Unless the other side has closed meanwhile (the WebSocket layer
        // then answers that close itself).
        if (ws_.is_open()) co_await ws_.async_close(close_, net::redirect_error(net::use_awaitable, ec));
        co_return;
      } else {
        co_await wake_.async_wait(net::redirect_error(net::use_awaitable, ec));
      }
    }
  }

 private:
  struct Item {
    bool binary;
    std::string data;
  };
  Socket& ws_;
  net::steady_timer wake_;
  std::deque<Item> items_;
  std::uint64_t waiting_ = 0;
  bool closing_ = false;
  bool ended_ = false;
  websocket::close_reason close_;
};

// The client's side of a live socket: the socket, what waits to be sent to
// it, and the bound on that.
struct Client {
  ClientSocket ws;
  Outbox<ClientSocket> out{ws};

  explicit Client(boost::beast::tcp_stream&& connection) : ws(std::move(connection)) {}

  // Every byte that waits for the client: messages not yet written, and
  // what the connection has not taken (answers to its pings included).
  std::uint64_t unsent() const { return out.waiting() + ws.next_layer().unsent(); }
  void check_unsent() {
    if (unsent() > kMaxUnsentBytes) close_for_policy("the client does not read what it is sent");
  }
  void send(bool binary, std::string data) {
    out.send(binary, std::move(data));
    check_unsent();
  }
  // Closes after what waits to be sent (or in place of it: `drop`), and
  // says so in the log.
  void close(uint16_t code, std::string reason, bool drop = false) {
    if (out.closing()) return;
    g_printerr("pelto-backend: live socket closed with %u\n", static_cast<unsigned>(code));
    out.close(code, std::move(reason), drop);
  }
  void close_for_policy(const char* why) { close(1008, why, true); }
  // Checks the bound after each write to the connection too (the WebSocket
  // layer answers pings on its own), while `owner` lasts.
  template <class Owner>
  void watch_unsent(const std::shared_ptr<Owner>& owner) {
    ws.next_layer().on_written([w = std::weak_ptr<Owner>(owner), this] {
      if (w.lock()) check_unsent();
    });
  }
};

// Reads whole messages until the socket closes or fails; `on` takes each.
// True when it ended with a close from the other side.
template <class Socket, class OnMessage>
Task<bool> read_messages(Socket& ws, const OnMessage& on) {
  boost::beast::flat_buffer buffer;
  for (;;) {
    boost::beast::error_code ec;
    buffer.clear();
    co_await ws.async_read(buffer, net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return ec == websocket::error::closed;
    on(ws.got_binary(), boost::beast::buffers_to_string(buffer.data()));
  }
}

// The close code to pass on from a side that closed (`clean`: with a close
// of its own), when a peer may send it; else 1011.
uint16_t close_code_of(const websocket::close_reason& r, bool clean) {
  uint16_t code = r.code;
  bool sendable = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
  return clean && sendable ? code : 1011;
}

struct Session : std::enable_shared_from_this<Session> {
  App& app;
  Client client;
  bool closed = false;
  bool setup_done = false;
  std::string voice = "Kore";
  bool answering = false;
  std::deque<std::string> pending_turns;  // texts of user turns waiting for an answer

  Session(App& a, boost::beast::tcp_stream&& connection) : app(a), client(std::move(connection)) {}

  void send(const json& m) {
    if (closed) return;
    client.send(false, m.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  void send_error(const std::string& message) {
    send({{"error", {{"code", 400}, {"message", message}, {"status", "INVALID_ARGUMENT"}}}});
  }

  void turn(std::string text) {
    if (pending_turns.size() >= kMaxPendingTurns) return client.close_for_policy("too many turns waiting for an answer");
    pending_turns.push_back(std::move(text));
    if (!answering) next_turn();
  }

  void next_turn() {
    if (closed || pending_turns.empty()) {
      answering = false;
      return;
    }
    answering = true;
    std::string text = std::move(pending_turns.front());
    pending_turns.pop_front();
    if (auto scripted = app.script.next_turn()) {
      for (const auto& m : scripted->messages) send(m);
      if (scripted->close_code) {
        client.close(static_cast<uint16_t>(*scripted->close_code), scripted->close_reason);
        answering = false;
        return;
      }
      next_turn();
      return;
    }
    std::string reply = live_reply(text);
    auto self = shared_from_this();
    auto pcm = std::make_shared<std::string>();
    std::string voice_name = voice;
    run_in_thread([pcm, reply, voice_name] { *pcm = synthesize_pcm(reply, voice_name); },
                  [self, pcm, reply] {
                    self->send({{"serverContent", {{"outputTranscription", {{"text", reply}}}}}});
                    for (std::size_t off = 0; off < pcm->size(); off += kAudioChunkBytes) {
                      std::string chunk = pcm->substr(off, kAudioChunkBytes);
                      self->send({{"serverContent",
                                   {{"modelTurn",
                                     {{"parts", json::array({{{"inlineData",
                                                               {{"mimeType", "audio/pcm;rate=24000"},
                                                                {"data", base64_encode(chunk)}}}}})}}}}}});
                    }
                    self->send({{"serverContent", {{"turnComplete", true}}}});
                    self->next_turn();
                  });
  }

  void on_message(const std::string& text) {
    json m = json::parse(text, nullptr, false);
    if (m.is_discarded() || !m.is_object()) {
      send_error("Invalid JSON message.");
      return;
    }
    if (app.opts.test_control) log_live(app, loggable(m));
    if (auto s = m.find("setup"); s != m.end()) {
      if (!s->is_object()) return send_error("setup must be an object");
      try {
        const json& v = s->at("generationConfig").at("speechConfig").at("voiceConfig").at("prebuiltVoiceConfig").at("voiceName");
        if (v.is_string()) voice = v.get<std::string>();
      } catch (const json::exception&) {
      }
      setup_done = true;
      send({{"setupComplete", json::object()}});
      return;
    }
    if (!setup_done) return send_error("The first message must be setup.");
    if (auto c = m.find("clientContent"); c != m.end() && c->is_object()) {
      std::string said;
      if (auto turns = c->find("turns"); turns != c->end() && turns->is_array())
        for (const auto& t : *turns)
          if (t.is_object() && t.contains("parts") && t["parts"].is_array())
            for (const auto& p : t["parts"])
              if (p.is_object() && p.contains("text") && p["text"].is_string()) said += p["text"].get<std::string>();
      auto done = c->find("turnComplete");
      if (done != c->end() && done->is_boolean() && done->get<bool>()) turn(said);
      return;
    }
    if (auto r = m.find("realtimeInput"); r != m.end() && r->is_object()) {
      if (r->contains("activityEnd")) turn("");
      return;
    }
    if (m.contains("toolResponse")) return;  // noted in the log above
    send_error("Unknown message.");
  }
};

Task<> write_to(std::shared_ptr<Session> s) { co_await s->client.out.run(); }

Task<> run_session(const std::shared_ptr<Session>& s) {
  net::co_spawn(s->client.ws.get_executor(), write_to(s), net::detached);
  const auto take = [&s](bool, std::string text) { s->on_message(text); };
  co_await read_messages(s->client.ws, take);
  s->closed = true;
  s->client.out.end();
  boost::beast::get_lowest_layer(s->client.ws).close();
}

// With a model-service key the socket is relayed to the model service's
// live endpoint, the key added on the way (in a header, never in the URL).
template <class Upstream>
struct Relay {
  App& app;
  Client client;
  std::optional<Upstream> upstream;
  std::optional<Outbox<Upstream>> to_upstream;
  bool client_closed = false;

  Relay(App& a, boost::beast::tcp_stream&& connection) : app(a), client(std::move(connection)) {}

  // Client messages for the model service: held until it is up, and
  // bounded like what waits for the client.
  void from_client(bool binary, std::string data) {
    if (app.opts.test_control) {
      json m = json::parse(data, nullptr, false);
      if (m.is_object()) log_live(app, loggable(m));
    }
    if (to_upstream ? to_upstream->waiting() + data.size() > kMaxUnsentBytes : held_bytes + data.size() > kMaxUnsentBytes)
      return client.close_for_policy("too much sent before the model service took it");
    if (to_upstream) return to_upstream->send(binary, std::move(data));
    held_bytes += data.size();
    held.emplace_back(binary, std::move(data));
  }

  std::deque<std::pair<bool, std::string>> held;
  std::uint64_t held_bytes = 0;
};

template <class Upstream>
Task<> write_to_client(std::shared_ptr<Relay<Upstream>> r) { co_await r->client.out.run(); }

template <class Upstream>
Task<> write_to_upstream(std::shared_ptr<Relay<Upstream>> r) { co_await r->to_upstream->run(); }

// Connects to the model service, then passes what it sends to the client
// until it closes, and closes the client like it.
template <class Upstream>
Task<> run_upstream(std::shared_ptr<Relay<Upstream>> r, ModelService at) {
  auto executor = co_await net::this_coro::executor;
  if constexpr (std::is_same_v<Upstream, websocket::stream<boost::beast::tcp_stream>>) r->upstream.emplace(executor);
  else r->upstream.emplace(executor, tls_client_context());
  Upstream& up = *r->upstream;
  // Connect, TLS and WebSocket handshakes within the model time-out; then
  // the socket's own time-outs, as on the client's side.
  boost::beast::get_lowest_layer(up).expires_after(std::chrono::seconds(r->app.opts.model_timeout));
  boost::beast::error_code ec = co_await connect_to(up.next_layer(), at);
  if (!ec) {
    up.read_message_max(kMaxRelayedMessage);
    up.set_option(websocket::stream_base::decorator(
        [key = r->app.opts.model_key](websocket::request_type& req) { req.set("x-goog-api-key", key); }));
    const std::string target = at.base_path + kLivePath;
    co_await up.async_handshake(at.authority, target, net::redirect_error(net::use_awaitable, ec));
  }
  boost::beast::get_lowest_layer(up).expires_never();
  if (!ec) set_timeouts(up, r->app);
  if (ec) {
    if (!r->client_closed) {
      json e = {{"error", {{"code", 502}, {"message", "live connection to the model service failed: " + ec.message()}}}};
      r->client.send(false, e.dump(-1, ' ', false, json::error_handler_t::replace));
      r->client.close(1011, "upstream unavailable");
    }
    boost::beast::get_lowest_layer(up).close();
    co_return;
  }
  r->to_upstream.emplace(up);
  for (auto& [binary, data] : r->held) r->to_upstream->send(binary, std::move(data));
  r->held.clear();
  r->held_bytes = 0;
  if (r->client_closed) r->to_upstream->close(1000, "");
  net::co_spawn(executor, write_to_upstream(r), net::detached);
  const auto pass = [&r](bool binary, std::string data) { r->client.send(binary, std::move(data)); };
  bool clean = co_await read_messages(up, pass);
  r->to_upstream->end();
  if (!r->client_closed)
    r->client.close(close_code_of(up.reason(), clean), std::string(up.reason().reason.data(), up.reason().reason.size()));
  boost::beast::get_lowest_layer(up).close();
}

template <class Upstream>
Task<> run_relay(const std::shared_ptr<Relay<Upstream>>& r, const ModelService& at) {
  auto executor = co_await net::this_coro::executor;
  net::co_spawn(executor, write_to_client(r), net::detached);
  net::co_spawn(executor, run_upstream(r, at), net::detached);
  const auto pass = [&r](bool binary, std::string data) { r->from_client(binary, std::move(data)); };
  bool clean = co_await read_messages(r->client.ws, pass);
  r->client_closed = true;
  r->client.out.end();
  const auto& why = r->client.ws.reason();
  if (r->to_upstream) r->to_upstream->close(close_code_of(why, clean), std::string(why.reason.data(), why.reason.size()));
  boost::beast::get_lowest_layer(r->client.ws).close();
}

// The handshake on the client's side; false when it failed (the WebSocket
// layer has answered it).
Task<bool> accept(App& app, ClientSocket& ws, const std::string& read_ahead, http::request<http::empty_body>& request,
                  Exchange& ex) {
  set_timeouts(ws, app);
  ws.next_layer().set_read_ahead(read_ahead);
  ws.next_layer().set_timeout(std::chrono::seconds(app.opts.read_timeout));
  ws.read_message_max(kMaxIncomingMessage);
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(http::field::server, "pelto-backend"); }));
  boost::beast::error_code ec;
  co_await ws.async_accept(request, net::redirect_error(net::use_awaitable, ec));
  ex.status = ec ? 400 : 101;
  log_request(ex);
  co_return !ec;
}

}  // namespace

Task<bool> serve_live(App& app, boost::beast::tcp_stream& stream, const std::string& read_ahead,
                      http::request<http::empty_body>& request, Exchange& ex) {
  auto refuse = [&ex](int status, const char* message) {
    respond_json(ex, status, {{"error", {{"code", status}, {"message", message}}}});
    return false;
  };
  if (ex.method != "GET") co_return refuse(405, "use a WebSocket GET");
  std::string origin = header(ex, "Origin");
  if (!origin.empty() && !is_allowed_origin(app, origin)) co_return refuse(403, "origin not allowed");
  std::string token = query_param(ex, "access_token").value_or("");
  auto it = app.live_tokens.find(token);
  if (token.empty() || it == app.live_tokens.end() || it->second.expires_at <= unix_now() ||
      !app.accounts->session_active(it->second.session_id))
    co_return refuse(401, "a valid live token is required");
  if (!websocket::is_upgrade(request)) co_return refuse(400, "a WebSocket handshake is required");
  if (header(ex, "Sec-WebSocket-Version") != "13") {
    set_header(ex, "Sec-WebSocket-Version", "13");
    co_return refuse(426, "WebSocket version 13 is required");
  }
  const std::string account = it->second.user_id;
  if (auto held = app.live_sockets_by_account.find(account);
      held != app.live_sockets_by_account.end() && held->second >= kMaxLiveSocketsPerAccount)
    co_return refuse(429, "too many live sockets are open for this account");
  if (app.live_sockets >= kMaxLiveSockets) co_return refuse(429, "too many live sockets are open");
  // The socket's place, given back however it ends.
  struct LivePlace {
    App& app;
    const std::string& account;
    LivePlace(App& a, const std::string& who) : app(a), account(who) {
      ++app.live_sockets;
      ++app.live_sockets_by_account[account];
    }
    ~LivePlace() {
      --app.live_sockets;
      if (--app.live_sockets_by_account[account] == 0) app.live_sockets_by_account.erase(account);
    }
  } place(app, account);
  // The handshake, without extensions (a compressed message could grow
  // past every limit once inflated): the WebSocket layer offers none.
  if (app.opts.model_key.empty()) {
    auto s = std::make_shared<Session>(app, std::move(stream));
    s->client.watch_unsent(s);
    if (co_await accept(app, s->client.ws, read_ahead, request, ex)) co_await run_session(s);
    co_return true;
  }
  auto at = model_service(app.opts.upstream).value_or(ModelService{});
  if (at.tls) {
    auto r = std::make_shared<Relay<websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>>>(app, std::move(stream));
    r->client.watch_unsent(r);
    if (co_await accept(app, r->client.ws, read_ahead, request, ex)) co_await run_relay(r, at);
  } else {
    auto r = std::make_shared<Relay<websocket::stream<boost::beast::tcp_stream>>>(app, std::move(stream));
    r->client.watch_unsent(r);
    if (co_await accept(app, r->client.ws, read_ahead, request, ex)) co_await run_relay(r, at);
  }
  co_return true;
}

void handle_live_token(App& app, Exchange& ex) {
  if (ex.method != "POST") return method_not_allowed(ex, "POST");
  auto caller = gateway_caller(app, ex);
  if (!caller) return;
  int64_t now = unix_now();
  std::erase_if(app.live_tokens, [now](const auto& kv) { return kv.second.expires_at <= now; });
  std::string name = "auth_tokens/" + random_token(24);
  app.live_tokens[name] = {caller->session_id, now + kLiveTokenTtl, caller->user->id};
  respond_json(ex, 200, {{"name", name}, {"expireTime", iso_time(now + kLiveTokenTtl)}});
}

}  // namespace pelto::backend
