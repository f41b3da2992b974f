/*
 * Finds Brotli-packed assets by request path and unpacks them into memory. resolve_asset asks
 * resolve_asset_key for a key the table contains, then AssetTable::get finds the entry,
 * decompresses it and picks the MIME type from the key's ending. Nothing is cached here, so each
 * successful request decompresses again.
 */
#include "config/assets.h"

#include <brotli/decode.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>

namespace pelto::config {

const PackedAsset* AssetTable::find(std::string_view key) const {
  auto end = entries_ + count_;
  // Binary search, so the entries must be sorted by key in byte order; in an unsorted table,
  // present keys could seem absent.
  auto it = std::lower_bound(entries_, end, key,
                             [](const PackedAsset& a, std::string_view k) { return std::string_view(a.key) < k; });
  return (it != end && std::string_view(it->key) == key) ? it : nullptr;
}

std::optional<Asset> AssetTable::get(std::string_view key) const {
  const PackedAsset* a = find(key);
  if (!a) return std::nullopt;
  Asset out{a->key, mime_type_for(a->key), std::string(a->size, '\0')};
  size_t n = out.bytes.size();
  // n goes in as the room available and comes out as the bytes written. A stream that is corrupt,
  // or too long or short for the recorded size, gives nullopt rather than partial data.
  if (BrotliDecoderDecompress(a->packed_size, blob_ + a->offset, &n,
                              reinterpret_cast<uint8_t*>(out.bytes.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      n != a->size)
    return std::nullopt;
  return out;
}

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // A percent sign without two hex digits behind it is kept as it is: %41 becomes A, while %4
    // and %zz stay.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::optional<std::string> resolve_asset_key(std::string_view raw,
                                             const std::function<bool(std::string_view)>& exists) {
  // Done before decoding, so an encoded %2F at the end is not dropped as a trailing slash.
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty())
    path = "index.html";
  else if (path.front() == '/')
    path.erase(0, 1);

  // For docs/ the tries are /docs, /docs.html, /docs/index.html and last /index.html, so an
  // unknown path gets the front page; nullopt means even that is absent.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (size_t i = 0; i < std::size(candidates); ++i) {
    if (i > 0) spdlog::debug("asset {} not found, trying {}", candidates[i - 1], candidates[i]);
    if (exists(candidates[i])) return candidates[i];
  }
  return std::nullopt;
}

std::optional<Asset> resolve_asset(const AssetTable& table, std::string_view path) {
  auto key = resolve_asset_key(path, [&](std::string_view k) { return table.contains(k); });
  if (!key) return std::nullopt;
  return table.get(*key);
}

std::string mime_type_for(std::string_view key) {
  // Endings are compared with their dot and by case, so a .json key doesn't match .js, and X.PNG
  // falls to the default.
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},       {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},         {".svg", "image/svg+xml"},  {".wav", "audio/wav"},
      {".png", "image/png"},        {".ico", "image/x-icon"},   {".json", "application/json"},
      {".woff2", "font/woff2"},     {".woff", "font/woff"},     {".txt", "text/plain"},
      {".webmanifest", "application/manifest+json"},
  };
  for (auto& [ext, type] : kTypes)
    if (key.size() >= ext.size() && key.substr(key.size() - ext.size()) == ext) return std::string(type);
  return "application/octet-stream";
}

}  // namespace pelto::config
