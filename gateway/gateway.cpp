#include "gateway/gateway.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>

#include "gateway/json_error.h"
#include "gateway/utf8.h"
#include "ipc/command_error.h"

namespace pelto::gateway {

using nlohmann::json;
using nlohmann::ordered_json;

// ---- request records --------------------------------------------------------

void to_json(ordered_json& j, const Part& p) { j = ordered_json{{"text", p.text}}; }

void to_json(ordered_json& j, const SystemInstruction& s) { j = ordered_json{{"parts", s.parts}}; }

void to_json(ordered_json& j, const Content& c) { j = ordered_json{{"role", c.role}, {"parts", c.parts}}; }

void to_json(ordered_json& j, const GenerationConfig& g) {
  j = ordered_json{{"maxOutputTokens", g.maxOutputTokens}};
  if (g.responseMimeType) j["responseMimeType"] = *g.responseMimeType;
}

void to_json(ordered_json& j, const GenerateRequest& r) {
  j = ordered_json{{"systemInstruction", r.systemInstruction},
                   {"contents", r.contents},
                   {"generationConfig", r.generationConfig}};
}

// ---- compact writer ------------------------------------------------------------
//
// The same bytes as the JSON library's compact dump (ill-formed UTF-8
// replaced), but a run of characters that need no escape is copied whole:
// screen captures make bodies of many megabytes.

namespace {

void write_string(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t run = i;
    while (i < s.size()) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++i;
    }
    out.append(s.data() + run, i - run);
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      bool valid;
      const std::size_t len = utf8::next_char(s, i, valid);
      if (valid) {
        out.append(s.data() + i, len);
      } else {
        out += "\xEF\xBF\xBD";
      }
      i += len;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    ++i;
  }
  out += '"';
}

template <class Json>
void write_value(const Json& v, std::string& out) {
  switch (v.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        write_string(it.key(), out);
        out += ':';
        write_value(it.value(), out);
      }
      out += '}';
      break;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        write_value(e, out);
      }
      out += ']';
      break;
    }
    case Json::value_t::string: write_string(v.template get_ref<const std::string&>(), out); break;
    default: out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

// The written size when nothing needs an escape; reserving it spares the
// copies of a growing buffer.
template <class Json>
std::size_t plain_size(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      std::size_t n = 2;
      for (auto it = v.begin(); it != v.end(); ++it) n += it.key().size() + 4 + plain_size(it.value());
      return n;
    }
    case Json::value_t::array: {
      std::size_t n = 2;
      for (const auto& e : v) n += 1 + plain_size(e);
      return n;
    }
    case Json::value_t::string: return v.template get_ref<const std::string&>().size() + 2;
    default: return 24;
  }
}

template <class Json>
std::string write_compact(const Json& body) {
  std::string out;
  out.reserve(plain_size(body));
  write_value(body, out);
  return out;
}

}  // namespace

std::string write_body(const ordered_json& body) { return write_compact(body); }

std::string write_body(const json& body) { return write_compact(body); }

// ---- status line ------------------------------------------------------------

namespace {

const char* reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
  }
}

}  // namespace

std::string status_text(long status) {
  const char* phrase = reason_phrase(status);
  return std::to_string(status) + " " + (phrase ? phrase : "<unknown status code>");
}

// ---- the wire ---------------------------------------------------------------

namespace {

[[noreturn]] void request_failed(std::string_view why) {
  throw CommandError("요청 실패: " + utf8::make_valid(why));
}

[[noreturn]] void unreadable(std::string_view why) {
  throw CommandError("응답 파싱 실패: " + utf8::make_valid(why));
}

// A header value may hold visible characters, blanks and tabs; anything else
// (a line break above all) would let the value spill into further header
// lines, and libcurl sends such a value as it is.
bool fits_header(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

void init_curl_once() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) request_failed(curl_easy_strerror(rc));
}

struct Easy {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    if (handle) curl_easy_cleanup(handle);
    curl_slist_free_all(headers);
  }
  void header(const std::string& line) {
    curl_slist* next = curl_slist_append(headers, line.c_str());
    if (!next) request_failed("out of memory");
    headers = next;
  }
};

