#pragma once
// How many password checks one key (an account, a client address) may have
// under way, and how many failed ones it may make: a budget of failures
// that refills one at a time. Keys that have nothing under way and a full
// budget are forgotten, so the table stays small whatever keys are sent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace pelto::backend {

class AttemptBudget {
 public:
  // `failures` 0: no failure budget, only the limit on attempts under way.
  AttemptBudget(std::size_t max_in_flight, unsigned failures, int64_t refill_ms);

  // Counts an attempt as under way, or refuses it (false) when the key has
  // `max_in_flight` under way or no failure left.
  bool admit(const std::string& key, int64_t now_ms);
  // Ends an attempt that admit() let through; a failed one spends a failure.
  void finish(const std::string& key, bool failed, int64_t now_ms);

  std::size_t tracked() const { return entries_.size(); }

 private:
  struct Entry {
    std::size_t in_flight = 0;
    double left = 0;  // failures left
    int64_t at = 0;   // when `left` was last refilled
  };
  void refill(Entry& e, int64_t now_ms) const;
  void forget_idle(int64_t now_ms);

  std::size_t max_in_flight_;
  unsigned failures_;
  int64_t refill_ms_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace pelto::backend
