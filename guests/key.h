#pragma once
// The host key: a random secret that this computer makes once and keeps in the
// credential store, by which the guest relay knows the host. It is never logged or shown.
// Every call goes to the store; nothing is held in memory.

#include <optional>
#include <string>

#include "common/result.h"
#include "platform/random.h"
#include "platform/secrets.h"

namespace lvx {

// The key as stored, or nothing when there is no entry. Never makes one.
Result<std::optional<std::string>> load_host_key(SecretStore& store);

// The stored key; without one, a new key of 64 lower-case hexadecimal digits (32 random
// bytes) is made and stored first. Calls at the same moment make one key between them.
Result<std::string> host_key(SecretStore& store, RandomSource& random);

// The program's error for a failure of the credential store.
Error password_store_error(const Error& store_failure);

}  // namespace lvx
