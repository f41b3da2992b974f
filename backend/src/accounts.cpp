/*
 * Keeps users, sessions and refresh tokens in one SQLite connection, which the constructor opens
 * and the methods share through db_. A sign-in creates a session row and then a first random token
 * for it; from then on rotate_refresh_token() replaces the token with a derived one. The tokens of
 * a session thus form a chain whose spent links stay stored with the time they were spent, which
 * is how a late reuse is noticed. Ending a session marks its rows instead of deleting them. Stmt
 * turns prepare and step errors into exceptions, except that exec() reports a constraint violation
 * as false.
 */
#include "accounts.h"

#include <sqlite3.h>

#include <stdexcept>
#include <vector>

#include "util.h"

namespace pelto::backend {
namespace {

// One prepared statement with positional text/integer bindings.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(db));
  }
  ~Stmt() { sqlite3_finalize(st_); }
  Stmt& bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so a temporary such as the
    // result of sha256_hex() may be bound. The explicit size keeps an embedded NUL from cutting
    // the value short.
    sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bind(int i, int64_t v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  bool step() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("sqlite step: ") + sqlite3_errmsg(db_));
  }
  // Runs to completion; false on a constraint violation.
  bool exec() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
    // The low byte is the primary code even when an extended one is returned:
    // SQLITE_CONSTRAINT_UNIQUE is 2067 (0x813), and 0x813 & 0xff is 19, SQLITE_CONSTRAINT.
    if ((rc & 0xff) == SQLITE_CONSTRAINT) return false;
    throw std::runtime_error(std::string("sqlite step: ") + sqlite3_errmsg(db_));
  }
  std::string text(int col) {
    // The text is fetched before its byte count, so the count belongs to the UTF-8 form just
    // produced. SQL NULL gives a null pointer and comes out as an empty string.
    auto p = sqlite3_column_text(st_, col);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(st_, col)))
             : std::string();
  }
  std::optional<int64_t> opt_int(int col) {
    // sqlite3_column_int64() yields 0 for NULL, so the type is asked first to keep "not set" apart
    // from time 0.
    if (sqlite3_column_type(st_, col) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(st_, col);
  }
  int64_t integer(int col) { return sqlite3_column_int64(st_, col); }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

void exec_sql(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown";
    sqlite3_free(err);
    throw std::runtime_error("sqlite: " + msg);
  }
}

// read_user() reads these by position, so a change of order or a new column here needs the same
// change there.
const char* kUserColumns =
    "id, email, password_hash, created_at, updated_at, confirmed_at, last_sign_in_at";

User read_user(Stmt& s) {
  User u;
  u.id = s.text(0);
  u.email = s.text(1);
  u.password_hash = s.text(2);
  u.created_at = s.integer(3);
  u.updated_at = s.integer(4);
  u.confirmed_at = s.opt_int(5);
  u.last_sign_in_at = s.opt_int(6);
  return u;
}

}  // namespace

Accounts::Accounts(const std::string& path) {
  // NOMUTEX leaves out SQLite's own lock on the connection: callers must not use one Accounts
  // object from two threads at once.
  if (sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // A failed open can still leave a handle that holds the message. It is closed here because the
    // destructor does not run when the constructor throws, and the message is copied before the
    // close frees it.
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("cannot open account database: " + msg);
  }
  sqlite3_busy_timeout(db_, 5000);
  // foreign_keys is a setting of the connection, not of the file, so it is turned on at each open;
  // without it the REFERENCES and CASCADE clauses are not enforced. IF NOT EXISTS leaves an
  // existing table as it is, so editing a column here does not change databases already created.
  exec_sql(db_,
           "PRAGMA journal_mode=WAL;"
           "PRAGMA foreign_keys=ON;"
           "CREATE TABLE IF NOT EXISTS users ("
           "  id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL,"
           "  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL,"
           "  confirmed_at INTEGER, last_sign_in_at INTEGER);"
           "CREATE TABLE IF NOT EXISTS sessions ("
           "  id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
           "  created_at INTEGER NOT NULL, ended_at INTEGER);"
           "CREATE TABLE IF NOT EXISTS refresh_tokens ("
           "  token_hash TEXT PRIMARY KEY,"
           "  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,"
           "  user_id TEXT NOT NULL, created_at INTEGER NOT NULL, revoked_at INTEGER);"
           "CREATE INDEX IF NOT EXISTS refresh_tokens_session ON refresh_tokens(session_id);");
}

