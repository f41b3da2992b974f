#include "work_pool.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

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

// A pool of one worker, held busy by a first job until `release`; `done`
// counts the jobs that came back, that first one included.
struct BusyPool {
  MainContextHeld held;
  WorkPool pool;
  std::promise<void> released;
  int done = 0;

  explicit BusyPool(size_t waiting) : pool(1, waiting) {
    auto wait = released.get_future().share();
    std::atomic<bool> busy{false};
    EXPECT_TRUE(pool.submit([&busy, wait] { busy = true; wait.wait(); }, [this] { ++done; }));
    while (!busy) std::this_thread::yield();
  }
  void release_and_wait_for(int jobs) {
    released.set_value();
    spin_until([&] { return done == jobs; });
  }
};

}  // namespace

TEST(WorkPool, AJobNoLongerWantedIsNotWorkedButIsDone) {
  BusyPool busy(2);
  WorkPool& pool = busy.pool;
  int& done = busy.done;
  std::atomic<bool> gone{false};
  std::atomic<int> worked{0};
  ASSERT_TRUE(pool.submit([&] { ++worked; }, [&] { ++done; }, [&] { return !gone.load(); }));
  ASSERT_TRUE(pool.submit([&] { ++worked; }, [&] { ++done; }));
  gone = true;
  // The queue is full, but the job whose client went makes room.
  ASSERT_TRUE(pool.submit([&] { ++worked; }, [&] { ++done; }));
  EXPECT_FALSE(pool.submit([&] { ++worked; }, [&] { ++done; }));
  busy.release_and_wait_for(4);
  EXPECT_EQ(worked.load(), 2);
}

TEST(WorkPool, AJobFoundUnwantedWhenItsTurnComesIsSkipped) {
  BusyPool busy(4);
  std::atomic<bool> worked{false};
  ASSERT_TRUE(busy.pool.submit([&] { worked = true; }, [&] { ++busy.done; }, [] { return false; }));
  busy.release_and_wait_for(2);
  EXPECT_FALSE(worked.load());
}
