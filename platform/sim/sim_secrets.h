#pragma once
// An in-memory credential store for tests: entries in a map, failures on demand, and a
// record of every call (operation and user name; the record never holds a secret).

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/secrets.h"

namespace lvx {

class SimSecretStore final : public SecretStore {
 public:
  enum class Op { Get, Set, Remove };
  struct Call {
    Op op;
    std::string user;
    friend bool operator==(const Call&, const Call&) = default;
  };

  Result<std::optional<std::string>> get(std::string_view user) override;
  Status set(std::string_view user, std::string_view secret) override;
  Status remove(std::string_view user) override;

  // Scripting; none of these is recorded as a call.
  void put(std::string user, std::string secret);
  // An entry whose secret is not UTF-8 text: reading it fails as unreadable.
  void put_unreadable(std::string user);
  std::optional<std::string> peek(std::string_view user) const;
  // Every later call of that operation fails with the message, until heal().
  void fail(Op op, std::string message);
  void heal();

  std::vector<Call> calls() const;
  void clear_calls();

 private:
  struct Entry {
    std::string secret;
    bool unreadable = false;
  };
  Status failure_of(Op op, std::string_view user);

  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::map<Op, std::string> failures_;
  std::vector<Call> calls_;
};

}  // namespace lvx
