// The async runtime: worker threads for tasks and a separate blocking pool for file and CPU work.
#pragma once
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>

#include "common/asio.hpp"

namespace corvl {

struct Runtime {
  explicit Runtime(std::size_t worker_threads = default_workers(), std::size_t blocking_threads = 8)
      : workers(worker_threads), blocking(blocking_threads) {}
  static std::size_t default_workers() {
    auto n = std::thread::hardware_concurrency();
    return n ? n : 1;
  }
  asio::any_io_executor executor() { return workers.get_executor(); }
  asio::thread_pool workers;
  asio::thread_pool blocking;
};

// Runs `f` on the blocking pool and resumes the caller on its own executor with the result.
// (No coroutine lambda here: GCC 12 mishandles captured callables in those.)
template <class F>
Task<std::invoke_result_t<F>> run_blocking(Runtime& rt, F f) {
  using R = std::invoke_result_t<F>;
  std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> out{};
  std::exception_ptr failure;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&](auto handler) {
        asio::post(rt.blocking.get_executor(), [&, handler = std::move(handler)]() mutable {
          try {
            if constexpr (std::is_void_v<R>)
              f();
            else
              out.emplace(f());
          } catch (...) {
            failure = std::current_exception();
          }
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex, std::move(handler));
        });
      },
      asio::use_awaitable);
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<R>) co_return std::move(*out);
}

}  // namespace corvl
