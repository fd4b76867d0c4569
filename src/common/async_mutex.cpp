/*
 * Suspends coroutines until another task or thread wakes them. lock() and both wait() methods
 * queue a shared Waiter under their owner's mu_, then await wait_woken; unlock, notify_all and
 * raise mark it woken and call end_wait, while a cancel calls end_wait alone. The first end to
 * arrive sets the result and later ones do nothing. The resumed task reads woken under mu_ to tell
 * a wake from a cancel. Locks are taken in one order: the owner's mu_, then Waiter::mu.
 */
#include "common/async_mutex.hpp"

#include <algorithm>

namespace corvl {

namespace detail {

namespace {
struct CancelWait {
  std::shared_ptr<Waiter> w;
  void operator()(asio::cancellation_type_t) const { end_wait(w, asio::error::operation_aborted); }
};

template <class Handler>
struct WakeHandlerOf final : WakeHandler {
  explicit WakeHandlerOf(Handler h) : h(std::move(h)) {}
  void resume(boost::system::error_code ec) override {
    // Taken before h is moved into the post, since a moved-from handler can no longer be asked.
    auto ex = asio::get_associated_executor(h);
    asio::post(ex, asio::append(std::move(h), ec));
  }
  Handler h;
};
}  // namespace

void end_wait(const std::shared_ptr<Waiter>& w, boost::system::error_code ec) {
  std::unique_lock l(w->mu);
  // A wake and a cancel can both get here; the second must not resume the caller again.
  if (w->result) return;
  w->result = ec;
  // The wait is queued but not yet suspended; wait_woken will find the result itself.
  if (!w->handler) return;
  auto h = std::move(w->handler);
  l.unlock();
  h->resume(ec);
}

Task<bool> wait_woken(std::shared_ptr<Waiter> w) {
  boost::system::error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
      [](auto handler, std::shared_ptr<Waiter> w) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto h = std::make_unique<WakeHandlerOf<decltype(handler)>>(std::move(handler));
        std::unique_lock l(w->mu);
        if (!w->result) {
          // The slot keeps the waiter alive until the slot is cleared or its signal is gone.
          if (slot.is_connected()) slot.template emplace<CancelWait>(CancelWait{w});
          w->handler = std::move(h);
          return;
        }
        // Ended between queueing and suspending, when end_wait found no handler, so the resume
        // falls to this side.
        const auto ec = *w->result;
        l.unlock();
        h->resume(ec);
      },
      token, w);
  co_return !ec;
}

}  // namespace detail

using detail::end_wait;
using detail::wait_woken;

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  std::shared_ptr<detail::Waiter> w;
  {
    std::lock_guard l(mu_);
    if (!locked_) {
      locked_ = true;
      co_return Guard(this);
    }
    w = std::make_shared<detail::Waiter>();
    queue_.push_back(w);
  }
  co_await wait_woken(w);
  {
    // The bool from wait_woken is not enough: a cancel may set the result first, and unlock may
    // still set woken before this lock is taken.
    std::lock_guard l(mu_);
    // A grant that raced with cancellation still hands over the lock; the guard then releases it.
    if (w->woken) co_return Guard(this);
    queue_.erase(std::remove(queue_.begin(), queue_.end(), w), queue_.end());
  }
  throw boost::system::system_error(asio::error::operation_aborted);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard l(mu_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

bool AsyncMutex::is_locked() const {
  std::lock_guard l(mu_);
  return locked_;
}

std::size_t AsyncMutex::waiting() const {
  std::lock_guard l(mu_);
  return queue_.size();
}

void AsyncMutex::unlock() {
  std::lock_guard l(mu_);
  if (queue_.empty()) {
    locked_ = false;
    return;
  }
  // locked_ stays true through the hand-over, so try_lock cannot slip in ahead of the queue.
  auto next = queue_.front();
  queue_.pop_front();
  next->woken = true;  // ownership passes directly to the next waiter
  end_wait(next, {});
}

Task<void> CancelSignal::wait() {
  auto w = std::make_shared<detail::Waiter>();
  std::list<std::shared_ptr<detail::Waiter>>::iterator it;
  {
    std::lock_guard l(mu_);
    it = waiters_.insert(waiters_.end(), w);
  }
  bool woken = co_await wait_woken(w);
  {
    std::lock_guard l(mu_);
    // When woken is set, notify_all has cleared the list and `it` no longer points into it.
    if (!w->woken) waiters_.erase(it);
    woken = w->woken;
  }
  if (!woken) throw boost::system::system_error(asio::error::operation_aborted);
}

void CancelSignal::notify_all() {
  std::lock_guard l(mu_);
  // end_wait posts the resumption, so no waiter runs in this loop and tries to take mu_ again.
  for (auto& w : waiters_) {
    w->woken = true;
    end_wait(w, {});
  }
  waiters_.clear();
}

std::size_t CancelSignal::waiting() const {
  std::lock_guard l(mu_);
  return waiters_.size();
}

Task<void> CancelLatch::wait() {
  auto w = std::make_shared<detail::Waiter>();
  std::list<std::shared_ptr<detail::Waiter>>::iterator it;
  {
    std::lock_guard l(mu_);
    // Checked under the same lock as the insert, so a raise cannot fall between the two and be
    // missed.
    if (raised_) co_return;
    it = waiters_.insert(waiters_.end(), w);
  }
  co_await wait_woken(w);
  std::lock_guard l(mu_);
  if (w->woken) co_return;
  waiters_.erase(it);
  throw boost::system::system_error(asio::error::operation_aborted);
}

void CancelLatch::raise() {
  std::lock_guard l(mu_);
  raised_ = true;
  for (auto& w : waiters_) {
    w->woken = true;
    end_wait(w, {});
  }
  waiters_.clear();
}

bool CancelLatch::raised() const {
  std::lock_guard l(mu_);
  return raised_;
}

std::size_t CancelLatch::waiting() const {
  std::lock_guard l(mu_);
  return waiters_.size();
}

}  // namespace corvl
