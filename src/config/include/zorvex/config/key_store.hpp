#pragma once
// The API key kept out of the settings file: the name it is kept under in the system's credential
// store, and the loader's rule for a file that holds no key.

#include <filesystem>
#include <string>

#include "zorvex/config/watch_config.hpp"
#include "zorvex/platform/credential_store.hpp"

namespace zorvex::config {

// The name the key of these settings' backend is kept under: one per server and project (an
// Appwrite key belongs to one project), so that settings for another tournament on the same
// project find the same key. The endpoint's scheme and host are compared without case and its
// trailing slashes are left out.
std::string credential_target(const WatchConfig& settings);

// What the credential store's own tools show beside the key.
std::string credential_label(const WatchConfig& settings);

}  // namespace zorvex::config
