#pragma once
// The signed-in user's bearer token: one process-wide string behind a lock.
// It lives only in memory; it is never logged, written or sent to a page.
#include <mutex>
#include <string>

namespace pelto {

class AuthToken {
 public:
  static AuthToken& instance();

  // Replaces the token ("" signs out). A poisoned lock keeps the old token.
  void set(std::string token);
  // Copies the token out; throws CommandError with "토큰 잠금 실패" on a
  // poisoned lock or "로그인이 필요해요 (인증 토큰 없음)" when signed out.
  std::string get() const;

  // Marks the lock poisoned, as when a holder ended abnormally (tests only).
  void poison_for_test();
  // Empties the token and clears the poisoned mark (tests only).
  void reset_for_test();

 private:
  mutable std::mutex mutex_;
  std::string token_;
  mutable bool poisoned_ = false;
};

// The token getter model commands use: AuthToken::instance().get().
inline std::string get_token() { return AuthToken::instance().get(); }

}  // namespace pelto
