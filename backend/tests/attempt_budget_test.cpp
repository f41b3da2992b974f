#include "attempt_budget.h"

#include <gtest/gtest.h>

using pelto::backend::AttemptBudget;

TEST(AttemptBudget, LimitsAttemptsUnderWayPerKey) {
  AttemptBudget b(1, 0, 1000);
  EXPECT_TRUE(b.admit("a", 0));
  EXPECT_FALSE(b.admit("a", 0));
  EXPECT_TRUE(b.admit("b", 0));  // another key is not held up
  b.finish("a", true, 10);
  EXPECT_TRUE(b.admit("a", 10));  // no failure budget: failures do not count
}

TEST(AttemptBudget, FailuresSpendTheBudgetWhichRefillsOneAtATime) {
  AttemptBudget b(1, 3, 1000);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(b.admit("a", 0));
    b.finish("a", true, 0);
  }
  EXPECT_FALSE(b.admit("a", 999));
  EXPECT_TRUE(b.admit("b", 999));
  EXPECT_TRUE(b.admit("a", 1000));
  b.finish("a", false, 1000);  // a success spends nothing
  EXPECT_TRUE(b.admit("a", 1000));
  b.finish("a", true, 1000);
  EXPECT_FALSE(b.admit("a", 1500));
}

TEST(AttemptBudget, ForgetsKeysWithNothingUnderWayAndAFullBudget) {
  AttemptBudget b(2, 2, 100);
  for (int i = 0; i < 5000; ++i) {
    std::string key = "k" + std::to_string(i);
    ASSERT_TRUE(b.admit(key, i));
    b.finish(key, i % 2 == 0, i);
  }
  // Only keys whose failure has not refilled yet are kept.
  EXPECT_LE(b.tracked(), 1024u + 1);
  AttemptBudget plain(1, 0, 100);
  ASSERT_TRUE(plain.admit("x", 0));
  plain.finish("x", true, 0);
  EXPECT_EQ(plain.tracked(), 0u);
}
