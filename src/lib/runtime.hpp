// The async runtime: worker threads for tasks and a separate blocking pool for file and CPU work.
#pragma once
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
template <class F>
Task<std::invoke_result_t<F>> run_blocking(Runtime& rt, F f) {
  using R = std::invoke_result_t<F>;
  co_return co_await asio::co_spawn(
      rt.blocking.get_executor(), [f = std::move(f)]() mutable -> Task<R> { co_return f(); },
      asio::use_awaitable);
}

}  // namespace corvl
