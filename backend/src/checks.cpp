#include "checks.h"

#include <glib.h>

namespace pelto::backend {
namespace {

bool is_token_char(char c) {
  return g_ascii_isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool is_header_name_list(std::string_view s) {
  if (s.empty() || s.size() > kMaxHeaderListBytes) return false;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    while (i < s.size() && is_token_char(s[i])) ++i;
    if (i == start) return false;  // an empty name
    while (i < s.size() && is_blank(s[i])) ++i;
    if (i == s.size()) return true;
    if (s[i] != ',') return false;
    ++i;
    while (i < s.size() && is_blank(s[i])) ++i;
  }
}

std::optional<std::string> model_of_path(std::string_view path) {
  constexpr std::string_view prefix = "v1beta/models/";
  constexpr std::string_view suffix = ":generateContent";
  if (path.size() <= prefix.size() + suffix.size() || !path.starts_with(prefix) || !path.ends_with(suffix))
    return std::nullopt;
  std::string_view model = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  if (!g_ascii_isalnum(model.front())) return std::nullopt;
  for (char c : model)
    if (!g_ascii_isalnum(c) && c != '.' && c != '_' && c != '-') return std::nullopt;
  return std::string(model);
}

bool valid_email(std::string_view e) {
  if (e.empty() || e.size() > 255 || !g_utf8_validate(e.data(), static_cast<gssize>(e.size()), nullptr))
    return false;
  for (const char* p = e.data(); p < e.data() + e.size(); p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (c == ' ' || g_unichar_iscntrl(c)) return false;
  }
  auto at = e.find('@');
  if (at == 0 || at == std::string_view::npos || e.find('@', at + 1) != std::string_view::npos) return false;
  std::string_view domain = e.substr(at + 1);
  auto dot = domain.find('.', 1);
  return dot != std::string_view::npos && dot + 1 < domain.size();
}

}  // namespace pelto::backend
