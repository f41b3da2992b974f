/*
 * Converts bytes to and from Base64, makes random identifiers and hashes, formats times, and reads
 * and writes whole files. It rests on GLib, libsodium and POSIX calls, and keeps no state between
 * calls. Random tokens are random bytes passed through the URL-safe encoder, which itself rewrites
 * the output of the standard one. Buffers allocated by GLib are copied into a std::string and
 * freed before returning. Decoding and file access report failure as nullopt or false.
 */
#include "util.h"

#include <fcntl.h>
#include <glib.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

namespace pelto::backend {

std::string base64_encode(std::string_view bytes) {
  gchar* enc = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(enc);
  g_free(enc);
  return out;
}

// Rewrites the standard form: the bytes fb ff encode to +/8= and come out as -_8.
std::string base64url_encode(std::string_view bytes) {
  std::string s = base64_encode(bytes);
  for (char& c : s) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

// Strict on purpose of the alphabet: the standard + and / and the padding = are refused along with
// every other foreign character.
std::optional<std::string> base64url_decode(std::string_view text) {
  std::string s;
  s.reserve(text.size() + 3);
  for (char c : text) {
    if (c == '-') s += '+';
    else if (c == '_') s += '/';
    else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) s += c;
    else return std::nullopt;
  }
  // Four characters carry three bytes, so two or three left over hold one or two bytes, but a
  // single one holds just 6 bits and cannot be valid. The other lengths get their padding back for
  // GLib's decoder.
  if (s.size() % 4 == 1) return std::nullopt;
  while (s.size() % 4 != 0) s += '=';
  gsize len = 0;
  guchar* dec = g_base64_decode(s.c_str(), &len);
  std::string out(reinterpret_cast<char*>(dec), len);
  g_free(dec);
  return out;
}

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  randombytes_buf(out.data(), n);
  return out;
}

// The length counts bytes, not characters: the default 32 bytes give 43 characters.
std::string random_token(std::size_t n) { return base64url_encode(random_bytes(n)); }

std::string uuid_v4() {
  std::string b = random_bytes(16);
  // Puts version 4 in the high half of byte 6 and the variant bits 10 at the top of byte 8,
  // leaving the rest random. With e7 in both places they become 47 and a7.
  b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    // Unsigned before shifting, since a negative char would give a negative index into hex.
    auto v = static_cast<unsigned char>(b[i]);
    out += hex[v >> 4];
    out += hex[v & 15];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  gchar* h = g_compute_checksum_for_data(G_CHECKSUM_SHA256,
                                         reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(h);
  g_free(h);
  return out;
}

int64_t unix_now() { return static_cast<int64_t>(g_get_real_time() / G_USEC_PER_SEC); }

std::string iso_time(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// An empty file gives an empty string; nullopt means the file could not be opened.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes a temporary file beside the target and renames it over the target, so a reader finds
// either the old content or the complete new one. On failure the old file stays in place.
bool write_private_file(const std::string& path, std::string_view content) {
  std::string tmp = path + ".tmp";
  // The mode given to open counts only when the file is created; the fchmod after it covers a
  // leftover temporary file with wider permissions.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  std::size_t done = 0;
  while (done < content.size()) {
    // write may take only part of the data, so the loop goes on from the bytes already done.
    ssize_t w = ::write(fd, content.data() + done, content.size() - done);
    if (w <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(w);
  }
  // Flushed before the rename, so that the final name does not come to point at data that has not
  // reached the disk. The file is closed even when this fails.
  bool ok = ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace pelto::backend
