/*
 * Keeps failure counts and back-off times in one map, where a login touches two keys: the address,
 * and the user name together with the address. MayTry reads both keys, Failed raises both and
 * Succeeded drops both. These three take the lock themselves, while Blocked, Count and Prune rely
 * on it being held already.
 */
#include "engine/server/login_guard.h"

#include <algorithm>
#include <cctype>

namespace korvex {

namespace {

std::string UserKey(const std::string& user, const std::string& address) {
  std::string key = "u:";
  for (const char c : user) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key + "\n" + address;
}

std::string AddressKey(const std::string& address) { return "a:" + address; }

}  // namespace

bool TLoginGuard::Blocked(const std::string& key, TimePoint now) {
  const auto found = entries_.find(key);
  return found != entries_.end() && now < found->second.BlockedUntil;
}

bool TLoginGuard::MayTry(const std::string& address, const std::string& user, TimePoint now) {
  std::lock_guard guard(lock_);
  return !Blocked(AddressKey(address), now) && !Blocked(UserKey(user, address), now);
}

bool TLoginGuard::Count(const std::string& key, int threshold, TimePoint now) {
  TEntry& entry = entries_[key];
  // A key quiet for too long starts over before this failure is counted; a new entry has no
  // failures, so its default times are not compared.
  if (entry.Failures > 0 && now - entry.LastFailure > limits_.ForgetAfter) entry = TEntry{};
  ++entry.Failures;
  entry.LastFailure = now;
  if (entry.Failures < threshold) return false;
  // Doubles from the threshold on: 1, 2, 4 ... times the first back-off.
  const int doublings = std::min(entry.Failures - threshold, 16);
  // With a threshold of 5, a first back-off of 1 s and a ceiling of 60 s, failure 5 blocks for 1
  // s, failure 10 for 32 s and failure 11 for 60 s instead of 64 s.
  const auto backoff = std::min<std::chrono::milliseconds>(limits_.FirstBackoff * (1LL << doublings), limits_.MaxBackoff);
  entry.BlockedUntil = now + backoff;
  return true;
}

bool TLoginGuard::Failed(const std::string& address, const std::string& user, TimePoint now) {
  std::lock_guard guard(lock_);
  Prune(now);
  // Both counts run before the || below, which would otherwise skip the second key.
  const bool byAddress = Count(AddressKey(address), limits_.AddressThreshold, now);
  const bool byUser = Count(UserKey(user, address), limits_.UserThreshold, now);
  return byAddress || byUser;
}

void TLoginGuard::Succeeded(const std::string& address, const std::string& user) {
  std::lock_guard guard(lock_);
  entries_.erase(AddressKey(address));
  entries_.erase(UserKey(user, address));
}

void TLoginGuard::Prune(TimePoint now) {
  if (entries_.size() < limits_.MaxKeys) return;
  for (auto it = entries_.begin(); it != entries_.end();)
    it = now - it->second.LastFailure > limits_.ForgetAfter && now >= it->second.BlockedUntil ? entries_.erase(it)
                                                                                               : std::next(it);
  while (entries_.size() >= limits_.MaxKeys) {
    const auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a.second.LastFailure < b.second.LastFailure;
    });
    entries_.erase(oldest);
  }
}

}  // namespace korvex
