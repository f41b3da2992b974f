#pragma once
// The model gateway: one HTTPS endpoint of the backend project that takes a
// generateContent body, forwards it to the model named in `x-gemini-path`
// and answers with the model service's status and JSON answer.
//
// Every call builds its own HTTP client, sets no time-out and is not retried;
// it blocks its thread until the gateway answers or the connection fails.
// Failures throw pelto::CommandError with one of
//   "요청 실패: {}", "응답 파싱 실패: {}", "{label}({}): {}"
// where label is "Gemini API 오류" (or "Gemini TTS 오류" for speech).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelto::gateway {

// ---- the typed generateContent request ------------------------------------

struct Part {
  std::string text;
};

struct SystemInstruction {
  std::vector<Part> parts;
};

struct Content {
  std::string role;  // "user" or "model"
  std::vector<Part> parts;
};

struct GenerationConfig {
  std::uint32_t maxOutputTokens = 0;
  std::optional<std::string> responseMimeType;  // left out of the body when absent
};

struct GenerateRequest {
  SystemInstruction systemInstruction;
  std::vector<Content> contents;
  GenerationConfig generationConfig;
};

void to_json(nlohmann::ordered_json& j, const Part& p);
void to_json(nlohmann::ordered_json& j, const SystemInstruction& s);
void to_json(nlohmann::ordered_json& j, const Content& c);
void to_json(nlohmann::ordered_json& j, const GenerationConfig& g);
void to_json(nlohmann::ordered_json& j, const GenerateRequest& r);

// ---- the exchange ---------------------------------------------------------

inline constexpr std::string_view kApiErrorLabel = "Gemini API 오류";
inline constexpr std::string_view kTtsErrorLabel = "Gemini TTS 오류";
inline constexpr std::string_view kUnknownError = "알 수 없는 오류";

// Compact JSON text of a body: no white space, UTF-8 unescaped.
std::string write_body(const nlohmann::ordered_json& body);
std::string write_body(const nlohmann::json& body);

// "400 Bad Request"; "599 <unknown status code>" for a status without a
// standard reason phrase.
std::string status_text(long status);

// What came back over the wire before it is interpreted.
struct RawAnswer {
  long status = 0;
  std::string body;
};

// Sends one POST to `url` with the three gateway headers and the body, and
// reads the whole answer. Throws "요청 실패: {}" when nothing could be sent
// (an unusable token included, before anything reaches the wire) and
// "응답 파싱 실패: {}" when the answer could not be read to its end.
RawAnswer post(const std::string& url, std::string_view token, std::string_view model, const std::string& body);

// Interprets an answer: parses the body as JSON whatever the status
// ("응답 파싱 실패: {}"), then fails with "{label}({status}): {message}" for
// a status outside 200..299. Returns the parsed answer of a success.
nlohmann::json read_answer(const RawAnswer& raw, std::string_view error_label);

// post + read_answer.
nlohmann::json exchange(const std::string& url, std::string_view token, std::string_view model,
                        const std::string& body, std::string_view error_label = kApiErrorLabel);

// The first part of the first candidate: candidates[0].content.parts[0]
// (null when any step is missing or of another type).
const nlohmann::json* first_part(const nlohmann::json& answer);
// The parts of the first candidate (null when missing or not a list).
const nlohmann::json* candidate_parts(const nlohmann::json& answer);
// The text of the first part of the first candidate, "" when there is none.
std::string first_text(const nlohmann::json& answer);

// One typed generateContent call; returns the answer text.
std::string gemini_generate(const std::string& url, std::string_view token, std::string_view model,
                            const GenerateRequest& request);

}  // namespace pelto::gateway
