#pragma once
// The HTTP and WebSocket server: shared state of one running backend.
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>

#include "accounts.h"
#include "attempt_budget.h"
#include "options.h"
#include "script.h"
#include "work_pool.h"

namespace pelto::backend {

struct LiveToken {
  std::string session_id;  // signing out ends the token too
  int64_t expires_at = 0;
  std::string user_id;
};

// Password hashing (Argon2id, 64 MiB each) runs on this many workers, with
// at most kHashQueue requests queued for them. A request that finds the
// queue full waits its turn for a place, first come first served, for at
// most kHashPlaceWaitMs and with at most kHashPlaceWaiters waiting so;
// beyond that it gets 429. Clients that hung up cannot be told apart until
// their answer is written, so their requests take places too: the wait is
// what keeps them from turning the next right request away.
inline constexpr std::size_t kHashWorkers = 2;
inline constexpr std::size_t kHashQueue = 8;
inline constexpr std::size_t kHashPlaceWaiters = kHashWorkers + kHashQueue;
inline constexpr int64_t kHashPlaceWaitMs = 10'000;
// In front of that pool: one attempt at a time per account, and ten wrong
// passwords, refilled one every six seconds; half the pool per client
// address. Over a budget, 429 at once: a flood against one account (or
// from one address) leaves the pool to everyone else.
inline constexpr std::size_t kAttemptsPerAccount = 1;
inline constexpr unsigned kFailuresPerAccount = 10;
inline constexpr int64_t kFailureRefillMs = 6000;
inline constexpr std::size_t kAttemptsPerClient = (kHashWorkers + kHashQueue) / 2;

struct App {
  Options opts;
  std::string secret;  // HS256 signing secret
  std::unique_ptr<Accounts> accounts;
  Script script;
  std::string dummy_hash;  // verified against when the e-mail is unknown
  std::unordered_map<std::string, LiveToken> live_tokens;
  // Live sockets open, in all and by account (live.cpp bounds both).
  std::size_t live_sockets = 0;
  std::unordered_map<std::string, std::size_t> live_sockets_by_account;
  AttemptBudget account_attempts{kAttemptsPerAccount, kFailuresPerAccount, kFailureRefillMs};
  AttemptBudget client_attempts{kAttemptsPerClient, 0, 1};
  // What tests can read back through /__test/requests (test control only).
  nlohmann::json gateway_log = nlohmann::json::array();
  nlohmann::json live_log = nlohmann::json::array();
  // Last, so that it ends (and its workers stop) first.
  std::unique_ptr<WorkPool> hashing = std::make_unique<WorkPool>(kHashWorkers, kHashQueue, kHashPlaceWaiters);
};

// Appends to a bounded test log.
void log_for_tests(App& app, nlohmann::json& log, nlohmann::json entry);

inline constexpr const char* kGatewayPath = "/functions/v1/gw";
inline constexpr const char* kLiveTokenPath = "/functions/v1/gw/live-token";
inline constexpr const char* kLivePath =
    "/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent";

}  // namespace pelto::backend
