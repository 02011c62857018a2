/*
 * Hashes a byte view through Windows CNG in four steps: open a provider, create a hash, feed it,
 * finish it. The first failing step ends the chain in nullopt, and two small owners release
 * whatever handles exist by then.
 */
#include <windows.h>
#include <bcrypt.h>

#include <limits>

#include "zorvex/platform/sha256.hpp"

namespace zorvex::platform {
namespace {

struct Algorithm {
    BCRYPT_ALG_HANDLE handle = nullptr;
    ~Algorithm() {
        if (handle != nullptr) BCryptCloseAlgorithmProvider(handle, 0);
    }
};

struct Hash {
    BCRYPT_HASH_HANDLE handle = nullptr;
    ~Hash() {
        if (handle != nullptr) BCryptDestroyHash(handle);
    }
};

}  // namespace

std::optional<Sha256> sha256(std::string_view data) noexcept {
    // BCryptHashData counts in a ULONG, so the cast below would cut a longer size short.
    if (data.size() > std::numeric_limits<ULONG>::max()) return std::nullopt;
    Sha256 out{};
    Algorithm algorithm;
    // Declared after the provider, so it is destroyed first.
    Hash hash;
    // The provider keeps the hash object's memory itself when none is given.
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(&algorithm.handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !BCRYPT_SUCCESS(
            BCryptCreateHash(algorithm.handle, &hash.handle, nullptr, 0, nullptr, 0, 0)) ||
        !BCRYPT_SUCCESS(BCryptHashData(hash.handle,
                                       reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                                       static_cast<ULONG>(data.size()), 0)) ||
        !BCRYPT_SUCCESS(
            BCryptFinishHash(hash.handle, out.data(), static_cast<ULONG>(out.size()), 0))) {
        return std::nullopt;
    }
    return out;
}

}  // namespace zorvex::platform
