/*
 * Keeps the sessions that could not be saved in one process-wide list, guarded by a mutex and held
 * in memory only. The list has at most one entry per id, ordered by the latest failure.
 */
#include "vault/failed_saves.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

namespace corvl {

namespace {

struct Failed {
  std::string id;
  Json session;
  std::string why;
};

struct Register {
  std::mutex mu;
  std::deque<Failed> saves;
};

Register& reg() {
  static Register r;
  return r;
}

// Gives an empty string for a non-object and for a missing or non-string id; note_failed_save then
// keeps nothing.
std::string id_of(const Json& session) {
  auto it = session.is_object() ? session.find("id") : session.end();
  return session.is_object() && it != session.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void note_failed_save(const Json& session, std::string why) {
  std::string id = id_of(session);
  if (id.empty()) return;
  auto& r = reg();
  std::lock_guard l(r.mu);
  // Erasing before appending moves a repeated failure to the end: a, b, then a again leaves b, a.
  std::erase_if(r.saves, [&](const Failed& f) { return f.id == id; });
  r.saves.push_back({std::move(id), session, std::move(why)});
  while (r.saves.size() > kFailedSavesKept) r.saves.pop_front();
}

void forget_failed_save(std::string_view id) {
  auto& r = reg();
  std::lock_guard l(r.mu);
  std::erase_if(r.saves, [&](const Failed& f) { return f.id == id; });
}

std::optional<Json> failed_save_of(std::string_view id) {
  auto& r = reg();
  std::lock_guard l(r.mu);
  auto it = std::find_if(r.saves.begin(), r.saves.end(), [&](const Failed& f) { return f.id == id; });
  if (it == r.saves.end()) return std::nullopt;
  // A copy, so the caller can use it after the lock is gone.
  return it->session;
}

Json failed_saves() {
  auto& r = reg();
  std::lock_guard l(r.mu);
  Json out = Json::array();
  for (const auto& f : r.saves) out.push_back({{"session", f.session}, {"why", f.why}});
  return out;
}

}  // namespace corvl
