// The live voice: the token (/functions/v1/gw/live-token) and the socket,
// which speaks the Live API's message protocol, answered by the offline
// responder, by scripted turns, or relayed to the model service.
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <utility>

#include "http.h"
#include "live_stream.h"
#include "responder.h"
#include "server.h"
#include "speech.h"
#include "util.h"

namespace pelto::backend {
namespace {

using nlohmann::json;

constexpr std::size_t kAudioChunkBytes = 9600;  // 0.2 s of 24 kHz 16-bit mono
// A client message (a frame, or all the frames of a fragmented one) may be
// this long; a longer one closes the socket with 1009.
constexpr gsize kMaxIncomingMessage = 1 << 20;
// Turns waiting for an answer, and bytes sent to a client that still wait
// to go out because it does not read: past either, the socket is closed
// with 1008.
constexpr std::size_t kMaxPendingTurns = 16;
constexpr uint64_t kMaxUnsentBytes = 4 << 20;
constexpr int64_t kLiveTokenTtl = 30 * 60;  // seconds
// The test log keeps this many microphone messages and this many others.
constexpr std::size_t kLiveLogLimit = 200;

App* g_live_app = nullptr;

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
void log_live(json m) {
  json& log = g_live_app->live_log;
  const bool audio = is_microphone_audio(m);
  log.push_back(std::move(m));
  const auto same_kind = [audio](const json& e) { return is_microphone_audio(e) == audio; };
  if (static_cast<std::size_t>(std::count_if(log.begin(), log.end(), same_kind)) > kLiveLogLimit)
    log.erase(std::find_if(log.begin(), log.end(), same_kind));
}

// The bytes a server frame of `payload` bytes takes on the wire.
uint64_t frame_bytes(std::size_t payload) { return payload + (payload < 126 ? 2 : payload < 65536 ? 4 : 10); }

bool is_open(SoupWebsocketConnection* c) {
  return c && soup_websocket_connection_get_state(c) == SOUP_WEBSOCKET_STATE_OPEN;
}

// One side of a live socket, as a client sees it: the connection, the
// stream under it and what it has been sent.
struct Peer {
  SoupWebsocketConnection* conn = nullptr;
  GIOStream* base = nullptr;  // the connection taken from the HTTP server
  std::shared_ptr<LiveStreamState> stream;
  uint64_t queued = 0;  // bytes handed to the connection to send

  Peer() = default;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  Peer(Peer&& o) noexcept { *this = std::move(o); }
  Peer& operator=(Peer&& o) noexcept {
    std::swap(conn, o.conn);
    std::swap(base, o.base);
    std::swap(stream, o.stream);
    std::swap(queued, o.queued);
    return *this;
  }
  ~Peer() {
    release_base();
    if (conn) g_object_unref(conn);
  }

  // Closes the connection under the socket (once the socket has closed).
  void release_base() {
    if (!base) return;
    g_io_stream_close(base, nullptr, nullptr);
    g_object_unref(std::exchange(base, nullptr));
  }

  // Counts `payload` bytes sent; a client that lets too much wait unsent
  // is closed. False when the socket is closed (or closing).
  bool sent(std::size_t payload) {
    queued += frame_bytes(payload);
    if (queued > stream->written && queued - stream->written > kMaxUnsentBytes)
      close_for_policy("the client does not read what it is sent");
    return is_open(conn);
  }

  void close_for_policy(const char* why) {
    if (is_open(conn)) soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, why);
  }
};

struct Session : std::enable_shared_from_this<Session> {
  Peer peer;
  SoupWebsocketConnection* conn = nullptr;  // peer.conn
  bool closed = false;
  bool setup_done = false;
  std::string voice = "Kore";
  bool answering = false;
  std::deque<std::string> pending_turns;  // texts of user turns waiting for an answer

  void send(const json& m) {
    if (closed || !is_open(conn)) return;
    std::string text = m.dump(-1, ' ', false, json::error_handler_t::replace);
    soup_websocket_connection_send_text(conn, text.c_str());
    peer.sent(text.size());
  }

