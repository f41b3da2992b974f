#include "script.h"

namespace pelto::backend {

using nlohmann::json;

std::string Script::append(const json& doc) {
  if (!doc.is_object()) return "script must be a JSON object with \"gateway\" and/or \"live\" lists";
  for (auto it = doc.begin(); it != doc.end(); ++it)
    if (it.key() != "gateway" && it.key() != "live") return "unknown script key \"" + it.key() + "\"";
  std::deque<ScriptedAnswer> answers;
  std::deque<ScriptedTurn> turns;
  if (auto g = doc.find("gateway"); g != doc.end()) {
    if (!g->is_array()) return "\"gateway\" must be a list";
    for (std::size_t i = 0; i < g->size(); ++i) {
      const json& e = (*g)[i];
      std::string where = "gateway[" + std::to_string(i) + "]";
      if (!e.is_object()) return where + " must be an object {status, body}";
      ScriptedAnswer a;
      if (auto s = e.find("status"); s != e.end()) {
        if (!s->is_number_integer() || *s < 100 || *s > 599) return where + ".status must be 100..599";
        a.status = s->get<int>();
      }
      auto b = e.find("body");
      if (b == e.end()) return where + ".body is required";
      if (b->is_string()) {
        a.body = b->get<std::string>();
        a.content_type = "text/plain; charset=utf-8";
      } else {
        a.body = b->dump();
        a.content_type = "application/json";
      }
      if (auto ct = e.find("contentType"); ct != e.end()) {
        if (!ct->is_string() || ct->get<std::string>().find_first_of("\r\n") != std::string::npos)
          return where + ".contentType must be a one-line string";
        a.content_type = ct->get<std::string>();
      }
      answers.push_back(std::move(a));
    }
  }
  if (auto l = doc.find("live"); l != doc.end()) {
    if (!l->is_array()) return "\"live\" must be a list";
    for (std::size_t i = 0; i < l->size(); ++i) {
      const json& e = (*l)[i];
      std::string where = "live[" + std::to_string(i) + "]";
      if (!e.is_object()) return where + " must be an object {messages, close?}";
      ScriptedTurn t;
      auto m = e.find("messages");
      if (m == e.end() || !m->is_array()) return where + ".messages must be a list";
      t.messages = *m;
      if (auto c = e.find("close"); c != e.end()) {
        // Codes a peer may send: 1000-1003, 1007-1011 and 3000-4999.
        int code = c->is_number_integer() ? c->get<int>() : 0;
        bool sendable = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) ||
                        (code >= 3000 && code <= 4999);
        if (!sendable) return where + ".close must be a close code a server may send";
        t.close_code = code;
      }
      if (auto r = e.find("closeReason"); r != e.end()) {
        if (!r->is_string()) return where + ".closeReason must be a string";
        t.close_reason = r->get<std::string>();
      }
      turns.push_back(std::move(t));
    }
  }
  for (auto& a : answers) gateway_.push_back(std::move(a));
  for (auto& t : turns) live_.push_back(std::move(t));
  return {};
}

std::optional<ScriptedAnswer> Script::next_answer() {
  if (gateway_.empty()) return std::nullopt;
  ScriptedAnswer a = std::move(gateway_.front());
  gateway_.pop_front();
  return a;
}

std::optional<ScriptedTurn> Script::next_turn() {
  if (live_.empty()) return std::nullopt;
  ScriptedTurn t = std::move(live_.front());
  live_.pop_front();
  return t;
}

void Script::clear() {
  gateway_.clear();
  live_.clear();
}

}  // namespace pelto::backend