Accounts::~Accounts() { sqlite3_close(db_); }

std::optional<User> Accounts::create_user(const std::string& email,
                                          const std::string& password_hash, bool confirmed,
                                          int64_t now) {
  User u;
  u.id = uuid_v4();
  u.email = email;
  u.password_hash = password_hash;
  u.created_at = u.updated_at = now;
  if (confirmed) u.confirmed_at = now;
  Stmt s(db_,
         "INSERT INTO users (id, email, password_hash, created_at, updated_at, confirmed_at)"
         " VALUES (?, ?, ?, ?, ?, ?)");
  s.bind(1, u.id).bind(2, email).bind(3, password_hash).bind(4, now).bind(5, now);
  // Left unbound, parameter 6 is NULL, the stored form of an unconfirmed address.
  if (confirmed) s.bind(6, now);
  if (!s.exec()) return std::nullopt;
  return u;
}

std::optional<User> Accounts::find_by_email(const std::string& email) {
  Stmt s(db_, (std::string("SELECT ") + kUserColumns + " FROM users WHERE email = ?").c_str());
  s.bind(1, email);
  if (!s.step()) return std::nullopt;
  return read_user(s);
}

std::optional<User> Accounts::find_by_id(const std::string& id) {
  Stmt s(db_, (std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?").c_str());
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  return read_user(s);
}

bool Accounts::confirm(const std::string& email, int64_t now) {
  // COALESCE keeps the first confirmation: an account confirmed at 100 and again at 200 keeps
  // confirmed_at 100 and gets updated_at 200. The repeat still counts as a changed row, so the
  // result tells that the address exists, not that it was newly confirmed.
  Stmt s(db_,
         "UPDATE users SET confirmed_at = COALESCE(confirmed_at, ?), updated_at = ? WHERE email = ?");
  s.bind(1, now).bind(2, now).bind(3, email);
  s.exec();
  return sqlite3_changes(db_) > 0;
}

void Accounts::record_sign_in(const std::string& user_id, int64_t now) {
  Stmt s(db_, "UPDATE users SET last_sign_in_at = ?, updated_at = ? WHERE id = ?");
  s.bind(1, now).bind(2, now).bind(3, user_id);
  s.exec();
}

std::string Accounts::create_session(const std::string& user_id, int64_t now) {
  std::string id = uuid_v4();
  Stmt s(db_, "INSERT INTO sessions (id, user_id, created_at) VALUES (?, ?, ?)");
  s.bind(1, id).bind(2, user_id).bind(3, now);
  if (!s.exec()) throw std::runtime_error("cannot create session");
  return id;
}

bool Accounts::session_active(const std::string& session_id) {
  Stmt s(db_, "SELECT 1 FROM sessions WHERE id = ? AND ended_at IS NULL");
  s.bind(1, session_id);
  return s.step();
}

void Accounts::end_session(const std::string& session_id, int64_t now) {
  // The IS NULL tests make a second call harmless: the first end time and the times at which
  // tokens were spent earlier stay as they are.
  Stmt s(db_, "UPDATE sessions SET ended_at = ? WHERE id = ? AND ended_at IS NULL");
  s.bind(1, now).bind(2, session_id);
  s.exec();
  Stmt t(db_, "UPDATE refresh_tokens SET revoked_at = ? WHERE session_id = ? AND revoked_at IS NULL");
  t.bind(1, now).bind(2, session_id);
  t.exec();
}

void Accounts::end_user_sessions(const std::string& user_id, const std::string& keep,
                                 int64_t now) {
  // The ids are collected first, so the SELECT is finalized before end_session() updates the table
  // it reads.
  std::vector<std::string> ids;
  {
    Stmt s(db_, "SELECT id FROM sessions WHERE user_id = ? AND ended_at IS NULL AND id <> ?");
    s.bind(1, user_id).bind(2, keep);
    while (s.step()) ids.push_back(s.text(0));
  }
  for (const auto& id : ids) end_session(id, now);
}

std::string Accounts::issue_refresh_token(const std::string& session_id,
                                          const std::string& user_id, int64_t now) {
  // Only the hash is stored, so this return value is the one chance to hand the token out.
  std::string token = random_token(32);
  Stmt s(db_,
         "INSERT INTO refresh_tokens (token_hash, session_id, user_id, created_at)"
         " VALUES (?, ?, ?, ?)");
  s.bind(1, sha256_hex(token)).bind(2, session_id).bind(3, user_id).bind(4, now);
  if (!s.exec()) throw std::runtime_error("cannot store refresh token");
  return token;
}

RefreshOutcome Accounts::rotate_refresh_token(
    const std::string& token, int64_t now, int64_t reuse_window,
    const std::function<std::string(const std::string&)>& derive) {
  RefreshOutcome out;
  struct Row {
    std::string session_id, user_id;
    std::optional<int64_t> revoked_at;
  };
  auto find = [this](const std::string& t) -> std::optional<Row> {
    Stmt s(db_, "SELECT session_id, user_id, revoked_at FROM refresh_tokens WHERE token_hash = ?");
    s.bind(1, sha256_hex(t));
    if (!s.step()) return std::nullopt;
    return Row{s.text(0), s.text(1), s.opt_int(2)};
  };
  auto row = find(token);
  if (!row) return out;  // NotFound
  out.session_id = row->session_id;
  out.user_id = row->user_id;
  // Tested before revoked_at, because end_session() revokes the tokens as well: the token of a
  // session that was simply logged out would otherwise be reported as reused.
  if (!session_active(out.session_id)) {
    out.status = RefreshStatus::SessionEnded;
    return out;
  }
  if (!row->revoked_at) {
    Stmt spend(db_, "UPDATE refresh_tokens SET revoked_at = ? WHERE token_hash = ?");
    spend.bind(1, now).bind(2, sha256_hex(token));
    spend.exec();
    out.token = derive(token);
    Stmt add(db_,
             "INSERT INTO refresh_tokens (token_hash, session_id, user_id, created_at) VALUES (?, ?, ?, ?)");
    add.bind(1, sha256_hex(out.token)).bind(2, out.session_id).bind(3, out.user_id).bind(4, now);
    if (!add.exec()) throw std::runtime_error("cannot store refresh token");
    out.status = RefreshStatus::Ok;
    return out;
  }
  // A spent token: follow its successors to the current one, each spent
  // within the window.
  std::string current = token;
  std::optional<int64_t> spent_at = row->revoked_at;
  // With a window of 10, a token spent at 100 and shown again at 108 passes (8 <= 10) and its
  // successor is looked up. If that one was spent at 105, 3 <= 10 passes too and the walk goes on
  // to the next. Shown at 111, the loop is not entered. The limit of 32 bounds the hashing and
  // queries one request can cause.
  for (int step = 0; step < 32 && spent_at && now - *spent_at <= reuse_window; ++step) {
    std::string next = derive(current);
    auto next_row = find(next);
    if (!next_row || next_row->session_id != out.session_id) break;
    if (!next_row->revoked_at) {
      out.token = next;
      out.status = RefreshStatus::Ok;
      return out;
    }
    current = next;
    spent_at = next_row->revoked_at;
  }
  // Reached when a link was spent too long ago, the chain breaks off or the step limit is hit; the
  // session's current token is revoked along with it.
  end_session(out.session_id, now);
  out.status = RefreshStatus::Reused;
  return out;
}

}  // namespace pelto::backend
