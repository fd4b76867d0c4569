/*
 * Collects work under a mutex and runs it in batches from a GLib idle source. post attaches a
 * source only when none is pending, and drain takes the whole batch.
 */
#include "desktop/main_queue.hpp"

#include <glib.h>

namespace corvl {

void MainQueue::post(std::function<void()> work) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  items_.push_back(std::move(work));
  if (scheduled_) return;
  scheduled_ = true;
  // The source holds a shared pointer, so the queue lives until the callback is done.
  auto* keep = new std::shared_ptr<MainQueue>(shared_from_this());
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::shared_ptr<MainQueue>*>(p))->drain();
        return G_SOURCE_REMOVE;
      },
      keep, [](gpointer p) { delete static_cast<std::shared_ptr<MainQueue>*>(p); });
}

void MainQueue::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  items_.clear();
}

void MainQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(items_);
    // Cleared together with the swap, so a post made while the batch runs schedules a new drain.
    scheduled_ = false;
  }
  for (auto& work : batch) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
    }
    // Runs without the lock, so the work may itself call post or close.
    work();
  }
}

}  // namespace corvl
