#include "platform/linux/libsecret_store.h"

#include <glib.h>

#include "platform/linux/libsecret_schema.h"

namespace lvx {
namespace {

SecretSchema make_schema() {
  // Zeroed first: libsecret reads the reserved fields, which must be empty.
  SecretSchema schema{};
  schema.name = "app.lvx.vudev.Credential";
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}

// The store's own description of a failure; it never holds a secret.
Error store_failure(GError* error, const char* fallback) {
  Error out(error != nullptr && error->message != nullptr ? error->message : fallback);
  if (error != nullptr) g_error_free(error);
  return std::move(out).with_payload(SecretProblem::Store);
}

bool is_utf8(std::string_view bytes) {
  return g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr) != FALSE;
}

}  // namespace

const SecretSchema* lvx_secret_schema() {
  static const SecretSchema schema = make_schema();
  return &schema;
}

LibsecretStore::LibsecretStore(std::string service) : service_(std::move(service)) {}

Result<std::optional<std::string>> LibsecretStore::get(std::string_view user) {
  const std::string user_text(user);
  GError* error = nullptr;
  // The binary form hands back the stored bytes as they are, so text that is not UTF-8
  // can be told apart from a missing entry.
  SecretValue* value = secret_password_lookup_binary_sync(lvx_secret_schema(), nullptr, &error, "service",
                                                          service_.c_str(), "user", user_text.c_str(), nullptr);
  if (error != nullptr) return store_failure(error, "the lookup failed");
  if (value == nullptr) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string secret(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
  secret_value_unref(value);
  if (!is_utf8(secret)) {
    return Error("the entry's secret is not UTF-8 text").with_payload(SecretProblem::Unreadable);
  }
  return std::optional<std::string>(std::move(secret));
}

Status LibsecretStore::set(std::string_view user, std::string_view secret) {
  if (!is_utf8(secret)) {
    // Stored as it is, it could never be read back.
    return Error("the secret is not UTF-8 text").with_payload(SecretProblem::Store);
  }
  const std::string user_text(user);
  const std::string label = service_ + ": " + user_text;
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* error = nullptr;
  const gboolean stored =
      secret_password_store_binary_sync(lvx_secret_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                                        &error, "service", service_.c_str(), "user", user_text.c_str(), nullptr);
  secret_value_unref(value);
  if (error != nullptr || !stored) return store_failure(error, "the store refused the secret");
  return {};
}

Status LibsecretStore::remove(std::string_view user) {
  const std::string user_text(user);
  GError* error = nullptr;
  // FALSE without an error means there was nothing to remove.
  secret_password_clear_sync(lvx_secret_schema(), nullptr, &error, "service", service_.c_str(), "user",
                             user_text.c_str(), nullptr);
  if (error != nullptr) return store_failure(error, "the removal failed");
  return {};
}

}  // namespace lvx
