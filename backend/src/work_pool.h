#pragma once
// A fixed set of worker threads with a bounded queue, for work that must
// not run unbounded in parallel (password hashing: 64 MiB each), and work
// handed back to the server's main loop when it is done.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pelto::backend {

// Runs `fn` on the main loop: hands it to the `post` that `set_main_loop`
// named (the server names its I/O loop before it serves anything).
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

  // Runs `work` on a worker, then `done` on the main loop. False, and
  // nothing queued, when `queue_limit` jobs are already waiting.
  bool submit(std::function<void()> work, std::function<void()> done);

 private:
  struct Job {
    std::function<void()> work;
    std::function<void()> done;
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
