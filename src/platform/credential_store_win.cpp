#include "zorvex/platform/credential_store.hpp"

namespace zorvex::platform {

std::unique_ptr<CredentialStore> open_credential_store() {
    return nullptr;
}

}  // namespace zorvex::platform
