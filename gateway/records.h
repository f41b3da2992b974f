#pragma once
// The small JSON records the model commands exchange with the page and the
// model, the cut of a JSON object out of a free-form answer, and the strict
// reading of the model's JSON answers.
//
// Reading is strict: a repeated key fails naming it, a missing required key
// fails naming it, every value must have its field's JSON type (null never
// does), an array is read positionally as the fields in declared order, only
// white space may follow the value, and the first fault ends the reading with
// a message that says where it lies (line and column).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pelto::records {

struct ChatTurn {
  std::string role;  // "user", or "tovu" for the assistant
  std::string text;
};

struct Judgement {
  bool related = false;
  std::string reason;
  std::string nudge;
};

struct DigestSession {
  std::string label;
  std::string category;
  std::string start;
  std::string end;
  std::vector<std::string> apps;
};

struct Digest {
  std::vector<DigestSession> sessions;
  std::string currentFocus;
  std::string status;
  std::string escapeSignal;
  std::string oneLiner;
};

struct SmallTalk {
  std::string talk;
};

struct ExtractedTasks {
  std::vector<std::string> tasks;
};

struct ToolAction {
  std::string name;
  nlohmann::json args;  // exactly as the model sent it; null when it sent none
};

struct ChatActResult {
  std::string text;
  std::vector<ToolAction> actions;
};

struct SpeechAudio {
  std::string data;  // Base64 of 16-bit little-endian mono PCM
  std::uint32_t sampleRate = 24000;
};

// Writers: every key of the record, in declared order.
void to_json(nlohmann::ordered_json& j, const ChatTurn& r);
void to_json(nlohmann::ordered_json& j, const Judgement& r);
void to_json(nlohmann::ordered_json& j, const DigestSession& r);
void to_json(nlohmann::ordered_json& j, const Digest& r);
void to_json(nlohmann::ordered_json& j, const SmallTalk& r);
void to_json(nlohmann::ordered_json& j, const ExtractedTasks& r);
void to_json(nlohmann::ordered_json& j, const ToolAction& r);
void to_json(nlohmann::ordered_json& j, const ChatActResult& r);
void to_json(nlohmann::ordered_json& j, const SpeechAudio& r);

// The part of a model's answer to read as JSON: from the first "{" through
// the last "}" when the first comes before the last, else the whole text.
std::string_view extract_json(std::string_view text);

// A failed reading; what() is the reader's message.
class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Strict readers of a whole text.
Judgement read_judgement(std::string_view text);
Digest read_digest(std::string_view text);
SmallTalk read_small_talk(std::string_view text);
ExtractedTasks read_extracted_tasks(std::string_view text);

// Reads one element of a chat history argument (an already parsed value)
// under the same rules; throws pelto::args::TypeMismatch.
ChatTurn read_chat_turn(const nlohmann::json& value);

}  // namespace pelto::records
