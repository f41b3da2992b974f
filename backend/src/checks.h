#pragma once
// Checks of text that comes from outside (headers, bodies), written as
// plain loops over the bytes: no backtracking matcher runs on outside
// input, so its length cannot exhaust the stack.
#include <optional>
#include <string>
#include <string_view>

namespace pelto::backend {

// Longest Access-Control-Request-Headers list that is echoed back.
inline constexpr std::size_t kMaxHeaderListBytes = 1024;

// A comma-separated list of header names (RFC 9110 tokens, blanks around
// the commas), no longer than kMaxHeaderListBytes.
bool is_header_name_list(std::string_view s);

// The model of an x-gemini-path "v1beta/models/{model}:generateContent",
// where the model is a letter or digit followed by letters, digits, '.',
// '_' and '-'; nothing for any other path.
std::optional<std::string> model_of_path(std::string_view path);

// An e-mail address as sign-up accepts it: at most 255 bytes of UTF-8, one
// '@' with text before it, and a '.' inside the part after it; no blanks
// and no control characters (C0, DEL, C1).
bool valid_email(std::string_view e);

}  // namespace pelto::backend
