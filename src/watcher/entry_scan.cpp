#include "entry_scan.hpp"

namespace zorvex::watcher::scan {

FieldValue find_field(std::string_view entry, std::string_view name, Kind kind) noexcept {
    FieldValue out;
    const char* p = entry.data();
    const char* const end = p + entry.size();
    const std::size_t need = name.size() + 2;
    while (static_cast<std::size_t>(end - p) >= need) {
        p = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
        if (p == nullptr || static_cast<std::size_t>(end - p) < need) break;
        if (p[need - 1] == '"' &&
            (name.empty() || std::memcmp(p + 1, name.data(), name.size()) == 0) &&
            match_tail(p + need, end, kind, out.text, out.number)) {
            out.found = true;
            return out;
        }
        ++p;
    }
    return out;
}

bool white_space_may_follow(const char* p, const char* end) noexcept {
    const auto b0 = static_cast<unsigned char>(*p);
    if (end - p == 1) return b0 == 0xC2 || (b0 >= 0xE1 && b0 <= 0xE3);
    if (end - p != 2) return false;
    const auto b1 = static_cast<unsigned char>(p[1]);
    return (b0 == 0xE1 && b1 == 0x9A) || (b0 == 0xE2 && (b1 == 0x80 || b1 == 0x81)) ||
           (b0 == 0xE3 && b1 == 0x80);
}

// Candidates are the places where both the first and the last character of the marker sit at
// the right distance, found 16 bytes at a time; only those are compared in full. Logs hold few
// such places, so this runs near memory speed.
const char* find_marker(const char* p, const char* end) noexcept {
    constexpr std::size_t kLast = kMarker.size() - 1;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(kMarker.front());
    const __m128i last = _mm_set1_epi8(kMarker.back());
    for (; end - p >= static_cast<std::ptrdiff_t>(16 + kLast); p += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + kLast));
        auto mask = static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        for (; mask != 0; mask &= mask - 1) {
            const char* candidate = p + std::countr_zero(mask);
            if (std::memcmp(candidate + 1, kMarker.data() + 1, kLast - 1) == 0) return candidate;
        }
    }
#endif
    // What is left after the wide steps is short; the standard search is portable (memmem is
    // not there on Windows).
    const auto at = std::string_view(p, static_cast<std::size_t>(end - p)).find(kMarker);
    return at == std::string_view::npos ? nullptr : p + at;
}

}  // namespace zorvex::watcher::scan
