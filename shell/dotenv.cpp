#include "shell/dotenv.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelto {

namespace fs = std::filesystem;

std::optional<fs::path> find_dotenv(const fs::path& start) {
  std::error_code ec;
  for (fs::path dir = start; !dir.empty(); dir = dir.parent_path()) {
    fs::path candidate = dir / ".env";
    if (fs::is_regular_file(candidate, ec)) return candidate;
    if (dir == dir.parent_path()) break;
  }
  return std::nullopt;
}

static std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The value after "=": quoted ('…' or "…", a backslash in "…" keeps the next
// character inside the quotes) or bare. A comment may follow a quoted value,
// and a bare value where "#" comes after white space; a "#" inside a word is
// part of the value.
static std::optional<std::string> read_value(const std::string& raw) {
  std::string text = trim(raw);
  if (!text.empty() && (text.front() == '"' || text.front() == '\'')) {
    const char quote = text.front();
    std::size_t i = 1;
    while (i < text.size() && text[i] != quote) i += quote == '"' && text[i] == '\\' ? 2 : 1;
    if (i >= text.size()) return std::nullopt;
    std::string value = text.substr(1, i - 1);
    std::string tail = trim(text.substr(i + 1));
    if (!tail.empty() && tail.front() != '#') return std::nullopt;
    return value;
  }
  std::size_t end = 0;
  while (end < raw.size() && !(raw[end] == '#' && end > 0 && is_blank(raw[end - 1]))) ++end;
  return trim(raw.substr(0, end));
}

bool load_dotenv_file(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return false;
  // Parse the whole file first: a malformed file changes nothing.
  std::vector<std::pair<std::string, std::string>> vars;
  std::string line;
  while (std::getline(in, line)) {
    std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    if (t.rfind("export ", 0) == 0) t = trim(t.substr(7));
    auto eq = t.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    std::string key = trim(t.substr(0, eq));
    for (char c : key)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) return false;
    auto value = read_value(t.substr(eq + 1));
    if (!value) return false;
    vars.emplace_back(std::move(key), std::move(*value));
  }
  if (in.bad()) return false;
  for (auto& [k, v] : vars) setenv(k.c_str(), v.c_str(), 0);
  return true;
}

bool load_dotenv() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return false;
  auto file = find_dotenv(cwd);
  return file && load_dotenv_file(*file);
}

}  // namespace pelto
