// The Windows Credential Manager: one generic credential per target, kept for this user on this
// machine (not roaming). The calls are local and answer at once, so no deadline is needed.
#include <windows.h>
// windows.h first: wincred.h needs its types.
#include <wincred.h>

#include <cstdio>

#include "credential_entry.hpp"
#include "zorvex/platform/credential_store.hpp"
#include "zorvex/platform/wide_text.hpp"

namespace zorvex::platform {
namespace {

std::string code_text(DWORD code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
    return text;
}

Error describe(const char* doing, DWORD code) {
    return Error{std::string("the Credential Manager failed ") + doing + " (" + code_text(code) +
                 ")"};
}

struct CredFreer {
    void operator()(CREDENTIALW* p) const noexcept {
        if (p) CredFree(p);
    }
};

class CredentialManagerStore final : public CredentialStore {
  public:
    Result<std::optional<std::string>> read(std::string_view target) override {
        if (auto checked = detail::check_credential_target(target); !checked) {
            return Error{checked.error()};
        }
        const std::wstring name = wide_from_utf8(target);
        CREDENTIALW* raw = nullptr;
        if (!CredReadW(name.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
            const DWORD code = GetLastError();
            if (code == ERROR_NOT_FOUND) return std::optional<std::string>{};
            return describe("to read the key", code);
        }
        const std::unique_ptr<CREDENTIALW, CredFreer> credential(raw);
        const DWORD size = credential->CredentialBlobSize;
        if (size > kMaxSecretBytes) {
            return Error{"the Credential Manager's entry is too long (" + std::to_string(size) +
                         " bytes, at most " + std::to_string(kMaxSecretBytes) + ")"};
        }
        const auto* bytes = reinterpret_cast<const char*>(credential->CredentialBlob);
        return std::optional<std::string>(std::string(bytes ? bytes : "", bytes ? size : 0));
    }

    Status write(std::string_view target, std::string_view label,
                 std::string_view secret) override {
        if (auto checked = detail::check_credential_entry(target, label, secret); !checked) {
            return checked;
        }
        std::wstring name = wide_from_utf8(target);
        std::wstring comment = wide_from_utf8(label);
        // The Credential Manager refuses a longer comment; the label is only shown.
        if (comment.size() > CRED_MAX_STRING_LENGTH) {
            std::size_t keep = CRED_MAX_STRING_LENGTH;
            if (comment[keep - 1] >= 0xD800 && comment[keep - 1] <= 0xDBFF) --keep;
            comment.resize(keep);
        }
        std::wstring user = L"appwrite_api_key";
        std::string blob(secret);
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = name.data();
        credential.Comment = comment.data();
        // The key as UTF-8 bytes, exactly as it is sent.
        credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        credential.UserName = user.data();
        const BOOL written = CredWriteW(&credential, 0);
        const DWORD code = written ? 0 : GetLastError();
        SecureZeroMemory(blob.data(), blob.size());
        if (!written) return describe("to keep the key", code);
        return success();
    }

    Status erase(std::string_view target) override {
        if (auto checked = detail::check_credential_target(target); !checked) return checked;
        const std::wstring name = wide_from_utf8(target);
        if (!CredDeleteW(name.c_str(), CRED_TYPE_GENERIC, 0)) {
            const DWORD code = GetLastError();
            if (code == ERROR_NOT_FOUND) return success();
            return describe("to remove the key", code);
        }
        return success();
    }
};

}  // namespace

std::unique_ptr<CredentialStore> open_credential_store(std::chrono::milliseconds) {
    // A logon session that keeps no credentials (a service's network logon, some remote
    // sessions) answers every call with ERROR_NO_SUCH_LOGON_SESSION: no store there.
    CREDENTIALW* raw = nullptr;
    if (CredReadW(L"zorvex-client:probe", CRED_TYPE_GENERIC, 0, &raw)) {
        CredFree(raw);
    } else if (GetLastError() == ERROR_NO_SUCH_LOGON_SESSION) {
        return nullptr;
    }
    return std::make_unique<CredentialManagerStore>();
}

}  // namespace zorvex::platform