  void send_error(const std::string& message) {
    send({{"error", {{"code", 400}, {"message", message}, {"status", "INVALID_ARGUMENT"}}}});
  }

  void turn(std::string text) {
    if (pending_turns.size() >= kMaxPendingTurns) return peer.close_for_policy("too many turns waiting for an answer");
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
    if (auto scripted = g_live_app->script.next_turn()) {
      for (const auto& m : scripted->messages) send(m);
      if (scripted->close_code) {
        soup_websocket_connection_close(conn, static_cast<gushort>(*scripted->close_code),
                                        scripted->close_reason.c_str());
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

  // A copy fit for the test log: audio replaced by its size and, for PCM,
  // its loudest sample (so tests tell speech from silence).
  static json loggable(json m) {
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

  void on_message(const std::string& text) {
    json m = json::parse(text, nullptr, false);
    if (m.is_discarded() || !m.is_object()) {
      send_error("Invalid JSON message.");
      return;
    }
    if (g_live_app->opts.test_control) log_live(loggable(m));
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


// With a model-service key the socket is relayed to the model service's
// live endpoint, the key added on the way (in a header, never in the URL).
struct Relay {
  Peer peer;                                  // the client's side
  SoupWebsocketConnection* client = nullptr;  // peer.conn
  SoupWebsocketConnection* upstream = nullptr;
  GCancellable* cancel = g_cancellable_new();
  std::deque<std::pair<SoupWebsocketDataType, GBytes*>> queued;  // client frames before upstream is up
  uint64_t queued_bytes = 0;
  bool client_closed = false;

  ~Relay() {
    g_cancellable_cancel(cancel);
    g_object_unref(cancel);
    for (auto& q : queued) g_bytes_unref(q.second);
    if (upstream) g_object_unref(upstream);
  }

  static bool open(SoupWebsocketConnection* c) {
    return c && soup_websocket_connection_get_state(c) == SOUP_WEBSOCKET_STATE_OPEN;
  }

  // Closes `other` with the code `from` closed with, when a peer may send it.
  static void close_like(SoupWebsocketConnection* from, SoupWebsocketConnection* other) {
    if (!open(other)) return;
    gushort code = from ? soup_websocket_connection_get_close_code(from) : 1011;
    bool sendable = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
    const char* reason = from ? soup_websocket_connection_get_close_data(from) : nullptr;
    soup_websocket_connection_close(other, sendable ? code : 1011, reason ? reason : "");
  }
};

using RelayPtr = std::shared_ptr<Relay>;

// Message and close handlers on one side of a relay; each side holds the
// relay until it closes.
void wire(SoupWebsocketConnection* conn, const RelayPtr& relay, bool from_client) {
  auto* holder = new RelayPtr(relay);
  auto on_message = from_client
      ? G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* message, gpointer p) {
          RelayPtr keep = *static_cast<RelayPtr*>(p);
          Relay& r = *keep;
          if (g_live_app->opts.test_control) {
            gsize len = 0;
            auto* d = static_cast<const char*>(g_bytes_get_data(message, &len));
            json m = json::parse(d, d + len, nullptr, false);
            if (m.is_object()) log_live(Session::loggable(m));
          }
          if (Relay::open(r.upstream))
            soup_websocket_connection_send_message(r.upstream, static_cast<SoupWebsocketDataType>(type), message);
          else if ((r.queued_bytes += g_bytes_get_size(message)) > kMaxUnsentBytes)
            r.peer.close_for_policy("too much sent before the model service answered");
          else
            r.queued.emplace_back(static_cast<SoupWebsocketDataType>(type), g_bytes_ref(message));
        })
      : G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* message, gpointer p) {
          RelayPtr keep = *static_cast<RelayPtr*>(p);
          Relay& r = *keep;
          if (Relay::open(r.client)) {
            soup_websocket_connection_send_message(r.client, static_cast<SoupWebsocketDataType>(type), message);
            r.peer.sent(g_bytes_get_size(message));
          }
        });
  g_signal_connect_data(conn, "message", on_message, holder, nullptr, G_CONNECT_DEFAULT);
  auto on_closed = from_client
      ? G_CALLBACK(+[](SoupWebsocketConnection* c, gpointer p) {
          RelayPtr keep = *static_cast<RelayPtr*>(p);
          Relay& r = *keep;
          r.client_closed = true;
          g_cancellable_cancel(r.cancel);
          r.peer.release_base();
          Relay::close_like(c, r.upstream);
          g_signal_handlers_disconnect_by_data(c, p);
        })
      : G_CALLBACK(+[](SoupWebsocketConnection* c, gpointer p) {
          RelayPtr keep = *static_cast<RelayPtr*>(p);
          Relay::close_like(c, keep->client);
          g_signal_handlers_disconnect_by_data(c, p);
        });
  g_signal_connect_data(conn, "closed", on_closed, holder,
                        +[](gpointer p, GClosure*) { delete static_cast<RelayPtr*>(p); }, G_CONNECT_DEFAULT);
}

void start_relay(App& app, Peer&& client_side) {
  auto relay = std::make_shared<Relay>();
  relay->peer = std::move(client_side);
  relay->client = relay->peer.conn;
  SoupWebsocketConnection* client = relay->client;
  wire(client, relay, true);
  std::string base = app.opts.upstream;
  base = (base.rfind("https://", 0) == 0 ? "wss://" + base.substr(8) : "ws://" + base.substr(7));
  SoupMessage* msg = soup_message_new("GET", (base + kLivePath).c_str());
  if (!msg) {
    Relay::close_like(nullptr, client);
    return;
  }
  soup_message_headers_replace(soup_message_get_request_headers(msg), "x-goog-api-key", app.opts.model_key.c_str());
  soup_session_websocket_connect_async(
      app.upstream, msg, nullptr, nullptr, G_PRIORITY_DEFAULT, relay->cancel,
      +[](GObject* source, GAsyncResult* res, gpointer p) {
        std::unique_ptr<RelayPtr> holder(static_cast<RelayPtr*>(p));
        Relay& r = **holder;
        GError* err = nullptr;
        SoupWebsocketConnection* up = soup_session_websocket_connect_finish(SOUP_SESSION(source), res, &err);
        if (!up) {
          if (!r.client_closed && Relay::open(r.client)) {
            json e = {{"error", {{"code", 502}, {"message", std::string("live connection to the model service failed: ") +
                                                              (err ? err->message : "?")}}}};
            std::string text = e.dump(-1, ' ', false, json::error_handler_t::replace);
            soup_websocket_connection_send_text(r.client, text.c_str());
            soup_websocket_connection_close(r.client, 1011, "upstream unavailable");
          }
          g_clear_error(&err);
          return;
        }
        r.upstream = up;
        soup_websocket_connection_set_max_incoming_payload_size(up, 16 * kMaxIncomingMessage);
        if (r.client_closed) {
          soup_websocket_connection_close(up, 1000, "");
          return;
        }
        wire(up, *holder, false);
        for (auto& q : r.queued) {
          soup_websocket_connection_send_message(up, q.first, q.second);
          g_bytes_unref(q.second);
        }
        r.queued.clear();
      },
      new RelayPtr(relay));
  g_object_unref(msg);
}

void on_ws(Peer&& peer) {
  if (!g_live_app->opts.model_key.empty()) return start_relay(*g_live_app, std::move(peer));
  auto session = std::make_shared<Session>();
  session->peer = std::move(peer);
  session->conn = session->peer.conn;
  SoupWebsocketConnection* conn = session->conn;
  // The connection's signal handlers hold the session until it closes.
  auto* holder = new std::shared_ptr<Session>(session);
  g_signal_connect_data(
      conn, "message",
      G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* message, gpointer p) {
        gsize len = 0;
        auto* data = static_cast<const char*>(g_bytes_get_data(message, &len));
        // Held for the call: a close during it must not end the session under us.
        std::shared_ptr<Session> self = *static_cast<std::shared_ptr<Session>*>(p);
        self->on_message(std::string(data, len));
      }),
      holder, nullptr, G_CONNECT_DEFAULT);
  g_signal_connect_data(
      conn, "closed",
      G_CALLBACK(+[](SoupWebsocketConnection* c, gpointer p) {
        auto& self = *static_cast<std::shared_ptr<Session>*>(p);
        self->closed = true;
        self->peer.release_base();
        // Drops the handlers and with them this holder; the session (and its
        // reference to the connection) ends once no answer is in flight.
        g_signal_handlers_disconnect_by_data(c, p);
      }),
      holder,
      +[](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Session>*>(p); },
      G_CONNECT_DEFAULT);
}

// The handshake's answer is out: the connection becomes the live socket,
// on a stream that holds client messages to their limit as a whole and
// counts what waits unsent.
void on_upgraded(SoupServerMessage* msg, gpointer) {
  g_object_ref(msg);
  GUri* uri = g_uri_ref(soup_server_message_get_uri(msg));
  std::string origin = header(msg, "Origin");
  Peer peer;
  peer.base = soup_server_message_steal_connection(msg);
  if (!peer.base) {
    g_uri_unref(uri);
    g_object_unref(msg);
    return;
  }
  peer.stream = std::make_shared<LiveStreamState>(kMaxIncomingMessage);
  GIOStream* io = counted_live_stream(peer.base, peer.stream);
  peer.conn = soup_websocket_connection_new(io, uri, SOUP_WEBSOCKET_CONNECTION_SERVER,
                                            origin.empty() ? nullptr : origin.c_str(), nullptr, nullptr);
  g_object_unref(io);
  g_uri_unref(uri);
  soup_websocket_connection_set_max_incoming_payload_size(peer.conn, kMaxIncomingMessage);
  SoupWebsocketConnection* conn = peer.conn;
  peer.stream->too_big = [conn] {
    if (is_open(conn)) soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_TOO_BIG, "message too big");
  };
  on_ws(std::move(peer));
  g_object_unref(msg);
}

