#include "shell/file_names.h"

#include <climits>
#include <filesystem>

namespace pelto {

std::string fit_file_name(const std::string& name, const std::string& suffix) {
  namespace fs = std::filesystem;
  constexpr std::size_t kLongest = NAME_MAX;
  std::string stem = fs::path(name).stem().string(), ext = fs::path(name).extension().string();
  if (stem.size() + suffix.size() + ext.size() <= kLongest) return stem + suffix + ext;
  // An extension that leaves no room for a character (4 bytes at most) of
  // the stem is cut like the rest of the name.
  if (ext.size() + suffix.size() + 4 > kLongest) {
    stem += ext;
    ext.clear();
  }
  std::size_t cut = kLongest - suffix.size() - ext.size();
  // Back to the first byte of a UTF-8 character.
  while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
  return stem.substr(0, cut) + suffix + ext;
}

}  // namespace pelto
