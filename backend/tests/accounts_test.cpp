/*
 * Exercises the account store through its public calls: users, refresh tokens and sessions. Each
 * test gets a store of its own in a fresh temporary folder, so no rows carry over. Times are
 * passed in as plain numbers, which lets the tests step past a time window without waiting. Users
 * come first, then sessions, then tokens, because each needs the id of the one before.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "accounts.h"
#include "util.h"

using namespace pelto::backend;

namespace {

class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random part keeps test processes running side by side out of each other's folders.
    dir_ = std::filesystem::temp_directory_path() / ("pelto-accounts-" + random_token(6));
    std::filesystem::create_directories(dir_);
    db_ = std::make_unique<Accounts>((dir_ / "a.db").string());
  }
  void TearDown() override {
    // The store goes first, so it is destroyed before its folder is deleted.
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::unique_ptr<Accounts> db_;
};

TEST_F(AccountsTest, EmailIsUniqueAndConfirmationIsRecorded) {
  auto u = db_->create_user("a@example.com", "h", false, 100);
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->confirmed_at);
  // The hash and the confirmed flag differ from the first call, so the address alone causes the
  // refusal.
  EXPECT_FALSE(db_->create_user("a@example.com", "h2", true, 101));
  EXPECT_TRUE(db_->confirm("a@example.com", 102));
  EXPECT_EQ(db_->find_by_email("a@example.com")->confirmed_at, 102);
  EXPECT_FALSE(db_->confirm("nobody@example.com", 103));
  EXPECT_EQ(db_->find_by_id(u->id)->email, "a@example.com");
}

// A predictable successor in place of a random one, so the test can work out which token a
// rotation must return.
std::string successor(const std::string& t) { return "next-" + t; }

TEST_F(AccountsTest, RefreshTokensRotateAndConcurrentRefreshesAgree) {
  auto u = *db_->create_user("b@example.com", "h", true, 100);
  auto sid = db_->create_session(u.id, 100);
  auto t1 = db_->issue_refresh_token(sid, u.id, 100);

  // Spends t1 at 200 with a window of 10; the checks below measure its reuse from that moment.
  auto r1 = db_->rotate_refresh_token(t1, 200, 10, successor);
  ASSERT_EQ(r1.status, RefreshStatus::Ok);
  EXPECT_EQ(r1.token, "next-" + t1);
  EXPECT_EQ(r1.session_id, sid);

  // Another window presents the spent token within the window: it gets the
  // same current token, also after that one was rotated again.
  EXPECT_EQ(db_->rotate_refresh_token(t1, 205, 10, successor).token, r1.token);
  auto r2 = db_->rotate_refresh_token(r1.token, 206, 10, successor);
  ASSERT_EQ(r2.status, RefreshStatus::Ok);
  // t1 was spent 7 seconds earlier, still inside the window, but its direct successor has been
  // spent as well. The answer must be the newest token, not the one t1 was first exchanged for.
  auto late = db_->rotate_refresh_token(t1, 207, 10, successor);
  ASSERT_EQ(late.status, RefreshStatus::Ok);
  EXPECT_EQ(late.token, r2.token);
  EXPECT_TRUE(db_->session_active(sid));

  // Presented after the window, a spent token counts as stolen: the session ends.
  EXPECT_EQ(db_->rotate_refresh_token(r1.token, 300, 10, successor).status, RefreshStatus::Reused);
  EXPECT_FALSE(db_->session_active(sid));
  // r2.token was never spent, yet it is refused: the reuse above ended the whole session and not
  // just the stale token.
  EXPECT_EQ(db_->rotate_refresh_token(r2.token, 301, 10, successor).status, RefreshStatus::SessionEnded);
  EXPECT_EQ(db_->rotate_refresh_token("unknown", 301, 10, successor).status, RefreshStatus::NotFound);
}

TEST_F(AccountsTest, EndingSessionsByScope) {
  auto u = *db_->create_user("c@example.com", "h", true, 100);
  auto s1 = db_->create_session(u.id, 100);
  auto s2 = db_->create_session(u.id, 100);
  auto s3 = db_->create_session(u.id, 100);
  db_->end_session(s1, 110);
  EXPECT_FALSE(db_->session_active(s1));
  EXPECT_TRUE(db_->session_active(s2));
  // The second argument names the session to spare, so s2 survives while s3 ends.
  db_->end_user_sessions(u.id, s2, 120);
  EXPECT_TRUE(db_->session_active(s2));
  EXPECT_FALSE(db_->session_active(s3));
  db_->end_user_sessions(u.id, "", 130);
  EXPECT_FALSE(db_->session_active(s2));
}

}  // namespace
