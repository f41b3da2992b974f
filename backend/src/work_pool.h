#pragma once
// A fixed set of worker threads with a bounded queue, for work that must
// not run unbounded in parallel (password hashing: 64 MiB each).
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pelto::backend {

// Runs `fn` on the main loop: the default GLib main context, or the loop
// that `set_main_loop` names.
void on_main_loop(std::function<void()> fn);

// From now on `on_main_loop` hands its functions to `post(fn, data)`, which
// must be safe to call from any thread and owns `fn`.
void set_main_loop(void (*post)(std::function<void()>* fn, void* data), void* data);

// Runs `work` on its own thread, then `done` on the main loop.
void run_in_thread(std::function<void()> work, std::function<void()> done);

class WorkPool {
 public:
  WorkPool(std::size_t workers, std::size_t queue_limit);
  // Lets the running jobs finish; jobs still waiting are dropped.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Runs `work` on a worker, then `done` on the main loop. A job whose
  // `wanted` (called on a worker thread; may be empty) says no by the time
  // a worker takes it, or while the queue is full, is not worked: only its
  // `done` runs. False, and nothing queued, when `queue_limit` wanted jobs
  // are already waiting.
  bool submit(std::function<void()> work, std::function<void()> done,
              std::function<bool()> wanted = {});

 private:
  struct Job {
    std::function<void()> work;
    std::function<void()> done;
    std::function<bool()> wanted;
    bool is_wanted() const { return !wanted || wanted(); }
  };
  void run();

  std::size_t queue_limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> waiting_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace pelto::backend
