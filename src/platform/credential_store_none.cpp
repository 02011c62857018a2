// A build without a credential store: the API key stays in the settings file.
#include "zorvex/platform/credential_store.hpp"

namespace zorvex::platform {

std::unique_ptr<CredentialStore> open_credential_store(std::chrono::milliseconds) {
    return nullptr;
}

}  // namespace zorvex::platform
