// The account endpoints (/auth/v1/…), as the page's auth library calls them.
#include <glib.h>
#include <sodium.h>

#include <chrono>
#include <utility>

#include "checks.h"
#include "http.h"
#include "jwt.h"
#include "util.h"

namespace pelto::backend {

using nlohmann::json;

namespace {

constexpr int64_t kRefreshReuseWindow = 10;  // seconds
// Checked at sign-up and at sign-in, so a longer password does not reach the hashing pool.
constexpr std::size_t kMaxPasswordBytes = 1024;

// Characters of valid UTF-8, every byte counted (a NUL is a character).
std::size_t characters(std::string_view s) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped: "é" is 0xC3 0xA9, where only 0xC3
  // counts, so two bytes make one character.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool bounded_equal(const std::string& a, const std::string& b) {
  // The sizes are compared first because sodium_memcmp() reads the same number of bytes from both
  // sides. For equal sizes its time does not depend on where the bytes differ.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// ---------------------------------------------------------------- accounts

json user_json(const User& u, bool confirmation_sent = false) {
  // The password hash is left out on purpose of this public form. Times that are not set are
  // omitted as keys instead of being sent as null.
  json j = {{"id", u.id},
            {"aud", "authenticated"},
            {"role", "authenticated"},
            {"email", u.email},
            {"phone", ""},
            {"app_metadata", {{"provider", "email"}, {"providers", json::array({"email"})}}},
            {"user_metadata", json::object()},
            {"identities", json::array()},
            {"created_at", iso_time(u.created_at)},
            {"updated_at", iso_time(u.updated_at)},
            {"is_anonymous", false}};
  if (u.confirmed_at) {
    j["email_confirmed_at"] = iso_time(*u.confirmed_at);
    j["confirmed_at"] = iso_time(*u.confirmed_at);
  }
  if (u.last_sign_in_at) j["last_sign_in_at"] = iso_time(*u.last_sign_in_at);
  if (confirmation_sent) j["confirmation_sent_at"] = iso_time(u.created_at);
  return j;
}

std::string access_token(const App& app, const User& u, const std::string& session_id, int64_t now) {
  // session_id ties the token to a row that check_access_token() looks up, so ending the session
  // cuts the token off before exp. With now 1000 and a lifetime of 3600, exp is 4600.
  json claims = {{"aud", "authenticated"},
                 {"exp", now + app.opts.access_token_ttl},
                 {"iat", now},
                 {"iss", "pelto-backend"},
                 {"sub", u.id},
                 {"email", u.email},
                 {"phone", ""},
                 {"app_metadata", {{"provider", "email"}, {"providers", json::array({"email"})}}},
                 {"user_metadata", json::object()},
                 {"role", "authenticated"},
                 {"aal", "aal1"},
                 {"amr", json::array({{{"method", "password"}, {"timestamp", now}}})},
                 {"session_id", session_id},
                 {"is_anonymous", false}};
  return jwt_sign(claims, app.secret);
}

json session_json(App& app, const User& u, const std::string& session_id,
                  const std::string& refresh_token, int64_t now) {
  return {{"access_token", access_token(app, u, session_id, now)},
          {"token_type", "bearer"},
          {"expires_in", app.opts.access_token_ttl},
          {"expires_at", now + app.opts.access_token_ttl},
          {"refresh_token", refresh_token},
          {"user", user_json(u)}};
}

json new_session(App& app, const User& u) {
  // One clock reading serves the rows and the token claims, so they agree. The session comes first
  // because the refresh token's row refers to it by foreign key.
  int64_t now = unix_now();
  std::string sid = app.accounts->create_session(u.id, now);
  std::string refresh = app.accounts->issue_refresh_token(sid, u.id, now);
  return session_json(app, u, sid, refresh, now);
}

}  // namespace

// Checks a bearer access token: signature, expiry, live session, user.
Caller check_access_token(App& app, const std::string& token) {
  Caller c;
  if (token.empty()) return c;
  auto r = jwt_verify(token, app.secret, unix_now());
  if (r.status == JwtStatus::Expired) {
    c.check = TokenCheck::Expired;
    return c;
  }
  // Set ahead of the remaining tests, so that a bad signature, a missing claim or an unknown user
  // can just return and be reported as Invalid.
  c.check = TokenCheck::Invalid;
  if (r.status != JwtStatus::Ok) return c;
  auto sub = r.claims.find("sub");
  auto sid = r.claims.find("session_id");
  // The types are tested as well as the presence, since get<std::string>() throws on a claim that
  // is not a string.
  if (sub == r.claims.end() || !sub->is_string() || sid == r.claims.end() || !sid->is_string()) return c;
  c.session_id = sid->get<std::string>();
  // A valid signature is not enough: the session is looked up on each call, which makes a logout
  // take effect at once.
  if (!app.accounts->session_active(c.session_id)) {
    c.check = TokenCheck::SessionEnded;
    return c;
  }
  c.user = app.accounts->find_by_id(sub->get<std::string>());
  if (!c.user) return c;
  c.check = TokenCheck::Ok;
  return c;
}

namespace {

// The publishable key, in the apikey header only: a key in the URL would let
// any page send simple cross-site requests.
bool check_api_key(App& app, Exchange& ex) {
  std::string key = header(ex, "apikey");
  if (key.empty()) {
    respond_json(ex, 401, {{"message", "No API key found in request"},
                            {"hint", "No `apikey` request header was found."}});
    return false;
  }
  if (!bounded_equal(key, app.opts.publishable_key)) {
    respond_json(ex, 401, {{"message", "Invalid API key"},
                            {"hint", "Double check the apikey you sent with the request."}});
    return false;
  }
  return true;
}

// Validated e-mail (lower case) and password, or an error answered.
std::optional<std::pair<std::string, std::string>> credentials(Exchange& ex,
                                                               const json& body) {
  auto email = string_field(body, "email");
  auto password = string_field(body, "password");
  if (!email || email->empty()) {
    auth_error(ex, 400, "validation_failed", "An email address is required");
    return std::nullopt;
  }
  // Only a missing password is refused here. An empty one passes and is caught by the length check
  // in handle_signup().
  if (!password) {
    auth_error(ex, 400, "validation_failed", "Signup requires a valid password");
    return std::nullopt;
  }
  // The lower-case form is what gets stored, looked up and used as the budget key, so spellings
  // that differ only in case share one account and one budget.
  std::string e = lower(*email);
  if (!valid_email(e)) {
    auth_error(ex, 400, "validation_failed", "Unable to validate email address: invalid format");
    return std::nullopt;
  }
  return std::make_pair(e, *password);
}

// The monotonic clock counts microseconds from an arbitrary start, so changing the system time
// neither refills nor freezes a budget. Its values must not be mixed with those of unix_now().
int64_t now_ms() { return g_get_monotonic_time() / 1000; }

void too_many_requests(Exchange& ex) {
  auth_error(ex, 429, "over_request_rate_limit", "Request rate limit reached");
}

// Hashes on the bounded pool for `account` (the lower-case e-mail), while
// the account and the client's address are within their budgets; then
// `answer` answers, and tells whether the password was wrong. Over a
// budget the request is answered 429 at once, and when no place in the
// hashing queue comes in time 429 too.
Task<> hash_or_refuse(App& app, Exchange& ex, const std::string& account, const std::function<void()>& work,
                      const std::function<bool(Exchange&)>& answer) {
  // Copied so that the finish() after the wait gets the very key that admit() was given.
  const std::string client = ex.client;
  if (!app.account_attempts.admit(account, now_ms())) co_return too_many_requests(ex);
  if (!app.client_attempts.admit(client, now_ms())) {
    // The account's slot was already taken when the client was refused; it is given back without
    // charging a failure, as no password was checked.
    app.account_attempts.finish(account, false, now_ms());
    co_return too_many_requests(ex);
  }
  bool failed = false;
  // `work` runs on the pool, and `answer` is called only after it has completed. Without a place
  // in the queue neither result is looked at and `failed` stays false, so a busy server costs the
  // account nothing.
  if (co_await on_pool(*app.hashing, work, std::chrono::milliseconds(kHashPlaceWaitMs))) failed = answer(ex);
  else too_many_requests(ex);
  app.account_attempts.finish(account, failed, now_ms());
  // A wrong password is charged to the account alone; the client's entry only gets its slot back.
  app.client_attempts.finish(client, false, now_ms());
}

Task<> handle_signup(App& app, Exchange& ex) {
  auto body = json_body(ex, true);
  if (!body) co_return;
  auto cred = credentials(ex, *body);
  if (!cred) co_return;
  auto [email, password] = *cred;
  // The minimum counts characters and the maximum below counts bytes: six "é" are 12 bytes and
  // pass as 6 characters.
  if (characters(password) < 6) {
    auth_error(ex, 422, "weak_password", "Password should be at least 6 characters.",
               {{"weak_password", {{"reasons", json::array({"length"})}}}});
    co_return;
  }
  if (password.size() > kMaxPasswordBytes) {
    auth_error(ex, 422, "validation_failed", "Password cannot be longer than 1024 bytes");
    co_return;
  }
  // Saves a hash for an address already taken, but does not settle it: another sign-up can take
  // the address while this one is hashing. The UNIQUE column behind create_user() decides, hence
  // the second check in `answer`.
  if (app.accounts->find_by_email(email)) {
    auth_error(ex, 422, "user_already_exists", "User already registered");
    co_return;
  }
  // Shared by both lambdas: `work` fills it on the pool and `answer` reads it afterwards. It stays
  // empty when hashing fails, for instance for lack of memory.
  auto hash = std::make_shared<std::string>();
  // Works on its own copies and leaves app alone, since the account database must not be used from
  // a pool thread while another uses it.
  const std::function<void()> work = [hash, password] {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.c_str(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) == 0)
      *hash = out;
  };
  const std::function<bool(Exchange&)> answer = [&app, hash, email](Exchange& m) {
    if (hash->empty()) {
      auth_error(m, 500, "unexpected_failure", "Could not hash the password");
    } else if (auto u = app.accounts->create_user(email, *hash, !app.opts.confirm_email, unix_now()); !u) {
      auth_error(m, 422, "user_already_exists", "User already registered");
    } else if (app.opts.confirm_email) {
      respond_json(m, 200, user_json(*u, true));  // no session until confirmed
    } else {
      app.accounts->record_sign_in(u->id, unix_now());
      // Read again so that the reply carries the last_sign_in_at just written.
      u = app.accounts->find_by_id(u->id);
      respond_json(m, 200, new_session(app, *u));
    }
    // Sign-up has no password to guess, so no outcome is charged as a failure.
    return false;
  };
  co_await hash_or_refuse(app, ex, email, work, answer);
}

Task<> handle_password_grant(App& app, Exchange& ex, const json& body) {
  auto email = string_field(body, "email");
  auto password = string_field(body, "password");
  if (!email || !password) {
    auth_error(ex, 400, "validation_failed", "Only an email address or phone number should be provided on login.");
    co_return;
  }
  // What sign-up refuses no account has: refused without spending a hash.
  std::string address = lower(*email);
  if (!valid_email(address) || characters(*password) < 6 || password->size() > kMaxPasswordBytes) {
    auth_error(ex, 400, "invalid_credentials", "Invalid login credentials");
    co_return;
  }
  auto user = app.accounts->find_by_email(address);
  // Unknown e-mails cost the same verification as known ones.
  std::string stored = user ? user->password_hash : app.dummy_hash;
  // Starts as false, so only a completed, successful verification can let the caller in.
  auto ok = std::make_shared<bool>(false);
  std::string pw = *password;
  const std::function<void()> work = [ok, stored, pw] {
    *ok = crypto_pwhash_str_verify(stored.c_str(), pw.c_str(), pw.size()) == 0;
  };
  const std::function<bool(Exchange&)> answer = [&app, ok, user](Exchange& m) {
    // Both tests are needed: for an unknown e-mail the password was verified against dummy_hash,
    // and even a match there must not sign anyone in.
    if (!user || !*ok) {
      auth_error(m, 400, "invalid_credentials", "Invalid login credentials");
      // Charged for unknown e-mails too, so the request limit does not tell which addresses have
      // accounts.
      return true;
    }
    // Tested only after the password proved right, so the unconfirmed state is shown to someone
    // who knows the password and costs no failure.
    if (!user->confirmed_at) {
      auth_error(m, 400, "email_not_confirmed", "Email not confirmed");
    } else {
      app.accounts->record_sign_in(user->id, unix_now());
      respond_json(m, 200, new_session(app, *app.accounts->find_by_id(user->id)));
    }
    return false;
  };
  co_await hash_or_refuse(app, ex, address, work, answer);
}

// The successor of a refresh token: unguessable without the server secret,
// and the same each time, so windows that refresh at once agree on it.
std::string refresh_successor(const std::string& secret, const std::string& parent) {
  GHmac* h = g_hmac_new(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(secret.data()), secret.size());
  // The prefix keeps this use of the secret apart from jwt_sign(), which is given the same one.
  // Changing it, or the secret, breaks the chain: a token just spent would no longer lead to its
  // stored successor, and showing it again would end the session.
  std::string input = "refresh-token-successor:" + parent;
  g_hmac_update(h, reinterpret_cast<const guchar*>(input.data()), static_cast<gssize>(input.size()));
  guint8 digest[32];
  // In and out: the room in the buffer before the call, the bytes written after it.
  gsize len = sizeof digest;
  g_hmac_get_digest(h, digest, &len);
  g_hmac_unref(h);
  return base64url_encode(std::string(reinterpret_cast<char*>(digest), len));
}

void handle_refresh_grant(App& app, Exchange& ex, const json& body) {
  auto token = string_field(body, "refresh_token");
  if (!token || token->empty()) {
    auth_error(ex, 400, "validation_failed", "refresh_token required");
    return;
  }
  int64_t now = unix_now();
  auto r = app.accounts->rotate_refresh_token(*token, now, kRefreshReuseWindow, [&app](const std::string& parent) {
    return refresh_successor(app.secret, parent);
  });
  // Rotation has already changed the store by now: Ok means a usable token is in r.token, Reused
  // that the session was ended. A vanished user, an unknown token and an ended session share one
  // answer below, so the client cannot tell them apart.
  switch (r.status) {
    case RefreshStatus::Ok: {
      auto user = app.accounts->find_by_id(r.user_id);
      if (!user) break;
      respond_json(ex, 200, session_json(app, *user, r.session_id, r.token, now));
      return;
    }
    case RefreshStatus::Reused:
      auth_error(ex, 400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
      return;
    case RefreshStatus::NotFound:
    case RefreshStatus::SessionEnded:
      break;
  }
  auth_error(ex, 400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
}

Task<> handle_token(App& app, Exchange& ex) {
  auto grant = query_param(ex, "grant_type").value_or("");
  if (grant != "password" && grant != "refresh_token") {
    auth_error(ex, 400, "validation_failed", "unsupported_grant_type");
    co_return;
  }
  auto body = json_body(ex, true);
  if (!body) co_return;
  // Only the password grant hashes and may have to wait; a refresh is answered before this
  // coroutine returns.
  if (grant == "password") co_await handle_password_grant(app, ex, *body);
  else handle_refresh_grant(app, ex, *body);
}

// The caller of /user and /logout, or an error answered.
std::optional<Caller> auth_caller(App& app, Exchange& ex) {
  std::string token = bearer(ex);
  if (token.empty()) {
    auth_error(ex, 401, "no_authorization", "This endpoint requires a valid Bearer token");
    return std::nullopt;
  }
  Caller c = check_access_token(app, token);
  switch (c.check) {
    // Ok is the one result for which check_access_token() has set the user, so handlers may
    // dereference c->user without a test.
    case TokenCheck::Ok: return c;
    case TokenCheck::SessionEnded:
      auth_error(ex, 403, "session_not_found", "Session from session_id claim in JWT does not exist");
      return std::nullopt;
    case TokenCheck::Expired:
      auth_error(ex, 403, "bad_jwt", "invalid JWT: unable to parse or verify signature, token has expired");
      return std::nullopt;
    default:
      auth_error(ex, 403, "bad_jwt", "invalid JWT: unable to parse or verify signature");
      return std::nullopt;
  }
}

void handle_user(App& app, Exchange& ex) {
  if (auto c = auth_caller(app, ex)) respond_json(ex, 200, user_json(*c->user));
}

void handle_logout(App& app, Exchange& ex) {
  auto c = auth_caller(app, ex);
  if (!c) return;
  // Without a scope all of the user's sessions end, including the one making the call. An unknown
  // scope is refused before anything is changed.
  std::string scope = query_param(ex, "scope").value_or("global");
  int64_t now = unix_now();
  if (scope == "local") {
    app.accounts->end_session(c->session_id, now);
  } else if (scope == "others") {
    app.accounts->end_user_sessions(c->user->id, c->session_id, now);
  } else if (scope == "global") {
    app.accounts->end_user_sessions(c->user->id, "", now);
  } else {
    auth_error(ex, 400, "validation_failed", "Unsupported logout scope");
    return;
  }
  respond_raw(ex, 204, "", "");
}

void handle_recover(App& app, Exchange& ex) {
  auto body = json_body(ex, true);
  if (!body) return;
  auto email = string_field(*body, "email");
  if (!email || !valid_email(lower(*email))) {
    auth_error(ex, 400, "validation_failed", "Unable to validate email address: invalid format");
    return;
  }
  // Accepted whether or not the account exists; no mail leaves this machine.
  respond_json(ex, 200, json::object());
}

}  // namespace

namespace {

// Exactly one of the two function pointers is set: handle_auth() tries `answer` and otherwise
// calls `answer_later` without a null test.
struct Route {
  const char* path;
  const char* method;
  void (*answer)(App&, Exchange&);         // answers at once
  Task<> (*answer_later)(App&, Exchange&);  // or once its work is done
};

// Each path appears once. handle_auth() stops at the first row whose path matches, so a second row
// with another method would be answered 405 instead of being reached.
constexpr Route kRoutes[] = {
    {"/auth/v1/signup", "POST", nullptr, handle_signup}, {"/auth/v1/token", "POST", nullptr, handle_token},
    {"/auth/v1/user", "GET", handle_user, nullptr},      {"/auth/v1/logout", "POST", handle_logout, nullptr},
    {"/auth/v1/recover", "POST", handle_recover, nullptr},
};

void add_api_version(Exchange& ex) { set_header(ex, "X-Supabase-Api-Version", "2024-01-01"); }

}  // namespace

// Decides from path, method and headers alone, without touching the body. True means the 401 has
// been written and the request is done. An unknown path or a wrong method gives false and is left
// to handle_auth().
bool auth_refused_from_headers(App& app, Exchange& ex) {
  for (const auto& r : kRoutes) {
    if (ex.path != r.path || ex.method != r.method) continue;
    add_api_version(ex);
    return !check_api_key(app, ex);
  }
  return false;
}

Task<> handle_auth(App& app, Exchange& ex) {
  add_api_version(ex);
  // Path, then method, then key: 404 and 405 are answered without looking at the key, and no
  // handler runs before the key has matched.
  for (const auto& r : kRoutes) {
    if (ex.path != r.path) continue;
    if (ex.method != r.method) co_return method_not_allowed(ex, r.method);
    if (!check_api_key(app, ex)) co_return;
    if (r.answer) co_return r.answer(app, ex);
    co_return co_await r.answer_later(app, ex);
  }
  auth_error(ex, 404, "not_found", "Not found");
}

}  // namespace pelto::backend
