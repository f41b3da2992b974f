/*
 * Holds one entry per key, with a count of attempts under way and a fractional balance of failures
 * that grows with time. Each successful admit() must be paired with one finish() for the same key,
 * or its slot stays taken. Both refill the balance before using it, so no timer is needed.
 */
#include "attempt_budget.h"

#include <algorithm>
#include <iterator>

namespace pelto::backend {

namespace {
// Past this many keys, idle ones are swept out before a new one is added.
constexpr std::size_t kSweepAbove = 1024;
}  // namespace

AttemptBudget::AttemptBudget(std::size_t max_in_flight, unsigned failures, int64_t refill_ms)
    : max_in_flight_(max_in_flight), failures_(failures), refill_ms_(refill_ms > 0 ? refill_ms : 1) {}

void AttemptBudget::refill(Entry& e, int64_t now_ms) const {
  if (failures_ == 0 || now_ms <= e.at) return;
  // With a refill_ms_ of 60000, 30000 ms add 0.5, capped at failures_; admit() needs a whole 1.
  e.left = std::min<double>(failures_, e.left + static_cast<double>(now_ms - e.at) / static_cast<double>(refill_ms_));
  e.at = now_ms;
}

void AttemptBudget::forget_idle(int64_t now_ms) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    refill(it->second, now_ms);
    bool idle = it->second.in_flight == 0 && (failures_ == 0 || it->second.left >= failures_);
    it = idle ? entries_.erase(it) : std::next(it);
  }
}

bool AttemptBudget::admit(const std::string& key, int64_t now_ms) {
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    // Sweeping erases entries, so it runs before the new one is inserted and `it` is set again.
    if (entries_.size() >= kSweepAbove) forget_idle(now_ms);
    if (max_in_flight_ == 0) return false;
    it = entries_.emplace(key, Entry{0, static_cast<double>(failures_), now_ms}).first;
  }
  Entry& e = it->second;
  refill(e, now_ms);
  if (e.in_flight >= max_in_flight_) return false;
  if (failures_ != 0 && e.left < 1) return false;
  ++e.in_flight;
  return true;
}

void AttemptBudget::finish(const std::string& key, bool failed, int64_t now_ms) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  Entry& e = it->second;
  refill(e, now_ms);
  if (e.in_flight > 0) --e.in_flight;
  if (failed && failures_ != 0) e.left = std::max(0.0, e.left - 1);
  if (e.in_flight == 0 && (failures_ == 0 || e.left >= failures_)) entries_.erase(it);
}

}  // namespace pelto::backend
