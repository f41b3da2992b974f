#include "shell/dotenv.h"

#include <cstdlib>
#include <fstream>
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
    std::string value = trim(t.substr(eq + 1));
    for (char c : key)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) return false;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) {
      if (value.back() != value.front()) return false;
      value = value.substr(1, value.size() - 2);
    } else if (auto hash = value.find(" #"); hash != std::string::npos) {
      value = trim(value.substr(0, hash));
    }
    vars.emplace_back(std::move(key), std::move(value));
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
