#pragma once
// A fixed set of worker threads with a bounded queue, for work that must
// not run unbounded in parallel (password hashing: 64 MiB each), and work
// handed back to the server's main loop when it is done.
#include <condition_variable>
#include <cstdint>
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
  // At most `queue_limit` jobs wait for a worker; with the queue full, at
  // most `line_limit` more wait in line for a place in it, first come
  // first served.
  WorkPool(std::size_t workers, std::size_t queue_limit, std::size_t line_limit = 0);
  // Lets the running jobs finish; jobs still waiting (in the queue or in
  // line) are dropped.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Runs `work` on a worker, then `done` on the main loop; with the queue
  // full, once the job's turn in line has come and a place in the queue
  // is free. The job's number, for `withdraw`; 0, and nothing taken, when
  // the line is full too.
  std::uint64_t submit(std::function<void()> work, std::function<void()> done);

  // Takes job `number` out of the line: true, and neither its work nor its
  // `done` runs; false once it has its place in the queue (it then runs as
  // the others do).
  bool withdraw(std::uint64_t number);

 private:
  struct Job {
    std::uint64_t number;
    std::function<void()> work;
    std::function<void()> done;
  };
  void run();

  std::size_t queue_limit_;
  std::size_t line_limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> waiting_;
  // Only while the queue is full: a place that comes free in it goes to the
  // first in line at once, so no job that comes later takes it first.
  std::deque<Job> line_;
  std::uint64_t last_number_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace pelto::backend