// Runs before the handshake: only a live token from /live-token opens the
// socket, and only from an allowed browser origin (or a non-browser client).
void on_ws_check(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
  App& app = *g_live_app;
  auto reject = [msg](int status, const char* message) {
    json body = {{"error", {{"code", status}, {"message", message}}}};
    std::string text = body.dump();
    soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
    mark_last_answer(msg);
    soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, text.data(), text.size());
  };
  if (std::string(soup_server_message_get_method(msg)) != "GET") return reject(405, "use a WebSocket GET");
  const char* origin = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Origin");
  if (origin && !is_allowed_origin(app, origin)) return reject(403, "origin not allowed");
  std::string token = query_param(msg, "access_token").value_or("");
  auto it = app.live_tokens.find(token);
  if (token.empty() || it == app.live_tokens.end() || it->second.expires_at <= unix_now() ||
      !app.accounts->session_active(it->second.session_id))
    return reject(401, "a valid live token is required");
  // The handshake, without extensions (a compressed message could grow
  // past every limit once inflated).
  GList* accepted = nullptr;
  if (!soup_websocket_server_process_handshake(msg, nullptr, nullptr, nullptr, &accepted)) {
    mark_last_answer(msg);
    return;
  }
  g_list_free_full(accepted, g_object_unref);
  g_signal_connect(msg, "wrote-informational", G_CALLBACK(on_upgraded), nullptr);
}

}  // namespace

void handle_live_token(App& app, SoupServerMessage* msg, const std::string& method) {
  if (method != "POST") return method_not_allowed(msg, "POST");
  auto caller = gateway_caller(app, msg);
  if (!caller) return;
  int64_t now = unix_now();
  std::erase_if(app.live_tokens, [now](const auto& kv) { return kv.second.expires_at <= now; });
  std::string name = "auth_tokens/" + random_token(24);
  app.live_tokens[name] = {caller->session_id, now + kLiveTokenTtl};
  respond_json(msg, 200, {{"name", name}, {"expireTime", iso_time(now + kLiveTokenTtl)}});
}

void install_live_handler(App& app, const char* path) {
  g_live_app = &app;
  soup_server_add_handler(app.server, path, on_ws_check, nullptr, nullptr);
}

}  // namespace pelto::backend
