#pragma once
// Small helpers shared by the backend: encodings, randomness, time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelto::backend {

// Base64 without padding, with the URL-safe alphabet (as JWTs use it).
std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);
// Standard Base64 with padding.
std::string base64_encode(std::string_view bytes);

// Cryptographically random bytes, and a random URL-safe token of n bytes.
std::string random_bytes(std::size_t n);
std::string random_token(std::size_t n = 32);
// A random version-4 UUID in its canonical text form.
std::string uuid_v4();
// Lower-case hex SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// Seconds since the Unix epoch.
int64_t unix_now();
// "2024-01-02T03:04:05Z" (UTC) for a Unix time.
std::string iso_time(int64_t unix_seconds);

// A file of the data folder read whole / written with mode 0600.
std::optional<std::string> read_file(const std::string& path);
bool write_private_file(const std::string& path, std::string_view content);

}  // namespace pelto::backend
