// FIFO asynchronous mutex (may be held across waits, released by RAII), a wake-all signal that
// stores no permit, and a latch that stays raised. Asio has none of them.
#pragma once
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>


#include "common/asio.hpp"

namespace corvl {

namespace detail {
struct WakeHandler {
  virtual ~WakeHandler() = default;
  // Posts the caller's resumption to its own executor.
  virtual void resume(boost::system::error_code ec) = 0;
};
// One suspended wait. The cancel it installs in its caller's slot shares it, so a cancel that comes
// after the wait ended (the other side of an `||` ended at the same moment) finds it still there.
struct Waiter {
  bool woken = false;  // guarded by the owner's mutex
  std::mutex mu;
  std::optional<boost::system::error_code> result;  // the wait's end, set once
  std::unique_ptr<struct WakeHandler> handler;  // the suspended caller, while it waits
};
// Ends the wait with `ec` unless it has ended; its handler runs on its own executor, never inline.
void end_wait(const std::shared_ptr<Waiter>& w, boost::system::error_code ec);
// True when woken, false when cancelled.
Task<bool> wait_woken(std::shared_ptr<Waiter> w);
}  // namespace detail

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    bool owns() const { return m_ != nullptr; }
    void release() {
      if (m_) std::exchange(m_, nullptr)->unlock();
    }

   private:
    AsyncMutex* m_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits in arrival order. If the wait is cancelled, the place in the queue is given up.
  Task<Guard> lock();
  std::optional<Guard> try_lock();
  bool is_locked() const;
  std::size_t waiting() const;

 private:
  void unlock();
  mutable std::mutex mu_;
  bool locked_ = false;
  std::deque<std::shared_ptr<detail::Waiter>> queue_;
};

// An asynchronous mutex around a value.
template <class T>
class AsyncLocked {
 public:
  class Guard {
   public:
    Guard(AsyncMutex::Guard g, T* v) : g_(std::move(g)), v_(v) {}
    T& operator*() const { return *v_; }
    T* operator->() const { return v_; }

   private:
    AsyncMutex::Guard g_;
    T* v_;
  };
  AsyncLocked() = default;
  explicit AsyncLocked(T v) : value_(std::move(v)) {}
  Task<Guard> lock() { co_return Guard(co_await m_.lock(), &value_); }
  std::optional<Guard> try_lock() {
    auto g = m_.try_lock();
    if (!g) return std::nullopt;
    return Guard(std::move(*g), &value_);
  }
  std::size_t waiting() const { return m_.waiting(); }

 private:
  AsyncMutex m_;
  T value_{};
};

// A blocking mutex around a value, for a few statements at a time.
template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T v) : value_(std::move(v)) {}
  template <class F>
  auto with(F&& f) {
    std::lock_guard l(mu_);
    return f(value_);
  }
  T get() const {
    std::lock_guard l(mu_);
    return value_;
  }
  void set(T v) {
    std::lock_guard l(mu_);
    value_ = std::move(v);
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

// Wake-all signal: notify_all releases the tasks waiting at that moment; no permit is kept.
class CancelSignal {
 public:
  // Completes when notify_all runs after the wait began. Cancellable.
  Task<void> wait();
  void notify_all();
  std::size_t waiting() const;

 private:
  mutable std::mutex mu_;
  std::list<std::shared_ptr<detail::Waiter>> waiters_;
};

// Raised once for good: raise wakes every wait, and a wait begun after it ends at once.
class CancelLatch {
 public:
  // Completes when the latch is raised, at once when it already is. Cancellable.
  Task<void> wait();
  void raise();
  bool raised() const;
  std::size_t waiting() const;

 private:
  mutable std::mutex mu_;
  bool raised_ = false;
  std::list<std::shared_ptr<detail::Waiter>> waiters_;
};

}  // namespace corvl
