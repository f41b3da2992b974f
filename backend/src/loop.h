#pragma once
// The server's main loop (one I/O context, run on the main thread) and
// waiting on it, from a coroutine, for work done on other threads.
#include <utility>  // first: the coroutine header below uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <chrono>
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

// A coroutine's reference parameters refer to what its caller keeps, and
// a coroutine may run on long after it is called. One that is awaited may
// take references (the awaiting frame keeps what it passed until the
// coroutine is done, as these two do); one spawned to run on its own (a
// connection, a live socket's writer) takes what it uses by value (a
// socket, a shared pointer), or refers only to what lives as long as the
// loop (the App).

// Runs (a copy of) `work` on `pool`: true once it has run. False, and
// nothing run, when the pool's queue and line are full, or when the job
// is still in line after `place_wait`.
Task<bool> on_pool(WorkPool& pool, const std::function<void()>& work,
                   std::chrono::milliseconds place_wait = std::chrono::milliseconds(0));

// Runs (a copy of) `work` on a thread of its own.
Task<void> on_thread(const std::function<void()>& work);

}  // namespace pelto::backend
