/*
 * Hashes a byte view with a single OpenSSL call, giving nullopt when it fails or reports an
 * unexpected digest length.
 */
#include <openssl/evp.h>

#include "zorvex/platform/sha256.hpp"

namespace zorvex::platform {

std::optional<Sha256> sha256(std::string_view data) noexcept {
    Sha256 out{};
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha256(), nullptr) != 1 ||
        size != out.size()) {
        return std::nullopt;
    }
    return out;
}

}  // namespace zorvex::platform
