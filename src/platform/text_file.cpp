#include "zorvex/platform/text_file.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace zorvex::platform {
namespace {

constexpr std::uint64_t high_bits = 0x8080808080808080ULL;

std::uint64_t load64(const unsigned char* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// What a lead byte allows: the sequence length (0 when it cannot start one) and the range of the
// second byte. The ranges are those of the Unicode well-formed byte sequence table: they exclude
// overlong forms, the surrogates (ED A0..BF) and everything above U+10FFFF.
struct LeadByte {
    std::size_t length;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
};

constexpr LeadByte lead_byte(unsigned char b0) noexcept {
    if (b0 < 0x80) return {1};
    if (b0 >= 0xC2 && b0 <= 0xDF) return {2};
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        return {3, static_cast<unsigned char>(b0 == 0xE0 ? 0xA0 : 0x80),
                static_cast<unsigned char>(b0 == 0xED ? 0x9F : 0xBF)};
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        return {4, static_cast<unsigned char>(b0 == 0xF0 ? 0x90 : 0x80),
                static_cast<unsigned char>(b0 == 0xF4 ? 0x8F : 0xBF)};
    }
    return {0};
}

// Length of the well-formed sequence starting at p (1 to 4), or 0 when the bytes at p do not
// begin one.
std::size_t sequence_length(const unsigned char* p, const unsigned char* end) noexcept {
    const LeadByte lead = lead_byte(p[0]);
    if (lead.length <= 1) return lead.length;
    if (static_cast<std::size_t>(end - p) < lead.length) return 0;
    if (p[1] < lead.lo || p[1] > lead.hi) return 0;
    for (std::size_t i = 2; i < lead.length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
    }
    return lead.length;
}

// How many bytes at p form the maximal subpart of an ill-formed sequence: the longest prefix
// of a well-formed sequence, or one byte when even the first byte cannot start one.
std::size_t maximal_subpart(const unsigned char* p, const unsigned char* end) noexcept {
    const LeadByte lead = lead_byte(p[0]);
    std::size_t n = 1;
    if (lead.length > 1 && p + n < end && p[n] >= lead.lo && p[n] <= lead.hi) {
        ++n;
        while (n < lead.length && p + n < end && (p[n] & 0xC0) == 0x80) ++n;
    }
    return n;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    // Logs are nearly all ASCII: whole words are tested at once and only the rare multi-byte
    // characters are decoded. Long clean runs go 64 bytes per step; after a multi-byte character
    // the 8-byte steps come first, because in accented text the next one is usually near.
    int clean_words = 0;
    while (p != end) {
        if (clean_words >= 2) {
            while (end - p >= 64) {
                const std::uint64_t any =
                    (load64(p) | load64(p + 8) | load64(p + 16) | load64(p + 24)) |
                    (load64(p + 32) | load64(p + 40) | load64(p + 48) | load64(p + 56));
                if (any & high_bits) break;
                p += 64;
            }
            clean_words = 0;
        }
        if (end - p >= 8) {
            const std::uint64_t marks = load64(p) & high_bits;
            if (marks == 0) {
                p += 8;
                ++clean_words;
                continue;
            }
            // The first byte in memory order with its high bit set.
            if constexpr (std::endian::native == std::endian::little) {
                p += std::countr_zero(marks) / 8;
            } else {
                p += std::countl_zero(marks) / 8;
            }
        } else {
            while (p != end && *p < 0x80) ++p;
            if (p == end) break;
        }
        const std::size_t len = sequence_length(p, end);
        if (len == 0) return false;
        p += len;
        clean_words = 0;
    }
    return true;
}

// A whole read is a slice from the first byte: one open, one set of checks, on every platform.
std::optional<std::string_view> read_regular_file(const std::filesystem::path& path,
                                                  ReadBuffer& buffer, std::uint64_t max_bytes,
                                                  ReadFailure* failure) noexcept {
    const auto slice = read_file_slice(path, 0, 0, buffer, max_bytes, failure);
    if (!slice) return std::nullopt;
    return slice->body;
}

std::optional<std::string_view> read_utf8_file(const std::filesystem::path& path,
                                               ReadBuffer& buffer, std::uint64_t max_bytes,
                                               ReadFailure* failure) noexcept {
    const auto bytes = read_regular_file(path, buffer, max_bytes, failure);
    if (!bytes) return std::nullopt;
    if (!is_valid_utf8(*bytes)) {
        if (failure != nullptr) *failure = ReadFailure{ReadFailure::Kind::not_utf8, {}};
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path,
                                          std::uint64_t max_bytes, ReadFailure* failure) {
    ReadBuffer buffer;
    const auto text = read_utf8_file(path, buffer, max_bytes, failure);
    if (!text) return std::nullopt;
    return std::string(*text);
}

std::string describe(const ReadFailure& failure) {
    switch (failure.kind) {
        case ReadFailure::Kind::cannot_open:
        case ReadFailure::Kind::read_failed:
            return failure.error ? failure.error.message() : std::string("read error");
        case ReadFailure::Kind::folder:
            return "it is a folder";
        case ReadFailure::Kind::not_regular:
            return "not a regular file";
        case ReadFailure::Kind::too_large:
            return "too large to read";
        case ReadFailure::Kind::out_of_memory:
            return "not enough memory to read it";
        case ReadFailure::Kind::not_utf8:
            return "not valid UTF-8 text";
    }
    return "read error";
}

namespace {

// Characters that change what a line looks like without being seen: the direction marks,
// embeddings, overrides and isolates (U+202E shows "exe.live" for "evil.exe"), the line and
// paragraph separators, the invisible spaces and joiners that can hide where a word ends, the
// deprecated shaping controls, the interlinear annotations and the tag characters that carry
// text nobody sees. The zero-width joiner and non-joiner (U+200C, U+200D) stay: scripts and
// emoji need them, and neither reorders nor hides anything.
bool hides_or_reorders(char32_t c) noexcept {
    return c == 0x061C || c == 0x180E || c == 0x200B || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
           (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
           (c >= 0xE0000 && c <= 0xE007F);
}

}  // namespace

std::string escape_controls(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    auto escape = [&out](char32_t code) {
        if (code > 0xFFFF) {
            out += "\\U";
            for (int shift = 28; shift >= 0; shift -= 4) out.push_back(hex[(code >> shift) & 0xF]);
            return;
        }
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(code >> shift) & 0xF]);
    };
    const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = begin + text.size();
    for (const unsigned char* p = begin; p != end;) {
        const unsigned char c = *p;
        const auto at = static_cast<std::size_t>(p - begin);
        if (c != '\t' && control_length(text, at, Controls::c0_and_del) != 0) {
            escape(c);
            ++p;
            continue;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++p;
            continue;
        }
        // Bytes that are not UTF-8 go through as they are: nothing reads them as a character.
        const std::size_t len = sequence_length(p, end);
        if (len == 0) {
            out.push_back(static_cast<char>(c));
            ++p;
            continue;
        }
        char32_t code = len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
        for (std::size_t i = 1; i < len; ++i) code = (code << 6) | (p[i] & 0x3Fu);
        // C1 controls: some terminals act on U+009B as on ESC [.
        if (control_length(text, at, Controls::c0_del_and_c1) != 0 || hides_or_reorders(code)) {
            escape(code);
        } else {
            out.append(reinterpret_cast<const char*>(p), len);
        }
        p += len;
    }
    return out;
}

std::size_t incomplete_utf8_tail(std::string_view bytes) noexcept {
    const auto* const end = reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size();
    const std::size_t look = bytes.size() < 3 ? bytes.size() : 3;
    for (std::size_t back = 1; back <= look; ++back) {
        const unsigned char* p = end - back;
        if ((*p & 0xC0) == 0x80) continue;  // a continuation byte: its lead is further back
        const LeadByte lead = lead_byte(*p);
        return lead.length > back && maximal_subpart(p, end) == back ? back : 0;
    }
    return 0;
}

std::string to_utf8_text(std::string_view bytes) {
    return is_valid_utf8(bytes) ? std::string(bytes) : to_utf8_lossy(bytes);
}

std::string to_utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = begin + bytes.size();
    std::string out;
    out.reserve(bytes.size());
    const auto* p = begin;
    const auto* good = begin;  // start of the run of well-formed bytes not yet copied
    while (p != end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const std::size_t len = sequence_length(p, end);
        if (len != 0) {
            p += len;
            continue;
        }
        out.append(bytes.data() + (good - begin), static_cast<std::size_t>(p - good));
        out.append(replacement);
        p += maximal_subpart(p, end);
        good = p;
    }
    out.append(bytes.data() + (good - begin), static_cast<std::size_t>(p - good));
    return out;
}

}  // namespace zorvex::platform
