#include "work_pool.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

using pelto::backend::WorkPool;

namespace {

// Holds the main context for the test, as the server's main loop does, so
// that finished jobs come back through it.
struct MainContextHeld {
  MainContextHeld() { g_main_context_acquire(nullptr); }
  ~MainContextHeld() { g_main_context_release(nullptr); }
};

// Runs the main loop until `ok` holds.
template <class F>
void spin_until(F ok) {
  while (!ok()) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace

TEST(WorkPool, AJobNoLongerWantedIsNotWorkedButIsDone) {
  MainContextHeld held;
  WorkPool pool(1, 2);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> busy{false};
  int done = 0;
  ASSERT_TRUE(pool.submit([&] { busy = true; released.wait(); }, [&] { ++done; }));
  while (!busy) std::this_thread::yield();

  std::atomic<bool> gone{false};
  std::atomic<int> worked{0};
  ASSERT_TRUE(pool.submit([&] { ++worked; }, [&] { ++done; }, [&] { return !gone.load(); }));
  ASSERT_TRUE(pool.submit([&] { ++worked; }, [&] { ++done; }));
  gone = true;
  // The queue is full, but the job whose client went makes room.
  ASSERT_TRUE(pool.submit([&] { ++worked; }, [&] { ++done; }));
  EXPECT_FALSE(pool.submit([&] { ++worked; }, [&] { ++done; }));
  release.set_value();
  spin_until([&] { return done == 4; });
  EXPECT_EQ(worked.load(), 2);
}

TEST(WorkPool, AJobFoundUnwantedWhenItsTurnComesIsSkipped) {
  MainContextHeld held;
  WorkPool pool(1, 4);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> busy{false};
  int done = 0;
  ASSERT_TRUE(pool.submit([&] { busy = true; released.wait(); }, [&] { ++done; }));
  while (!busy) std::this_thread::yield();
  std::atomic<bool> worked{false};
  ASSERT_TRUE(pool.submit([&] { worked = true; }, [&] { ++done; }, [] { return false; }));
  release.set_value();
  spin_until([&] { return done == 2; });
  EXPECT_FALSE(worked.load());
}
