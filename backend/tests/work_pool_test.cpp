// The password pool and the server's main loop as the server wires them:
// run_work_on names its I/O loop, work runs on worker threads and what
// follows it comes back to the loop's thread.
#include "loop.h"  // first

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace pelto::backend;

namespace {

// Runs `loop` until `ok` holds; fails after a minute.
template <class F>
void run_until(net::io_context& loop, F ok) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!ok()) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the loop never got there";
    loop.restart();
    loop.run_one_for(std::chrono::milliseconds(100));
  }
}

// A pool of one worker, held busy by a first job until `release`.
struct BusyPool {
  WorkPool pool;
  std::promise<void> released;
  int done = 0;  // jobs whose `done` has run, the first included

  explicit BusyPool(std::size_t waiting, std::size_t line = 0) : pool(1, waiting, line) {
    auto wait = released.get_future().share();
    std::atomic<bool> busy{false};
    EXPECT_TRUE(pool.submit([&busy, wait] { busy = true; wait.wait(); }, [this] { ++done; }));
    while (!busy) std::this_thread::yield();
  }
};

}  // namespace

TEST(WorkPool, WorkRunsOnAWorkerAndWhatFollowsOnTheLoopThatWasNamed) {
  net::io_context loop(1);
  run_work_on(loop);
  WorkPool pool(2, 4);
  const auto loop_thread = std::this_thread::get_id();
  std::thread::id worked_on, done_on;
  ASSERT_TRUE(pool.submit([&] { worked_on = std::this_thread::get_id(); }, [&] { done_on = std::this_thread::get_id(); }));
  run_until(loop, [&] { return done_on != std::thread::id(); });
  EXPECT_NE(worked_on, loop_thread);
  EXPECT_EQ(done_on, loop_thread);
}

TEST(WorkPool, AFullQueueRefusesAtOnceAndTheQueuedJobsAllRun) {
  net::io_context loop(1);
  run_work_on(loop);
  BusyPool busy(2);
  std::atomic<int> worked{0};
  ASSERT_TRUE(busy.pool.submit([&] { ++worked; }, [&] { ++busy.done; }));
  ASSERT_TRUE(busy.pool.submit([&] { ++worked; }, [&] { ++busy.done; }));
  EXPECT_FALSE(busy.pool.submit([&] { ++worked; }, [&] { ++busy.done; }));
  busy.released.set_value();
  run_until(loop, [&] { return busy.done == 3; });
  EXPECT_EQ(worked.load(), 2);
}

TEST(WorkPool, ACoroutineWaitsOnThePoolAndIsToldWhenItIsFull) {
  net::io_context loop(1);
  run_work_on(loop);
  BusyPool busy(1);
  std::atomic<int> worked{0};
  const std::function<void()> work = [&] { ++worked; };
  std::optional<bool> queued, refused;
  auto wait_on = [&](std::optional<bool>& out) -> Task<> { out = co_await on_pool(busy.pool, work); };
  net::co_spawn(loop, wait_on(queued), net::detached);  // takes the one place
  net::co_spawn(loop, wait_on(refused), net::detached);
  run_until(loop, [&] { return refused.has_value(); });
  EXPECT_FALSE(*refused);  // at once, while the worker is still busy
  EXPECT_FALSE(queued.has_value());
  busy.released.set_value();
  run_until(loop, [&] { return queued.has_value(); });
  EXPECT_TRUE(*queued);
  EXPECT_EQ(worked.load(), 1);
}

TEST(WorkPool, PastAFullQueueJobsWaitInLineAndTakeFreedPlacesInTurn) {
  net::io_context loop(1);
  run_work_on(loop);
  BusyPool busy(1, 3);
  std::mutex mutex;
  std::vector<char> order;  // the jobs' work, in the order it ran
  auto job = [&](char name) {
    return busy.pool.submit([&, name] { std::lock_guard lock(mutex); order.push_back(name); }, [&] { ++busy.done; });
  };
  ASSERT_NE(job('a'), 0u);  // takes the queue's one place
  const auto b = job('b'), c = job('c'), d = job('d');
  ASSERT_NE(b, 0u);
  ASSERT_NE(c, 0u);
  ASSERT_NE(d, 0u);
  EXPECT_EQ(job('e'), 0u);  // the line is full too
  EXPECT_TRUE(busy.pool.withdraw(c));
  EXPECT_FALSE(busy.pool.withdraw(c));
  busy.released.set_value();
  run_until(loop, [&] { return busy.done == 4; });
  EXPECT_EQ(order, (std::vector<char>{'a', 'b', 'd'}));
  EXPECT_FALSE(busy.pool.withdraw(b));  // it had its place, and ran
}

TEST(WorkPool, ACoroutineInLineGivesUpWhenNoPlaceComesInTime) {
  net::io_context loop(1);
  run_work_on(loop);
  BusyPool busy(1, 2);
  std::atomic<int> worked{0};
  const std::function<void()> work = [&] { ++worked; };
  std::optional<bool> queued, in_line, given_up;
  auto wait_on = [&](std::optional<bool>& out, std::chrono::milliseconds wait) -> Task<> {
    out = co_await on_pool(busy.pool, work, wait);
  };
  net::co_spawn(loop, wait_on(queued, std::chrono::milliseconds(0)), net::detached);  // the queue's place
  net::co_spawn(loop, wait_on(in_line, std::chrono::minutes(10)), net::detached);
  net::co_spawn(loop, wait_on(given_up, std::chrono::milliseconds(1)), net::detached);
  run_until(loop, [&] { return given_up.has_value(); });
  EXPECT_FALSE(*given_up);  // while the worker is still busy
  EXPECT_FALSE(queued.has_value());
  EXPECT_FALSE(in_line.has_value());
  busy.released.set_value();
  run_until(loop, [&] { return queued.has_value() && in_line.has_value(); });
  EXPECT_TRUE(*queued);
  EXPECT_TRUE(*in_line);
  EXPECT_EQ(worked.load(), 2);
}

TEST(WorkPool, WorkOnAThreadOfItsOwnComesBackToTheLoop) {
  net::io_context loop(1);
  run_work_on(loop);
  const auto loop_thread = std::this_thread::get_id();
  std::thread::id worked_on;
  bool back = false;
  const std::function<void()> work = [&] { worked_on = std::this_thread::get_id(); };
  auto wait_on = [&]() -> Task<> {
    co_await on_thread(work);
    back = std::this_thread::get_id() == loop_thread;
  };
  net::co_spawn(loop, wait_on(), net::detached);
  run_until(loop, [&] { return back; });
  EXPECT_NE(worked_on, loop_thread);
}
