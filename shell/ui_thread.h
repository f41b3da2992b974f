#pragma once
// Running work on the UI thread (the GTK main loop) from any thread.
#include <functional>
#include <future>
#include <type_traits>

namespace pelto::ui {

// Queues FN to run on the UI thread; returns at once.
void post(std::function<void()> fn);

bool on_ui_thread();
// Records the calling thread as the UI thread (once, before the main loop).
void mark_ui_thread();

// Runs FN on the UI thread and waits for its result (runs inline when
// called on the UI thread). Exceptions travel back to the caller.
template <class Fn>
auto call(Fn&& fn) -> std::invoke_result_t<Fn> {
  using R = std::invoke_result_t<Fn>;
  if (on_ui_thread()) return fn();
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<Fn>(fn));
  auto result = task->get_future();
  post([task] { (*task)(); });
  return result.get();
}

}  // namespace pelto::ui
