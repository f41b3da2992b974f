#pragma once
// The text of a JSON library fault, for the gateway's own messages.
#include <string>

#include <nlohmann/json.hpp>

namespace pelto::json_error {

// The library's description of the fault, without its
// "[json.exception.KIND.NNN] " tag.
inline std::string reason(const nlohmann::json::exception& e) {
  std::string what = e.what();
  if (auto close = what.find("] "); what.rfind("[json.exception.", 0) == 0 && close != std::string::npos)
    what.erase(0, close + 2);
  return what;
}

}  // namespace pelto::json_error
