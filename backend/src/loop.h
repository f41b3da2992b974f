#pragma once
// The server's main loop (one I/O context, run on the main thread) and
// waiting on it, from a coroutine, for work done on other threads.
#include <utility>  // first: the coroutine header below uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <functional>

#include "work_pool.h"

namespace boost::asio {
class io_context;
}

namespace pelto::backend {

namespace net = boost::asio;

template <class T = void>
using Task = net::awaitable<T>;

// Sends `on_main_loop` functions to `loop`.
void run_work_on(net::io_context& loop);

// Coroutines here take their arguments by reference, and their callers
// keep them: the compiler this is built with may destroy an argument
// passed by value to a coroutine that is awaited twice.

// Runs (a copy of) `work` on `pool`; false, and nothing run, when its
// queue is full.
Task<bool> on_pool(WorkPool& pool, const std::function<void()>& work);

// Runs (a copy of) `work` on a thread of its own.
Task<void> on_thread(const std::function<void()>& work);

}  // namespace pelto::backend
