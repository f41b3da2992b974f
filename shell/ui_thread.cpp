/*
 * Keeps one thread's id for comparison and hands callables to GLib's default main context as
 * one-shot sources.
 */
#include "shell/ui_thread.h"

#include <glib.h>

#include <thread>

namespace pelto::ui {

namespace {
// Until marked, this id matches no running thread, so on_ui_thread() is false everywhere.
std::thread::id g_ui_thread;
}

void mark_ui_thread() { g_ui_thread = std::this_thread::get_id(); }
bool on_ui_thread() { return std::this_thread::get_id() == g_ui_thread; }

void post(std::function<void()> fn) {
  // The heap copy outlives this call; the destroy notify below frees it when the source goes.
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace pelto::ui
