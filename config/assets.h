#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pelto::config {

// One entry of the compiled-in asset table: a Brotli stream inside the blob.
struct PackedAsset {
  const char* key;
  std::size_t offset;
  std::size_t packed_size;
  std::size_t size;
};

// An asset ready to serve.
struct Asset {
  std::string key;
  std::string mime;
  std::string bytes;
};

// The table an application context serves its pages from.
class AssetTable {
 public:
  AssetTable(const PackedAsset* entries, std::size_t count, const unsigned char* blob)
      : entries_(entries), count_(count), blob_(blob) {}
  // The table compiled into this program.
  static AssetTable embedded();

  bool contains(std::string_view key) const { return find(key) != nullptr; }
  std::size_t size() const { return count_; }
  // Decompresses the asset with exactly this key.
  std::optional<Asset> get(std::string_view key) const;

 private:
  const PackedAsset* find(std::string_view key) const;
  const PackedAsset* entries_;
  std::size_t count_;
  const unsigned char* blob_;
};

// Maps a request path (no query string) to the key of the asset that serves
// it: the exact asset, else PATH.html, PATH/index.html, and finally
// /index.html. Empty when none of them exists.
std::optional<std::string> resolve_asset_key(std::string_view path,
                                             const std::function<bool(std::string_view)>& exists);

// resolve_asset_key against a table, decompressed.
std::optional<Asset> resolve_asset(const AssetTable& table, std::string_view path);

// MIME type by the key's extension.
std::string mime_type_for(std::string_view key);

}  // namespace pelto::config
