#pragma once
// Scripted answers for tests: gateway answers and live-voice turns, each
// consumed in order before the offline responder is asked.
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace pelto::backend {

struct ScriptedAnswer {
  int status = 200;
  std::string body;          // sent as is
  std::string content_type;  // "application/json" unless the script says otherwise
};

struct ScriptedTurn {
  nlohmann::json messages = nlohmann::json::array();  // server messages, sent in order
  std::optional<int> close_code;                      // then close the socket with it
  std::string close_reason;
};

class Script {
 public:
  // Appends {"gateway": [...], "live": [...]}; the whole document is checked
  // first, so a bad one adds nothing. Returns an error text or "".
  std::string append(const nlohmann::json& doc);
  std::optional<ScriptedAnswer> next_answer();
  std::optional<ScriptedTurn> next_turn();
  void clear();
  std::size_t pending_answers() const { return gateway_.size(); }
  std::size_t pending_turns() const { return live_.size(); }

 private:
  std::deque<ScriptedAnswer> gateway_;
  std::deque<ScriptedTurn> live_;
};

}  // namespace pelto::backend
