/*
 * Signs claims as three base64url parts joined by dots, and takes such a token apart to check it.
 * Both directions run the same HMAC over the text before the second dot, so they must be given the
 * same secret. Between calls only the encoded header is kept.
 */
#include "jwt.h"

#include <glib.h>
#include <sodium.h>

#include "util.h"

namespace pelto::backend {
namespace {

std::string hmac_sha256(std::string_view key, std::string_view data) {
  GHmac* h = g_hmac_new(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(key.data()), key.size());
  g_hmac_update(h, reinterpret_cast<const guchar*>(data.data()), static_cast<gssize>(data.size()));
  guint8 digest[32];
  gsize len = sizeof digest;
  g_hmac_get_digest(h, digest, &len);
  g_hmac_unref(h);
  return std::string(reinterpret_cast<char*>(digest), len);
}

}  // namespace

std::string jwt_sign(const nlohmann::json& claims, std::string_view secret) {
  static const std::string header = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
  std::string signing_input = header + "." + base64url_encode(claims.dump());
  return signing_input + "." + base64url_encode(hmac_sha256(secret, signing_input));
}

// The result starts as Malformed, so each bare return reports that, even for a correctly signed
// token whose "exp" is missing or not a number.
JwtResult jwt_verify(std::string_view token, std::string_view secret, int64_t now) {
  JwtResult r;
  auto d1 = token.find('.');
  if (d1 == std::string_view::npos) return r;
  auto d2 = token.find('.', d1 + 1);
  if (d2 == std::string_view::npos || token.find('.', d2 + 1) != std::string_view::npos) return r;
  auto header_raw = base64url_decode(token.substr(0, d1));
  auto payload_raw = base64url_decode(token.substr(d1 + 1, d2 - d1 - 1));
  auto sig = base64url_decode(token.substr(d2 + 1));
  if (!header_raw || !payload_raw || !sig) return r;
  auto header = nlohmann::json::parse(*header_raw, nullptr, false);
  auto payload = nlohmann::json::parse(*payload_raw, nullptr, false);
  if (!header.is_object() || !payload.is_object()) return r;
  auto alg = header.find("alg");
  if (alg == header.end() || *alg != "HS256") return r;
  // Covers the encoded text as received; dumping the parsed JSON again could change its bytes.
  std::string expected = hmac_sha256(secret, token.substr(0, d2));
  // Sizes must match first, since sodium_memcmp reads expected.size() bytes from both; its
  // constant time hides where they differ.
  if (sig->size() != expected.size() ||
      sodium_memcmp(sig->data(), expected.data(), expected.size()) != 0) {
    r.status = JwtStatus::BadSignature;
    return r;
  }
  auto exp = payload.find("exp");
  if (exp == payload.end() || !exp->is_number()) return r;
  // With "exp" 1000, a token passes at 999 and is expired at 1000.
  if (exp->get<double>() <= static_cast<double>(now)) {
    r.status = JwtStatus::Expired;
    return r;
  }
  r.status = JwtStatus::Ok;
  r.claims = std::move(payload);
  return r;
}

}  // namespace pelto::backend
