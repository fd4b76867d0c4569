// `a || b` run on a strand of its own. When both sides end at the same moment on two threads of a
// pool, the group's cancel of the loser meets that side's own end: asio's cancellation slots are
// not safe across threads, so the two would touch freed handlers. On one strand they take turns.
#pragma once
#include <optional>
#include <utility>

#include "common/asio.hpp"

namespace corvl {

template <class A, class B>
using FirstOf = typename decltype(asio::experimental::awaitable_operators::operator||(
    std::declval<Task<A>>(), std::declval<Task<B>>()))::value_type;

namespace detail {
// In an optional: co_spawn needs a result it can make empty, and a lock's guard cannot be.
template <class A, class B>
Task<std::optional<FirstOf<A, B>>> race_here(Task<A> a, Task<B> b) {
  using namespace asio::experimental::awaitable_operators;
  co_return co_await (std::move(a) || std::move(b));
}
}  // namespace detail

// The first side to end, by its index; the other is cancelled and awaited.
template <class A, class B>
Task<FirstOf<A, B>> first_of(Task<A> a, Task<B> b) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto got = co_await asio::co_spawn(strand, detail::race_here(std::move(a), std::move(b)), asio::use_awaitable);
  co_return std::move(*got);
}

}  // namespace corvl
