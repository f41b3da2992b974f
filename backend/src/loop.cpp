#include "loop.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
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
auto async_on_pool(WorkPool& pool, const std::function<void()>& work, Token&& token) {
  return net::async_initiate<Token, void(bool)>(
      [&pool](auto handler, std::function<void()> w) {
        auto ex = net::get_associated_executor(handler);
        auto done = once(std::move(handler));
        if (!pool.submit(std::move(w), [done] { done(true); })) net::post(ex, [done] { done(false); });
      },
      token, work);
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

Task<bool> on_pool(WorkPool& pool, const std::function<void()>& work) {
  co_return co_await async_on_pool(pool, work, net::use_awaitable);
}

Task<void> on_thread(const std::function<void()>& work) { co_await async_on_thread(work, net::use_awaitable); }

}  // namespace pelto::backend
