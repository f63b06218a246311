#pragma once
// The sealing key kept in the desktop's Secret Service (libsecret): one item of our own schema,
// labelled "Veltrun token key", holding a random key in base64.
//
// Nothing here ever asks the user: a locked item or collection, or a missing default
// collection, counts as no Secret Service. Each call runs on a thread of its own with a private
// main context, so neither the caller's thread nor the toolkit's main loop ever runs libsecret,
// and it gives up after kSecretServiceBound (the libsecret call is cancelled).
#include <chrono>
#include <optional>

#include "platform/posix/sealing_key.hpp"

namespace veltrun::posix {

inline constexpr std::chrono::seconds kSecretServiceBound{3};

// The stored key; none without a Secret Service, without the item, or when it is damaged.
std::optional<Key> find_secret_service_key();

// The stored key, creating the item when the Secret Service has none yet.
std::optional<Key> find_or_create_secret_service_key();

}  // namespace veltrun::posix
