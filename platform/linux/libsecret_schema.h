#pragma once
// The schema of the program's entries: two string attributes, "service" and "user".
// Kept apart from libsecret_store.h so that only the backend and its test see libsecret.

#include <libsecret/secret.h>

namespace lvx {

const SecretSchema* lvx_secret_schema();

}  // namespace lvx
