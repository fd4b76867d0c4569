// Work for the GTK thread, posted from any thread and run there in posting order.
#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace corvl {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  static std::shared_ptr<MainQueue> create() { return std::shared_ptr<MainQueue>(new MainQueue()); }
  // Callable from any thread; the work runs on the default main context, FIFO.
  void post(std::function<void()> work);
  // Later posts are dropped and queued work is discarded (the event loop has ended).
  void close();

 private:
  MainQueue() = default;
  void drain();
  std::mutex mu_;
  std::deque<std::function<void()>> items_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace corvl
