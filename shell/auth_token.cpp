#include "shell/auth_token.h"

#include "ipc/command_error.h"

namespace pelto {

AuthToken& AuthToken::instance() {
  static AuthToken token;
  return token;
}

void AuthToken::set(std::string token) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return;
  token_.swap(token);  // cannot fail
}

std::string AuthToken::get() const {
  std::string copy;
  {
    std::lock_guard lock(mutex_);
    if (poisoned_) throw CommandError("토큰 잠금 실패");
    try {
      copy = token_;
    } catch (...) {
      // Failing while holding the lock poisons it for good.
      poisoned_ = true;
      throw;
    }
  }
  if (copy.empty()) throw CommandError("로그인이 필요해요 (인증 토큰 없음)");
  return copy;
}

void AuthToken::poison_for_test() {
  std::lock_guard lock(mutex_);
  poisoned_ = true;
}

void AuthToken::reset_for_test() {
  std::lock_guard lock(mutex_);
  poisoned_ = false;
  token_.clear();
}

}  // namespace pelto
