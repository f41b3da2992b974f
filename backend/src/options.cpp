/*
 * Turns the command line and a few environment variables into one settings object, or into a help
 * request or an error text. A single pass over the arguments fills the settings and stops at the
 * first argument it cannot accept. What depends on several inputs (development origins, model key,
 * data directory) is settled after that pass, so the order of options does not affect it. The
 * model key file is the one file read here; nothing is created or written.
 */
#include "options.h"

#include <charconv>

#include "util.h"

namespace pelto::backend {

// Printed by main to stdout for a help request and to stderr after an option error. The defaults
// in it are plain text, so changing a default means editing this too.
const char* const kUsage =
    "usage: pelto-backend [options]\n"
    "  --host ADDR              address to listen on (default 127.0.0.1)\n"
    "  --port N                 port (default 54321; 0 picks a free one)\n"
    "  --data-dir DIR           accounts and signing secret\n"
    "                           (default $XDG_DATA_HOME/pelto-backend)\n"
    "  --publishable-key KEY    client key the page sends as apikey\n"
    "  --confirm-email          sign-up requires e-mail confirmation (no session until confirmed)\n"
    "  --model-key-file FILE    model-service key (else $PELTO_MODEL_KEY); without one the\n"
    "                           gateway answers offline\n"
    "  --upstream URL           model service base URL (default https://generativelanguage.googleapis.com)\n"
    "  --script FILE            JSON file of scripted answers, used before the offline responder\n"
    "  --test-control           enable the /__test/ control endpoints and CORS for the page's\n"
    "                           development server on port 1420 (tests and development only)\n"
    "  --access-token-ttl SECS  access-token lifetime (default 3600)\n"
    "  --max-body-mb N          largest gateway request body (default 64)\n"
    "  --read-timeout SECS      close a connection that sends nothing of its request, or\n"
    "                           takes nothing of its answer, for this long (default 30)\n"
    "  --model-timeout SECS     give up a call to the model service not done in this long\n"
    "                           (default 300)\n"
    "  --allow-origin ORIGIN    another browser origin allowed by CORS (repeatable)\n"
    "  --help                   this text\n";

namespace {

// Takes the whole string or nothing: "80x" stops at the x and is refused, as are an empty string,
// a leading '+' or space, and a number too big for 64 bits. `out` is written only on success, so a
// refused value leaves the earlier setting in place.
bool parse_int(const std::string& s, int64_t lo, int64_t hi, int64_t& out) {
  int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

// Trims the end only, so a key file holding "abc\r\n" gives "abc"; leading spaces and tabs stay.
std::string trim_line(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

std::variant<Options, HelpRequested, std::string> parse_options(
    const std::vector<std::string>& args, const std::function<const char*(const char*)>& getenv) {
  Options o;
  std::string key_file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Steps `i` onto the value so the loop does not read it as an option. Whatever follows is
    // taken, even another option: "--host --port" sets the host to "--port". `a` still refers to
    // the option itself, which the error texts rely on.
    auto value = [&](std::string& out) -> bool {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    // Returns an empty string on success, otherwise the error text for the caller to return.
    auto number = [&](int64_t lo, int64_t hi, int64_t& out) -> std::string {
      std::string v;
      if (!value(v)) return "missing value for " + a;
      if (!parse_int(v, lo, hi, out)) return "invalid value for " + a + ": " + v;
      return {};
    };
    std::string err;
    if (a == "--help" || a == "-h") return HelpRequested{};
    if (a == "--host") {
      if (!value(o.host)) return "missing value for " + a;
    } else if (a == "--port") {
      int64_t p = 0;
      // The range check makes the narrowing to int below lossless.
      if (!(err = number(0, 65535, p)).empty()) return err;
      o.port = static_cast<int>(p);
    } else if (a == "--data-dir") {
      if (!value(o.data_dir)) return "missing value for " + a;
    } else if (a == "--publishable-key") {
      if (!value(o.publishable_key) || o.publishable_key.empty()) return "missing value for " + a;
    } else if (a == "--confirm-email") {
      o.confirm_email = true;
    } else if (a == "--model-key-file") {
      if (!value(key_file)) return "missing value for " + a;
    } else if (a == "--upstream") {
      if (!value(o.upstream)) return "missing value for " + a;
      while (!o.upstream.empty() && o.upstream.back() == '/') o.upstream.pop_back();
      if (o.upstream.rfind("http://", 0) != 0 && o.upstream.rfind("https://", 0) != 0)
        return "--upstream must be an http:// or https:// URL";
    } else if (a == "--script") {
      if (!value(o.script_file)) return "missing value for " + a;
    } else if (a == "--test-control") {
      o.test_control = true;
    } else if (a == "--access-token-ttl") {
      // At most 604800 seconds, one week.
      if (!(err = number(1, 7 * 24 * 3600, o.access_token_ttl)).empty()) return err;
    } else if (a == "--max-body-mb") {
      if (!(err = number(1, 1024, o.max_body_mb)).empty()) return err;
    } else if (a == "--read-timeout") {
      if (!(err = number(1, 3600, o.read_timeout)).empty()) return err;
    } else if (a == "--model-timeout") {
      if (!(err = number(1, 3600, o.model_timeout)).empty()) return err;
    } else if (a == "--allow-origin") {
      std::string origin;
      if (!value(origin) || origin.empty()) return "missing value for " + a;
      o.allowed_origins.push_back(origin);
    } else {
      return "unknown option: " + a;
    }
  }
  if (o.test_control) {
    o.allowed_origins.push_back("http://localhost:1420");
    o.allowed_origins.push_back("http://127.0.0.1:1420");
  }
  // A key file that was named wins over the environment, and an unreadable or blank one is an
  // error, not a fall back to the variable.
  if (!key_file.empty()) {
    auto k = read_file(key_file);
    if (!k) return "cannot read the model key file " + key_file;
    o.model_key = trim_line(*k);
    if (o.model_key.empty()) return "the model key file " + key_file + " is empty";
  } else if (const char* k = getenv("PELTO_MODEL_KEY"); k && *k) {
    o.model_key = trim_line(k);
  }
  // With HOME=/home/u and XDG_DATA_HOME unset or empty, this gives
  // /home/u/.local/share/pelto-backend.
  if (o.data_dir.empty()) {
    const char* xdg = getenv("XDG_DATA_HOME");
    const char* home = getenv("HOME");
    if (xdg && *xdg) o.data_dir = std::string(xdg) + "/pelto-backend";
    else if (home && *home) o.data_dir = std::string(home) + "/.local/share/pelto-backend";
    else return "no --data-dir given and neither XDG_DATA_HOME nor HOME is set";
  }
  return o;
}

}  // namespace pelto::backend
