#pragma once
// The offline responder: recognises which of the program's model requests a
// generateContent body is, and answers it in the model service's format
// without a model.
#include <nlohmann/json.hpp>
#include <string>

namespace pelto::backend {

enum class Command {
  Chat,          // free-text chat reply
  ToolChat,      // chat with function declarations
  Judgement,     // activity judgement, JSON answer
  Digest,        // activity digest, JSON answer
  SmallTalk,     // small talk, JSON answer
  ExtractTasks,  // task extraction, JSON answer
  ScreenHelp,    // request with inline images
  Speech,        // text to speech (AUDIO modality)
  Search,        // grounded web search (googleSearch tool)
};

Command classify(const nlohmann::json& body);
const char* command_name(Command c);

// A generateContent answer whose first candidate holds the given parts.
nlohmann::json candidate_response(nlohmann::json parts, const std::string& model);

// The offline answer for every command but Speech (see speech_request).
nlohmann::json offline_answer(Command c, const nlohmann::json& body, const std::string& model);

// What a speech request asks to be spoken, and with which voice.
struct SpeechRequest {
  std::string text;
  std::string voice;
};
SpeechRequest speech_request(const nlohmann::json& body);
// The speech answer around Base64 PCM (16-bit little-endian mono, 24 kHz).
nlohmann::json speech_answer(const std::string& pcm_base64, const std::string& model);

// What the live voice answers to a user turn (a spoken turn has no text;
// the kickoff of a nudge has).
std::string live_reply(const std::string& turn_text);

}  // namespace pelto::backend
