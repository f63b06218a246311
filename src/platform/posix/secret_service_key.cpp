#include "platform/posix/secret_service_key.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace veltrun::posix {
namespace {

constexpr const char* kItemLabel = "Veltrun token key";

const SecretSchema* key_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.qelvo.veltrun.TokenKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

GHashTable* key_attributes() {
  return secret_attributes_build(key_schema(), "purpose", "token", nullptr);
}

// Without a session bus address GLib would try to autolaunch a bus of its own, which has no
// Secret Service anyway.
bool session_bus_configured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ignored;
  return runtime != nullptr && *runtime != '\0' &&
         std::filesystem::exists(std::filesystem::path(runtime) / "bus", ignored);
}

std::optional<Key> decode_key(SecretValue* value) {
  gsize length = 0;
  const gchar* text = secret_value_get(value, &length);
  Key key;
  std::size_t size = 0;
  const char* end = nullptr;
  if (text == nullptr ||
      sodium_base642bin(key.bytes.data(), key.bytes.size(), text, length, nullptr, &size, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text + length || size != kSealingKeySize) {
    return std::nullopt;
  }
  return key;
}

// The stored key. `missing` tells "no such item" apart from an item that is locked or damaged.
std::optional<Key> read_item(SecretService* service, GCancellable* cancel, bool& missing) {
  missing = false;
  GHashTable* attributes = key_attributes();
  GError* error = nullptr;
  // Without SECRET_SEARCH_UNLOCK nothing is unlocked, so nothing prompts; a locked item comes
  // back without its secret.
  GList* items = secret_service_search_sync(service, key_schema(), attributes,
                                            SECRET_SEARCH_LOAD_SECRETS, cancel, &error);
  g_hash_table_unref(attributes);
  if (error != nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  if (items == nullptr) {
    missing = true;
    return std::nullopt;
  }
  std::optional<Key> key;
  auto* item = static_cast<SecretItem*>(items->data);
  if (!secret_item_get_locked(item)) {
    if (SecretValue* value = secret_item_get_secret(item)) {
      key = decode_key(value);
      secret_value_unref(value);
    }
  }
  g_list_free_full(items, g_object_unref);
  return key;
}

// Stores a fresh key in the default collection, if that is there and open.
bool create_item(SecretService* service, GCancellable* cancel) {
  GError* error = nullptr;
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancel, &error);
  if (error != nullptr) g_error_free(error);
  if (collection == nullptr) return false;
  if (secret_collection_get_locked(collection)) {
    g_object_unref(collection);
    return false;
  }

  Key key;
  crypto_secretbox_keygen(key.bytes.data());
  char text[sodium_base64_ENCODED_LEN(kSealingKeySize, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, key.bytes.data(), key.bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  SecretValue* value = secret_value_new(text, -1, "text/plain");
  sodium_memzero(text, sizeof text);

  GHashTable* attributes = key_attributes();
  // Replacing keeps one item even when two copies of the program create it at once.
  SecretItem* item =
      secret_item_create_sync(collection, key_schema(), attributes, kItemLabel, value,
                              SECRET_ITEM_CREATE_REPLACE, cancel, &error);
  g_hash_table_unref(attributes);
  secret_value_unref(value);
  g_object_unref(collection);
  if (error != nullptr) g_error_free(error);
  if (item == nullptr) return false;
  g_object_unref(item);
  return true;
}

std::optional<Key> reach_key(bool create, GCancellable* cancel) {
  GError* error = nullptr;
  // A service of its own rather than libsecret's shared one: that one would stay bound to
  // this thread's main context after the thread is gone.
  SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                    SECRET_SERVICE_OPEN_SESSION, cancel, &error);
  if (error != nullptr) g_error_free(error);
  if (service == nullptr) return std::nullopt;

  bool missing = false;
  std::optional<Key> key = read_item(service, cancel, missing);
  // Read back after creating: of two copies creating at once, both use the item that stays.
  if (!key && missing && create && create_item(service, cancel)) {
    key = read_item(service, cancel, missing);
  }
  g_object_unref(service);
  return key;
}

// One call's state, shared by the caller and the thread, which may outlive the caller's wait.
struct Call {
  GCancellable* cancel = g_cancellable_new();
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::optional<Key> key;
  Call() = default;
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call() { g_object_unref(cancel); }
};

std::optional<Key> reach_key_within_bound(bool create) {
  if (!session_bus_configured()) return std::nullopt;
  auto call = std::make_shared<Call>();
  try {
    std::thread([call, create] {
      // libsecret's sync calls iterate a context of their own; everything else it sets up
      // (the D-Bus proxies' signals) binds to this private one, never to the toolkit's.
      GMainContext* context = g_main_context_new();
      g_main_context_push_thread_default(context);
      std::optional<Key> key = reach_key(create, call->cancel);
      // What the proxies left to this context (the release of their signal subscriptions).
      while (g_main_context_iteration(context, FALSE)) {
      }
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
      std::lock_guard lock(call->mutex);
      call->key = std::move(key);
      call->done = true;
      call->finished.notify_one();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock lock(call->mutex);
  if (!call->finished.wait_for(lock, kSecretServiceBound, [&] { return call->done; })) {
    g_cancellable_cancel(call->cancel);
    return std::nullopt;
  }
  return std::move(call->key);
}

}  // namespace

std::optional<Key> find_secret_service_key() { return reach_key_within_bound(false); }

std::optional<Key> find_or_create_secret_service_key() { return reach_key_within_bound(true); }

}  // namespace veltrun::posix
