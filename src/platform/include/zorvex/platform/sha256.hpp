#pragma once
// SHA-256 from the platform's own cryptography (OpenSSL's libcrypto on Linux, CNG on Windows).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvex::platform {

using Sha256 = std::array<std::uint8_t, 32>;

// The digest of `data`; nothing only when the system's library fails (out of memory).
std::optional<Sha256> sha256(std::string_view data) noexcept;

// The first `digits` (at most 64) lower-case hex digits of `digest`.
inline std::string hex_digits(const Sha256& digest, std::size_t digits) {
    constexpr char table[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < digits && i / 2 < digest.size(); ++i) {
        const std::uint8_t byte = digest[i / 2];
        out += table[i % 2 == 0 ? byte >> 4 : byte & 0xF];
    }
    return out;
}

}  // namespace zorvex::platform