size_t collect_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Follows the response heads as they arrive, to tell a failure to send (no
// final head yet, or a redirect still to be followed) from a failure to read
// an answer whose head has come.
struct HeadWatch {
  long status = 0;
  bool redirect = false;
  bool complete = false;
};

size_t watch_head(char* data, size_t size, size_t count, void* user) {
  auto* watch = static_cast<HeadWatch*>(user);
  const std::string_view line(data, size * count);
  auto starts_with_nocase = [&](std::string_view prefix) {
    if (line.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(line[i])) != prefix[i]) return false;
    return true;
  };
  if (starts_with_nocase("http/")) {
    const auto blank = line.find(' ');
    watch->status = blank == std::string_view::npos ? 0 : std::atol(std::string(line.substr(blank + 1, 3)).c_str());
    watch->redirect = false;
    watch->complete = false;
  } else if (starts_with_nocase("location:")) {
    const long s = watch->status;
    watch->redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
  } else if (line == "\r\n" || line == "\n") {
    // An interim 1xx head is not the answer's head.
    watch->complete = watch->status >= 200;
  }
  return size * count;
}

}  // namespace

RawAnswer post(const std::string& url, std::string_view token, std::string_view model, const std::string& body) {
  if (!fits_header(token)) request_failed("invalid header value for authorization");
  const std::string path = "v1beta/models/" + std::string(model) + ":generateContent";
  if (!fits_header(path)) request_failed("invalid header value for x-gemini-path");

  init_curl_once();
  Easy easy;
  if (!easy.handle) request_failed("the HTTP client could not be created");
  easy.header("authorization: Bearer " + std::string(token));
  easy.header("x-gemini-path: " + path);
  easy.header("content-type: application/json");
  // Without this libcurl asks large bodies for "100-continue" and waits.
  easy.header("Expect:");

  RawAnswer answer;
  HeadWatch head;
  char error[CURL_ERROR_SIZE] = "";
  CURL* h = easy.handle;
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, watch_head);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &head);

  const CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  if (rc != CURLE_OK) {
    const std::string why = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
    // A failure after the answer's head arrived is a failure to read it.
    if (head.complete && !head.redirect) unreadable("error decoding response body: " + why);
    request_failed(why);
  }
  return answer;
}

// ---- reading the answer -----------------------------------------------------

namespace {

// Deeper answers are refused: writing one back would recurse without bound.
constexpr int kMaxDepth = 128;

struct TooDeep {};

json parse_answer(const std::string& body) {
  try {
    return json::parse(body, [](int depth, json::parse_event_t event, json&) {
      if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
          depth >= kMaxDepth)
        throw TooDeep{};
      return true;
    });
  } catch (const json::exception& e) {
    // Not JSON, or a number beyond the double range (out_of_range).
    unreadable("error decoding response body: " + json_error::reason(e));
  } catch (const TooDeep&) {
    unreadable("error decoding response body: nesting deeper than " + std::to_string(kMaxDepth) + " levels");
  }
}

const json* member(const json* v, const char* key) {
  if (!v || !v->is_object()) return nullptr;
  auto it = v->find(key);
  return it == v->end() ? nullptr : &*it;
}

const json* first_element(const json* v) {
  if (!v || !v->is_array() || v->empty()) return nullptr;
  return &v->front();
}

}  // namespace

json read_answer(const RawAnswer& raw, std::string_view error_label) {
  json answer = parse_answer(raw.body);
  if (raw.status >= 200 && raw.status <= 299) return answer;
  const json* message = member(member(&answer, "error"), "message");
  const std::string text = message && message->is_string() ? message->get<std::string>() : std::string(kUnknownError);
  throw CommandError(std::string(error_label) + "(" + status_text(raw.status) + "): " + text);
}

json exchange(const std::string& url, std::string_view token, std::string_view model, const std::string& body,
              std::string_view error_label) {
  return read_answer(post(url, token, model, body), error_label);
}

const json* candidate_parts(const json& answer) {
  const json* parts = member(member(first_element(member(&answer, "candidates")), "content"), "parts");
  return parts && parts->is_array() ? parts : nullptr;
}

const json* first_part(const json& answer) { return first_element(candidate_parts(answer)); }

std::string first_text(const json& answer) {
  const json* text = member(first_part(answer), "text");
  return text && text->is_string() ? text->get<std::string>() : std::string();
}

std::string gemini_generate(const std::string& url, std::string_view token, std::string_view model,
                            const GenerateRequest& request) {
  return first_text(exchange(url, token, model, write_body(ordered_json(request))));
}

}  // namespace pelto::gateway
