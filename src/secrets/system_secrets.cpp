/*
 * Reads, writes and deletes credentials through libsecret's blocking calls. Each method first
 * passes `service_ready`, then copies its views into strings, because the C functions need
 * zero-terminated text, and names the item by attributes under the shared schema. Errors from
 * libsecret are freed and reduced to a `CredentialError`, so their messages do not reach the
 * caller. Lists, values and errors are plain C objects and have to be released by hand on every
 * path.
 */
#include "secrets/system_secrets.hpp"

#include <libsecret/secret.h>

#include <mutex>
#include <string>

namespace kivo_desktop {

using kivo_core::SecretBuffer;
using kivo_core::credentials::CredentialError;

namespace {

// Items are matched by the two attributes alone: no schema-name attribute is stored or asked for.
const SecretSchema schema = {
    "xx.kivo.client.Credential",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Connects the default Secret Service once per process and remembers whether it worked.
bool service_ready() {
  // `call_once` makes concurrent first callers wait until the attempt is over, so the plain bool
  // is settled before anyone reads it and needs no lock.
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(
        static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS), nullptr,
        &error);
    if (error != nullptr) g_error_free(error);
    // libsecret keeps its own reference as the process-wide default service.
    if (service != nullptr) {
      ready = true;
      g_object_unref(service);
    }
  });
  return ready;
}

// Frees the error when one was set; true when there was one.
bool failed(GError* error) {
  // Consumes the error: after a true answer the caller's pointer dangles and must not be used
  // again.
  if (error == nullptr) return false;
  g_error_free(error);
  return true;
}

}  // namespace

kivo_core::Result<SecretBuffer, CredentialError> SystemSecrets::get(std::string_view service,
                                                                     std::string_view account) {
  if (!service_ready()) return CredentialError::StoreUnavailable;
  const std::string service_text(service);
  const std::string account_text(account);
  GError* error = nullptr;
  // Asking for all matches, not just the first, is what lets the count below notice duplicates.
  // Locked items are unlocked during the search. The attribute names and values are variadic
  // arguments, which the closing nullptr must end.
  GList* items = secret_password_search_sync(&schema, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                             nullptr, &error, "service", service_text.c_str(), "username",
                                             account_text.c_str(), nullptr);
  if (failed(error)) {
    g_list_free_full(items, g_object_unref);
    return CredentialError::StoreUnavailable;
  }
  // An empty result is a null list, whose length is 0, so it needs no check of its own: 0 items
  // give NotFound, 1 goes on, 2 give StoreUnavailable.
  const guint found = g_list_length(items);
  if (found != 1) {
    g_list_free_full(items, g_object_unref);
    // Several items answer to the pair: none of them is known to be ours.
    return found == 0 ? CredentialError::NotFound : CredentialError::StoreUnavailable;
  }
  // The search did not load the secret, so it is fetched here. `error` can be reused because it is
  // still null at this point.
  SecretValue* value = secret_retrievable_retrieve_secret_sync(SECRET_RETRIEVABLE(items->data), nullptr, &error);
  // The value holds its own reference and outlives the item it came from.
  g_list_free_full(items, g_object_unref);
  if (failed(error) || value == nullptr) {
    if (value != nullptr) secret_value_unref(value);
    return CredentialError::StoreUnavailable;
  }
  // `bytes` points into `value`, so the value may be released only after the copy. The length is
  // taken from libsecret, not from a terminator, so zero bytes inside the secret survive.
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  SecretBuffer out;
  out.reserve(length);
  out.append(std::string_view(bytes, length));
  secret_value_unref(value);  // libsecret keeps values in memory it erases on release
  return out;
}

kivo_core::Result<void, CredentialError> SystemSecrets::set(std::string_view service, std::string_view account,
                                                            std::string_view secret) {
  if (!service_ready()) return CredentialError::StoreUnavailable;
  const std::string service_text(service);
  const std::string account_text(account);
  // The label is the item's display name and plays no part in lookups.
  const std::string label = service_text + " " + account_text;
  // The explicit size means the secret needs no terminator and may contain zero bytes.
  SecretValue* value =
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "application/octet-stream");
  GError* error = nullptr;
  // An item in the default collection with the same attributes is updated, so setting a pair twice
  // does not add a second one there.
  const gboolean stored =
      secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error,
                                        "service", service_text.c_str(), "username", account_text.c_str(), nullptr);
  secret_value_unref(value);
  if (failed(error) || !stored) return CredentialError::StoreUnavailable;
  return {};
}

kivo_core::Result<void, CredentialError> SystemSecrets::remove(std::string_view service, std::string_view account) {
  if (!service_ready()) return CredentialError::StoreUnavailable;
  const std::string service_text(service);
  const std::string account_text(account);
  GError* error = nullptr;
  // Deletes by attributes without a search first, so several matching items are not refused here
  // as they are in `get`.
  const gboolean removed = secret_password_clear_sync(&schema, nullptr, &error, "service", service_text.c_str(),
                                                      "username", account_text.c_str(), nullptr);
  // The error is checked first because a failed call also returns false; only false without an
  // error means that nothing was removed.
  if (failed(error)) return CredentialError::StoreUnavailable;
  if (!removed) return CredentialError::NotFound;
  return {};
}

}  // namespace kivo_desktop
