#pragma once
// HS256 JSON Web Tokens: the access tokens of the account service.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace pelto::backend {

std::string jwt_sign(const nlohmann::json& claims, std::string_view secret);

enum class JwtStatus { Ok, Malformed, BadSignature, Expired };

struct JwtResult {
  JwtStatus status = JwtStatus::Malformed;
  nlohmann::json claims;  // set when status is Ok
};

// Checks the form, that the header names HS256, the signature, and that
// "exp" (required, a number) lies after `now`.
JwtResult jwt_verify(std::string_view token, std::string_view secret, int64_t now);

}  // namespace pelto::backend
