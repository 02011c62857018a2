/*
 * Picks a decoder by the leading bytes: a UTF-16 mark selects the matching byte order, and
 * anything else must be valid UTF-8. UTF-16 is decoded unit by unit into code points, which are
 * re-encoded as UTF-8. Either way the mark is dropped, and malformed input yields an error instead
 * of partial text.
 */
#include "settings_text.hpp"

#include "zorvex/platform/text_file.hpp"

namespace zorvex::config::detail {
namespace {

// Expects a code point that is not a surrogate; from_utf16 makes sure of that. U+20AC takes the
// three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Strictly: a lone surrogate or an odd byte is refused, not replaced, since a setting changed
// behind the user's back (a path, a key) is worse than a clear message.
Result<std::string> from_utf16(std::string_view bytes, bool big_endian) {
    if (bytes.size() % 2 != 0) return Error{"not valid UTF-16 text (an odd number of bytes)"};
    auto unit = [&](std::size_t i) -> char32_t {
        // Through unsigned char, since a negative char would sign-extend and spoil the combined
        // unit.
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return big_endian ? (char32_t(a) << 8 | b) : (char32_t(b) << 8 | a);
    };
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t c = unit(i);
        if (c >= 0xDC00 && c <= 0xDFFF) return Error{"not valid UTF-16 text (a lone surrogate)"};
        if (c >= 0xD800 && c <= 0xDBFF) {
            // The second unit occupies bytes i + 2 and i + 3, so this catches a high surrogate at
            // the end of the text before unit() reads past it.
            if (i + 3 >= bytes.size()) return Error{"not valid UTF-16 text (a lone surrogate)"};
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) {
                return Error{"not valid UTF-16 text (a lone surrogate)"};
            }
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        append_utf8(out, c);
    }
    return out;
}

}  // namespace

Result<std::string> settings_text(std::string_view bytes) {
    // On input shorter than the mark, substr(0, n) returns what there is, so empty input matches
    // no mark and comes out as empty text.
    if (bytes.substr(0, 2) == "\xFF\xFE") return from_utf16(bytes.substr(2), false);
    if (bytes.substr(0, 2) == "\xFE\xFF") return from_utf16(bytes.substr(2), true);
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    if (!platform::is_valid_utf8(bytes)) {
        return Error{"not text: neither UTF-8 nor UTF-16 with a byte-order mark"};
    }
    return std::string(bytes);
}

}  // namespace zorvex::config::detail
