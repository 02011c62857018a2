#pragma once
// The system's credential store, for the one secret the program keeps (the backend's API key):
// the Secret Service through libsecret, the Windows Credential Manager, or none. Each entry is
// named by a target (see config::credential_target) and holds one secret. Any thread may call;
// nothing throws; every call gives up after a bounded wait, so that no stop waits on a store
// that does not answer. A secret never appears in an error text.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zorvex/platform/result.hpp"

namespace zorvex::platform {

// The longest secret written or read back: the Windows Credential Manager's own limit
// (CRED_MAX_CREDENTIAL_BLOB_SIZE), so that a secret kept on one system fits on the other.
inline constexpr std::size_t kMaxSecretBytes = 5 * 512;
// The longest target and label taken.
inline constexpr std::size_t kMaxTargetBytes = 1024;

class CredentialStore {
  public:
    virtual ~CredentialStore() = default;
    // The secret kept for `target`, nothing when there is none, or why the store cannot tell.
    virtual Result<std::optional<std::string>> read(std::string_view target) = 0;
    // Keeps `secret` for `target`, replacing what was there; `label` is what the system's own
    // tools show beside it.
    virtual Status write(std::string_view target, std::string_view label,
                         std::string_view secret) = 0;
    // Removes what is kept for `target`; success when there was nothing.
    virtual Status erase(std::string_view target) = 0;
};

// How long one call waits for the store: long enough for the store to ask the user to unlock it
// and be answered, short enough that a stop is not held long behind a store that never answers.
inline constexpr std::chrono::milliseconds kCredentialDeadline{20000};

// The store that answers here, or nullptr when none does (no Secret Service on the session bus,
// a Windows logon session that keeps no credentials, a build without a store). Each call on it
// gives up after `deadline`, and this probe after at most 5 seconds of it. A write that fails
// leaves the key where it was: callers keep it in the settings file then.
std::unique_ptr<CredentialStore> open_credential_store(
    std::chrono::milliseconds deadline = kCredentialDeadline);

}  // namespace zorvex::platform
