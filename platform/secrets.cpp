/*
 * Classifies an error by its typed payload, with a general store failure as the fallback.
 */
#include "platform/secrets.h"

namespace lvx {

SecretProblem secret_problem(const Error& error) {
  if (const auto* problem = error.payload<SecretProblem>()) return *problem;
  return SecretProblem::Store;
}

}  // namespace lvx
