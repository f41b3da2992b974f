#include "loop.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

namespace pelto::backend {
namespace {

// Calls a completion handler once, from whichever copy of a function gets
// to run (a function given to other threads must be copyable; the handler
// is not).
template <class Handler>
auto once(Handler handler) {
  return [h = std::make_shared<Handler>(std::move(handler))](auto... result) { std::move(*h)(result...); };
}

template <class Token>
auto async_on_thread(const std::function<void()>& work, Token&& token) {
  return net::async_initiate<Token, void()>(
      [](auto handler, std::function<void()> w) {
        auto done = once(std::move(handler));
        run_in_thread(std::move(w), [done] { done(); });
      },
      token, work);
}

}  // namespace

void run_work_on(net::io_context& loop) {
  set_main_loop(
      +[](std::function<void()>* fn, void* data) {
        net::post(*static_cast<net::io_context*>(data),
                  [f = std::unique_ptr<std::function<void()>>(fn)] { (*f)(); });
      },
      &loop);
}

Task<bool> on_pool(WorkPool& pool, const std::function<void()>& work, std::chrono::milliseconds place_wait) {
  // Woken when the job is done (on this loop), or when its wait for a
  // place is up.
  struct Wait {
    net::steady_timer timer;
    bool done = false;
  };
  auto w = std::make_shared<Wait>(Wait{net::steady_timer(co_await net::this_coro::executor, place_wait)});
  const auto number = pool.submit(work, [w] {
    w->done = true;
    w->timer.cancel();
  });
  if (number == 0) co_return false;
  for (;;) {
    boost::system::error_code ec;
    co_await w->timer.async_wait(net::redirect_error(net::use_awaitable, ec));
    if (w->done) co_return true;
    if (!ec && pool.withdraw(number)) co_return false;
    // It has its place: on until it is done.
    w->timer.expires_at(net::steady_timer::time_point::max());
  }
}

Task<void> on_thread(const std::function<void()>& work) { co_await async_on_thread(work, net::use_awaitable); }

}  // namespace pelto::backend
