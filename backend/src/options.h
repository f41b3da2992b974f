#pragma once
// Command-line settings of pelto-backend.
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace pelto::backend {

struct Options {
  std::string host = "127.0.0.1";
  int port = 54321;  // 0 picks a free port
  std::string data_dir;
  std::string publishable_key = PELTO_DEFAULT_PUBLISHABLE_KEY;
  bool confirm_email = false;
  std::string model_key;  // empty: offline responder
  std::string upstream = "https://generativelanguage.googleapis.com";
  std::string script_file;
  bool test_control = false;
  int64_t access_token_ttl = 3600;  // seconds
  int64_t max_body_mb = 64;         // gateway request bodies
  int64_t read_timeout = 30;        // seconds a client may keep a request half sent
  // Seconds a call to the model service may take: a gateway call from its
  // connect to the last byte of the answer, the live relay's connect and
  // handshake.
  int64_t model_timeout = 300;
  // Browser origins with CORS access (and allowed on the live socket); the
  // page's development server is added with --test-control.
  std::vector<std::string> allowed_origins = {"app://localhost"};
};

struct HelpRequested {};

// Reads argv; `getenv` supplies PELTO_MODEL_KEY and the XDG folders.
// Gives the options, HelpRequested, or an error text.
std::variant<Options, HelpRequested, std::string> parse_options(
    const std::vector<std::string>& args, const std::function<const char*(const char*)>& getenv);

extern const char* const kUsage;

}  // namespace pelto::backend
