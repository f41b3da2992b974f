/*
 * Runs jobs on a fixed set of threads and passes each finished job's done to the main loop through
 * one registered function. submit places a job in waiting_, or in line_ when that is full; run
 * takes the front of waiting_ and refills the freed place from line_. The pool's mutex guards both
 * queues, the numbering and the stop flag, and is not held while a job works. Register the main
 * loop first, because a callback that finds none is deleted without running.
 */
#include "work_pool.h"

#include <algorithm>

namespace pelto::backend {

namespace {

// Plain values, so that a thread still finishing while the process exits
// never meets one already destroyed.
std::mutex g_loop_mutex;
void (*g_loop_post)(std::function<void()>*, void*) = nullptr;
void* g_loop_data = nullptr;

}  // namespace

void set_main_loop(void (*post)(std::function<void()>*, void*), void* data) {
  std::lock_guard lock(g_loop_mutex);
  g_loop_post = post;
  g_loop_data = data;
}

void on_main_loop(std::function<void()> fn) {
  auto* cb = new std::function<void()>(std::move(fn));
  // Held during the post call too, so once set_main_loop returns, the earlier function is no
  // longer in use. post must therefore not call on_main_loop itself, which would deadlock.
  std::lock_guard lock(g_loop_mutex);
  if (g_loop_post) g_loop_post(cb, g_loop_data);
  else delete cb;  // no loop to run it on
}

void run_in_thread(std::function<void()> work, std::function<void()> done) {
  // Detached, so nothing waits for it: whatever work refers to must outlive the thread. An
  // exception leaving work would end the process.
  std::thread([work = std::move(work), done = std::move(done)]() mutable {
    work();
    on_main_loop(std::move(done));
  }).detach();
}

WorkPool::WorkPool(std::size_t workers, std::size_t queue_limit, std::size_t line_limit)
    : queue_limit_(queue_limit), line_limit_(line_limit) {
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { run(); });
}

WorkPool::~WorkPool() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so a worker cannot miss it between testing its condition and going to
    // sleep. The joins come after the lock is released, since workers need it to wake up.
    stopping_ = true;
    waiting_.clear();
    line_.clear();
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

std::uint64_t WorkPool::submit(std::function<void()> work, std::function<void()> done) {
  std::uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return 0;
    // Running jobs do not count. With one busy worker, a queue limit of 2 and a line limit of 1,
    // two more jobs queue, the third stands in line and the fourth gets 0.
    if (waiting_.size() >= queue_limit_) {
      if (line_.size() >= line_limit_) return 0;
      line_.push_back({++last_number_, std::move(work), std::move(done)});
      return last_number_;
    }
    number = ++last_number_;
    waiting_.push_back({number, std::move(work), std::move(done)});
  }
  wake_.notify_one();
  return number;
}

bool WorkPool::withdraw(std::uint64_t number) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(line_.begin(), line_.end(), [number](const Job& j) { return j.number == number; });
  if (it == line_.end()) return false;
  line_.erase(it);
  return true;
}

void WorkPool::run() {
  while (true) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (stopping_) return;
      job = std::move(waiting_.front());
      waiting_.pop_front();
      // Refilled under the same lock as the removal, so no submit can slip in between and take the
      // place.
      if (!line_.empty()) {
        waiting_.push_back(std::move(line_.front()));
        line_.pop_front();
        wake_.notify_one();
      }
    }
    job.work();
    on_main_loop(std::move(job.done));
  }
}

}  // namespace pelto::backend
