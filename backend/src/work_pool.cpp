#include "work_pool.h"

#include <glib.h>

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
  {
    std::lock_guard lock(g_loop_mutex);
    if (g_loop_post) return g_loop_post(cb, g_loop_data);
  }
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      cb, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void run_in_thread(std::function<void()> work, std::function<void()> done) {
  std::thread([work = std::move(work), done = std::move(done)]() mutable {
    work();
    on_main_loop(std::move(done));
  }).detach();
}

WorkPool::WorkPool(std::size_t workers, std::size_t queue_limit) : queue_limit_(queue_limit) {
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { run(); });
}

WorkPool::~WorkPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    waiting_.clear();
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

bool WorkPool::submit(std::function<void()> work, std::function<void()> done, std::function<bool()> wanted) {
  std::vector<std::function<void()>> dropped;
  bool queued = false;
  {
    std::lock_guard lock(mutex_);
    if (!stopping_ && waiting_.size() >= queue_limit_) {
      for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (it->is_wanted()) {
          ++it;
          continue;
        }
        dropped.push_back(std::move(it->done));
        it = waiting_.erase(it);
      }
    }
    if (!stopping_ && waiting_.size() < queue_limit_) {
      waiting_.push_back({std::move(work), std::move(done), std::move(wanted)});
      queued = true;
    }
  }
  if (queued) wake_.notify_one();
  for (auto& d : dropped) on_main_loop(std::move(d));
  return queued;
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
    }
    if (job.is_wanted()) job.work();
    on_main_loop(std::move(job.done));
  }
}

}  // namespace pelto::backend
