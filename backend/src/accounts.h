#pragma once
// The account store: users, sign-in sessions and refresh tokens in SQLite.
// Refresh tokens are kept only as SHA-256 hashes; passwords only as the
// Argon2id strings the caller hands in.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct sqlite3;

namespace pelto::backend {

struct User {
  std::string id;
  std::string email;
  std::string password_hash;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> confirmed_at;
  std::optional<int64_t> last_sign_in_at;
};

enum class RefreshStatus { Ok, NotFound, Reused, SessionEnded };

struct RefreshOutcome {
  RefreshStatus status = RefreshStatus::NotFound;
  std::string user_id;
  std::string session_id;
  std::string token;  // the new refresh token when status is Ok
};

class Accounts {
 public:
  // Opens (and creates) the database; throws std::runtime_error on failure.
  explicit Accounts(const std::string& path);
  ~Accounts();
  Accounts(const Accounts&) = delete;
  Accounts& operator=(const Accounts&) = delete;

  // A new user, or nothing when the e-mail is taken.
  std::optional<User> create_user(const std::string& email, const std::string& password_hash,
                                  bool confirmed, int64_t now);
  std::optional<User> find_by_email(const std::string& email);
  std::optional<User> find_by_id(const std::string& id);
  bool confirm(const std::string& email, int64_t now);
  void record_sign_in(const std::string& user_id, int64_t now);

  std::string create_session(const std::string& user_id, int64_t now);
  bool session_active(const std::string& session_id);
  void end_session(const std::string& session_id, int64_t now);
  // Ends every session of the user, or every one but `keep`.
  void end_user_sessions(const std::string& user_id, const std::string& keep, int64_t now);

  std::string issue_refresh_token(const std::string& session_id, const std::string& user_id,
                                  int64_t now);
  // Rotation: the presented token is spent and its successor, derive(token),
  // issued. A spent token presented again within `reuse_window` seconds of
  // being spent (windows sharing one session, refreshing at once) gets the
  // session's current token, so every window ends up with the same one;
  // presented later it ends the whole session.
  RefreshOutcome rotate_refresh_token(const std::string& token, int64_t now, int64_t reuse_window,
                                      const std::function<std::string(const std::string&)>& derive);

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace pelto::backend
