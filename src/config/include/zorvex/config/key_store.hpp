#pragma once
// The API key kept out of the settings file: the name it is kept under in the system's credential
// store, the loader's rule for a file that holds no key, and where a save puts the key. Any
// thread; a store that does not answer costs at most its deadline (credential_store.hpp).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "zorvex/config/watch_config.hpp"
#include "zorvex/platform/credential_store.hpp"

namespace zorvex::config {

using CredentialStoreOpener = std::function<std::unique_ptr<platform::CredentialStore>()>;

// The system's store (platform::open_credential_store), for ConfigEnvironment and for saves.
CredentialStoreOpener system_credential_store();

// The name the key of these settings' backend is kept under: one per server and project (an
// Appwrite key belongs to one project), so that settings for another tournament on the same
// project find the same key. The endpoint's scheme and host are taken without case and its
// trailing slashes are left out.
std::string credential_target(const WatchConfig& settings);

// What the credential store's own tools show beside the key.
std::string credential_label(const WatchConfig& settings);

// The key of settings whose file holds none (an empty `appwrite_api_key`): the store's for their
// target, which one debug line says. `key_missing` is the parser's text for a file without the
// member (parse_watch_config), nothing for a file whose member is empty. Such a file (empty
// member) keeps its empty key, as it always did, when the store has none or none answers; a file
// without the member is refused then, and the error (without the file's path) says why. A key
// found too short to be masked is refused as one in a file is. The key appears in no text.
Status take_stored_key(WatchConfig& settings, const std::optional<std::string>& key_missing,
                       const CredentialStoreOpener& open_store);

// Where a save keeps `settings.appwrite_api_key`.
enum class KeyHome {
    store,  // the credential store took it: the settings file is written without the member
    file,   // no store answers or it refused the key: the settings file holds it
};

// Puts the key of `settings` in the credential store under credential_target(settings) when one
// answers and takes it; otherwise says, in one debug line, that the key stays in the settings
// file. An empty key is not kept (KeyHome::file). The caller writes the file accordingly.
KeyHome keep_api_key(const WatchConfig& settings, const CredentialStoreOpener& open_store);

}  // namespace zorvex::config
