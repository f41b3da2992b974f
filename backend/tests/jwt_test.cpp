/*
 * Tests the URL-safe Base64 helpers and the signing and checking of JWTs built on that encoding.
 * Tokens are signed with one shared secret and verified at a time given as a number, so expiry
 * needs no waiting. The rejection test derives its bad tokens from a valid one and expects a
 * specific status for each.
 */
#include <gtest/gtest.h>

#include "jwt.h"
#include "util.h"

using namespace pelto::backend;
using nlohmann::json;

namespace {

const std::string kSecret = "test-secret-test-secret-test-secret";

TEST(Base64Url, RoundTripsEveryLengthAndRejectsForeignCharacters) {
  std::string bytes;
  for (int i = 0; i < 40; ++i) {
    // Starts at 250 and steps by 37 modulo 256 (250, 31, 68), mixing high and low bytes. The
    // lengths 1 to 40 cover each remainder modulo 3, and so each amount of dropped padding.
    bytes.push_back(static_cast<char>(i * 37 + 250));
    auto enc = base64url_encode(bytes);
    EXPECT_EQ(enc.find_first_of("+/="), std::string::npos);
    auto dec = base64url_decode(enc);
    ASSERT_TRUE(dec.has_value());
    EXPECT_EQ(*dec, bytes);
  }
  // One case for each rule: a character of the standard alphabet, explicit padding, and a length
  // that cannot hold a whole byte.
  EXPECT_FALSE(base64url_decode("ab+c").has_value());
  EXPECT_FALSE(base64url_decode("abc=").has_value());
  EXPECT_FALSE(base64url_decode("a").has_value());
}

TEST(Jwt, SignedTokenVerifiesWithItsClaims) {
  json claims = {{"sub", "u1"}, {"exp", 2000}, {"session_id", "s1"}};
  auto token = jwt_sign(claims, kSecret);
  auto r = jwt_verify(token, kSecret, 1000);
  ASSERT_EQ(r.status, JwtStatus::Ok);
  EXPECT_EQ(r.claims["sub"], "u1");
  EXPECT_EQ(r.claims["session_id"], "s1");
}

TEST(Jwt, RejectsTamperedExpiredForeignAndMalformedTokens) {
  auto token = jwt_sign({{"sub", "u1"}, {"exp", 2000}}, kSecret);
  auto dot1 = token.find('.');
  auto dot2 = token.rfind('.');
  // Keeps the header and signature of the valid token and swaps the payload between them, so the
  // signature no longer fits.
  std::string forged_payload = token.substr(0, dot1 + 1) +
                               base64url_encode(json({{"sub", "admin"}, {"exp", 2000}}).dump()) +
                               token.substr(dot2);
  // The middle piece starts with its own dot, and the final dot leaves the signature empty, so the
  // token still has three parts.
  std::string none_alg = base64url_encode(R"({"alg":"none","typ":"JWT"})") + token.substr(dot1, dot2 - dot1) + ".";
  // The expired row verifies at exactly 2000, the value of exp, so a token is already invalid in
  // that second. The row without exp is correctly signed and still refused.
  struct Case {
    std::string name;
    std::string token;
    std::string secret;
    int64_t now;
    JwtStatus expected;
  } cases[] = {
      {"forged payload", forged_payload, kSecret, 1000, JwtStatus::BadSignature},
      {"other secret", token, "another-secret-another-secret-xx", 1000, JwtStatus::BadSignature},
      {"expired", token, kSecret, 2000, JwtStatus::Expired},
      {"alg none", none_alg, kSecret, 1000, JwtStatus::Malformed},
      {"two parts", token.substr(0, dot2), kSecret, 1000, JwtStatus::Malformed},
      {"empty", "", kSecret, 1000, JwtStatus::Malformed},
      {"four parts", token + ".x", kSecret, 1000, JwtStatus::Malformed},
      {"no exp", jwt_sign({{"sub", "u1"}}, kSecret), kSecret, 1000, JwtStatus::Malformed},
  };
  for (const auto& c : cases) EXPECT_EQ(jwt_verify(c.token, c.secret, c.now).status, c.expected) << c.name;
}

}  // namespace
