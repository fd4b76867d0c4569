/*
 * Checks that run_blocking hands a callable's return value, or the exception it threw, back to the
 * awaiting coroutine, and lets go of what the callable captured.
 */
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "nym/test_app.hpp"

namespace corvl {
namespace {

TEST(Runtime, RunBlockingMovesResultsAndExceptionsBack) {
  TestApp t;
  auto owned = std::make_shared<std::string>("kept");
  auto result = t.run([&]() -> Task<std::string> {
    // A callable with members: its copy must be destroyed once.
    auto caller = std::this_thread::get_id();
    std::string got = co_await run_blocking(t.rt, [owned, caller] {
      EXPECT_NE(std::this_thread::get_id(), caller);
      return *owned + "!";
    });
    co_await run_blocking(t.rt, [owned] { (void)owned; });
    try {
      co_await run_blocking(t.rt, []() -> int { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error& e) {
      got += e.what();
    }
    co_return got;
  }());
  EXPECT_EQ(result, "kept!boom");
  // Both lambdas captured a copy of the pointer; a count of 1 shows that each copy was released
  // exactly once.
  EXPECT_EQ(owned.use_count(), 1);
}

}  // namespace
}  // namespace corvl
