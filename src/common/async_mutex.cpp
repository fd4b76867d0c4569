#include "common/async_mutex.hpp"

#include <algorithm>

namespace corvl {

namespace {
Task<bool> wait_woken(detail::Waiter& w) {
  boost::system::error_code ec;
  co_await w.ch.async_receive(asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}
}  // namespace

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  std::shared_ptr<detail::Waiter> w;
  {
    std::lock_guard l(mu_);
    if (!locked_) {
      locked_ = true;
      co_return Guard(this);
    }
    w = std::make_shared<detail::Waiter>(co_await asio::this_coro::executor);
    queue_.push_back(w);
  }
  co_await wait_woken(*w);
  {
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

void AsyncMutex::unlock() {
  std::lock_guard l(mu_);
  if (queue_.empty()) {
    locked_ = false;
    return;
  }
  auto next = queue_.front();
  queue_.pop_front();
  next->woken = true;  // ownership passes directly to the next waiter
  next->ch.try_send(boost::system::error_code{});
}

Task<void> CancelSignal::wait() {
  auto w = std::make_shared<detail::Waiter>(co_await asio::this_coro::executor);
  std::list<std::shared_ptr<detail::Waiter>>::iterator it;
  {
    std::lock_guard l(mu_);
    it = waiters_.insert(waiters_.end(), w);
  }
  bool woken = co_await wait_woken(*w);
  {
    std::lock_guard l(mu_);
    if (!w->woken) waiters_.erase(it);
    woken = w->woken;
  }
  if (!woken) throw boost::system::system_error(asio::error::operation_aborted);
}

void CancelSignal::notify_all() {
  std::lock_guard l(mu_);
  for (auto& w : waiters_) {
    w->woken = true;
    w->ch.try_send(boost::system::error_code{});
  }
  waiters_.clear();
}

std::size_t CancelSignal::waiting() const {
  std::lock_guard l(mu_);
  return waiters_.size();
}

Task<void> CancelLatch::wait() {
  auto w = std::make_shared<detail::Waiter>(co_await asio::this_coro::executor);
  std::list<std::shared_ptr<detail::Waiter>>::iterator it;
  {
    std::lock_guard l(mu_);
    if (raised_) co_return;
    it = waiters_.insert(waiters_.end(), w);
  }
  co_await wait_woken(*w);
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
    w->ch.try_send(boost::system::error_code{});
  }
  waiters_.clear();
}

bool CancelLatch::raised() const {
  std::lock_guard l(mu_);
  return raised_;
}

}  // namespace corvl
