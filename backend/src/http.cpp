#include "http.h"

#include <glib.h>

#include <algorithm>

namespace pelto::backend {

using nlohmann::json;

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::string header(const Exchange& ex, std::string_view name) {
  for (const auto& [k, v] : ex.headers)
    if (same_name(k, name)) return v;
  return "";
}

void set_header(Exchange& ex, std::string_view name, std::string value) {
  std::erase_if(ex.answer_headers, [name](const auto& h) { return same_name(h.first, name); });
  add_header(ex, name, std::move(value));
}

void add_header(Exchange& ex, std::string_view name, std::string value) {
  ex.answer_headers.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string> query_param(const Exchange& ex, const char* name) {
  if (ex.query.empty()) return std::nullopt;
  GHashTable* t = g_uri_parse_params(ex.query.c_str(), -1, "&", G_URI_PARAMS_NONE, nullptr);
  if (!t) return std::nullopt;
  std::optional<std::string> out;
  if (auto* v = static_cast<const char*>(g_hash_table_lookup(t, name))) out = v;
  g_hash_table_unref(t);
  return out;
}

void respond_raw(Exchange& ex, int status, const std::string& content_type, const std::string& body) {
  ex.status = status;
  ex.answer_body = status == 204 ? "" : body;
  if (status != 204 && !content_type.empty()) set_header(ex, "Content-Type", content_type);
}

void respond_json(Exchange& ex, int status, const json& body) {
  respond_raw(ex, status, "application/json", body.dump(-1, ' ', false, json::error_handler_t::replace));
}

void respond_error(Exchange& ex, int status, const std::string& message) {
  const char* kind = status == 401   ? "UNAUTHENTICATED"
                     : status == 404 ? "NOT_FOUND"
                     : status == 405 ? "METHOD_NOT_ALLOWED"
                     : status == 413 ? "PAYLOAD_TOO_LARGE"
                     : status == 429 ? "RESOURCE_EXHAUSTED"
                     : status == 504 ? "DEADLINE_EXCEEDED"
                     : status >= 500 ? "UNAVAILABLE"
                                     : "INVALID_ARGUMENT";
  respond_json(ex, status, {{"error", {{"code", status}, {"message", message}, {"status", kind}}}});
}

void auth_error(Exchange& ex, int status, const std::string& code, const std::string& text, json extra) {
  json body = {{"code", code}, {"error_code", code}, {"msg", text}};
  for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
  respond_json(ex, status, body);
}

void method_not_allowed(Exchange& ex, const char* allow) {
  set_header(ex, "Allow", allow);
  respond_error(ex, 405, std::string("method not allowed; use ") + allow);
}

std::optional<json> json_body(Exchange& ex, bool auth_shape) {
  // Only a JSON media type: a form or text/plain body is what a page on any
  // origin may send without a preflight.
  std::string type = header(ex, "Content-Type");
  if (!same_name(trimmed(std::string_view(type).substr(0, type.find(';'))), "application/json")) {
    const char* text = "Content-Type must be application/json";
    if (auth_shape) auth_error(ex, 415, "validation_failed", text);
    else respond_error(ex, 415, text);
    return std::nullopt;
  }
  json v = json::parse(ex.body, nullptr, false);
  if (v.is_discarded() || !v.is_object()) {
    if (auth_shape) auth_error(ex, 400, "bad_json", "Could not parse request body as JSON");
    else respond_error(ex, 400, "Invalid JSON payload received: the body must be a JSON object.");
    return std::nullopt;
  }
  return v;
}

std::optional<std::string> string_field(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string bearer(const Exchange& ex) {
  std::string h = header(ex, "Authorization");
  if (h.size() > 7 && g_ascii_strncasecmp(h.c_str(), "Bearer ", 7) == 0) return h.substr(7);
  return {};
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

bool is_allowed_origin(const App& app, const std::string& origin) {
  return std::find(app.opts.allowed_origins.begin(), app.opts.allowed_origins.end(), origin) !=
         app.opts.allowed_origins.end();
}

}  // namespace pelto::backend
