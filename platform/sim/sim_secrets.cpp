/*
 * Keeps credentials in a map and lets tests script failures. The interface calls get, set and
 * remove each take the lock and then pass through failure_of, which logs the call and may end it
 * before the entries are touched. The scripting functions work on the same entries but bypass that
 * step.
 */
#include "platform/sim/sim_secrets.h"

namespace lvx {

// Called with the lock held: records the call and gives its scripted failure.
Status SimSecretStore::failure_of(Op op, std::string_view user) {
  // Logged before the failure lookup, so failed calls are listed too. This function must not lock:
  // its callers already hold the non-recursive mutex.
  calls_.push_back(Call{op, std::string(user)});
  if (auto it = failures_.find(op); it != failures_.end()) {
    return Error(it->second).with_payload(SecretProblem::Store);
  }
  return {};
}

Result<std::optional<std::string>> SimSecretStore::get(std::string_view user) {
  std::lock_guard lock(mutex_);
  LVX_TRY(failure_of(Op::Get, user));
  auto it = entries_.find(user);
  // A missing entry is a success holding nothing, not an error.
  if (it == entries_.end()) return std::optional<std::string>();
  if (it->second.unreadable) {
    return Error("the entry's secret is not UTF-8 text").with_payload(SecretProblem::Unreadable);
  }
  return std::optional<std::string>(it->second.secret);
}

Status SimSecretStore::set(std::string_view user, std::string_view secret) {
  std::lock_guard lock(mutex_);
  LVX_TRY(failure_of(Op::Set, user));
  // The whole entry is replaced, which also resets the unreadable flag: a set() after
  // put_unreadable() makes the entry readable again.
  entries_.insert_or_assign(std::string(user), Entry{std::string(secret)});
  return {};
}

Status SimSecretStore::remove(std::string_view user) {
  std::lock_guard lock(mutex_);
  LVX_TRY(failure_of(Op::Remove, user));
  if (auto it = entries_.find(user); it != entries_.end()) entries_.erase(it);
  return {};
}

void SimSecretStore::put(std::string user, std::string secret) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::move(user), Entry{std::move(secret)});
}

void SimSecretStore::put_unreadable(std::string user) {
  std::lock_guard lock(mutex_);
  // These bytes can never occur in UTF-8, but it is the flag that get() and peek() test.
  entries_.insert_or_assign(std::move(user), Entry{std::string("\xff\xfe"), true});
}

std::optional<std::string> SimSecretStore::peek(std::string_view user) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(user);
  // Unlike get(), this does not tell a missing entry from an unreadable one.
  if (it == entries_.end() || it->second.unreadable) return std::nullopt;
  return it->second.secret;
}

void SimSecretStore::fail(Op op, std::string message) {
  std::lock_guard lock(mutex_);
  failures_[op] = std::move(message);
}

void SimSecretStore::heal() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

std::vector<SimSecretStore::Call> SimSecretStore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void SimSecretStore::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

}  // namespace lvx
