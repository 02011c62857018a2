/*
 * Feeds hand-written byte strings to the UTF-8 and control-character helpers, and small files to
 * the file reader. Tables pair each input with its expected result, and SCOPED_TRACE names the row
 * that fails. The helpers are also checked against each other: repaired text must pass the
 * validator, and the reader must refuse a file whose bytes are not UTF-8. The file tests write
 * into a temporary directory and read back, first through a plain call and then through one reused
 * buffer, where the order of the reads matters.
 */
#include "zorvex/platform/text_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"

namespace zorvex::platform {
namespace {

using zorvex::testing::TempDir;
using zorvex::testing::write_file;

// One row of the validity table. The bytes come from a plain literal, which ends at the first NUL,
// so a row that needs a NUL inside must build the string with an explicit length.
struct Utf8Case {
    const char* label;
    std::string bytes;
    bool valid;
};

TEST(IsValidUtf8, AcceptsWellFormedAndRejectsEveryIllFormedKind) {
    // The rows sit on the edges where the second byte's range depends on the lead: E0 needs A0 to
    // BF, ED allows only 80 to 9F, F0 needs 90 to BF, and F4 allows only 80 to 8F. So ED 9F BF
    // (U+D7FF) passes, while ED A0 80, which would be the surrogate U+D800, fails.
    const Utf8Case cases[] = {
        {"empty", "", true},
        {"ascii", "PlayReport: a race", true},
        {"two-byte range ends", "\xC2\x80 \xDF\xBF", true},
        {"three-byte range ends", "\xE0\xA0\x80 \xEF\xBF\xBF", true},
        {"around the surrogates", "\xED\x9F\xBF \xEE\x80\x80", true},
        {"four-byte range ends", "\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", true},
        {"emoji and French", "\xE2\x9C\x85 envoy\xC3\xA9 \xF0\x9F\x8F\x81", true},
        {"lone continuation", "a\x80", false},
        {"overlong two-byte", "\xC0\xAF", false},
        {"overlong C1", "\xC1\xBF", false},
        {"overlong three-byte", "\xE0\x9F\xBF", false},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", false},
        {"high surrogate", "\xED\xA0\x80", false},
        {"low surrogate", "\xED\xBF\xBF", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"F5 lead", "\xF5\x80\x80\x80", false},
        {"FF byte", "\xFF", false},
        {"truncated at end", "abc\xE2\x82", false},
        {"lead followed by ascii", "\xC3(", false},
        {"bad third byte", "\xE2\x82(", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    }
}

// The word-at-a-time path must not skip a bad byte wherever it falls in or after a block.
TEST(IsValidUtf8, FindsABadByteAtEveryOffsetOfALongAsciiRun) {
    // A hundred offsets put the fault at every position within a machine word and also in the last
    // bytes, where too few remain to fill one.
    for (std::size_t at = 0; at < 100; ++at) {
        SCOPED_TRACE(at);
        std::string text(100, 'x');
        text[at] = '\x80';
        EXPECT_FALSE(is_valid_utf8(text));
        text[at] = 'x';
        // The insert goes before the 'x' at this offset, so even at 99 one ASCII byte follows the
        // pair. That is what makes the erase below leave C3 followed by 'x' rather than C3 at the
        // end of the text.
        text.insert(at, "\xC3\xA9");  // a good two-byte character in the same place
        EXPECT_TRUE(is_valid_utf8(text));
        text.erase(at + 1, 1);  // now truncated: C3 followed by ASCII
        EXPECT_FALSE(is_valid_utf8(text));
    }
}

struct LossyCase {
    const char* label;
    std::string in;
    std::string out;
};

TEST(ToUtf8Lossy, ReplacesEachMaximalSubpartWithOneReplacementCharacter) {
    const std::string r = "\xEF\xBF\xBD";
    // A maximal subpart is the longest run that could still begin a valid character. In the
    // Unicode row, F1 80 80 gives one mark, E1 80 one and C2 one, since each is cut off by the
    // byte after it. ED A0 80 gives three, because A0 may not follow ED, so no two of its bytes
    // belong together.
    const LossyCase cases[] = {
        {"valid text is unchanged", "caf\xC3\xA9 \xF0\x9F\x8F\x81", "caf\xC3\xA9 \xF0\x9F\x8F\x81"},
        {"Unicode's own example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + r + r + r + "b" + r + "c" + r + r + "d"},
        {"surrogate is three subparts", "\xED\xA0\x80", r + r + r},
        {"above U+10FFFF is four subparts", "\xF4\x90\x80\x80", r + r + r + r},
        {"overlong is two subparts", "\xC0\xAF", r + r},
        {"truncated emoji at end is one", "ok\xF0\x9F\x8F", "ok" + r},
        {"truncated sequence before ascii", "\xE2\x82z", r + "z"},
        {"FF",
         "a\xFF"
         "b",
         "a" + r + "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string out = to_utf8_lossy(c.in);
        EXPECT_EQ(out, c.out);
        // Checks the output independently of the expected column, so a row with a wrongly written
        // expectation cannot hide ill-formed output.
        EXPECT_TRUE(is_valid_utf8(out));
    }
}

// Only the start of a character that more bytes may still complete waits; a byte that can never
// start or continue one at that place is a fault, read as U+FFFD.
TEST(IncompleteUtf8Tail, CountsOnlyAPrefixOfAWellFormedCharacterAtTheEnd) {
    // The result is how many bytes at the end to hold back until more arrive. F0 9F 8F could still
    // become a four-byte character, so it counts 3. E0 80 counts 0 because no further byte can
    // make it valid, and waiting for one would hold the fault back.
    const struct {
        const char* label;
        std::string bytes;
        std::size_t tail;
    } cases[] = {
        {"empty", "", 0},
        {"ascii", "race", 0},
        {"complete two-byte", "caf\xC3\xA9", 0},
        {"lead of two", "caf\xC3", 1},
        {"lead of three", "x\xE2", 1},
        {"two of three", "x\xE2\x80", 2},
        {"three of four", "x\xF0\x9F\x8F", 3},
        {"complete four", "x\xF0\x9F\x8F\x81", 0},
        {"lone continuation", "x\x80", 0},
        {"bad lead", "x\xFF", 0},
        {"overlong start", "x\xE0\x80", 0},
        {"surrogate start", "x\xED\xA0", 0},
        {"above U+10FFFF", "x\xF4\x90", 0},
        {"only a lead", "\xE2", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(incomplete_utf8_tail(c.bytes), c.tail);
    }
}

TEST(ReadUtf8File, GivesTheWholeTextOnlyForReadableValidFiles) {
    TempDir dir;
    // The only non-ASCII character comes after 200000 plain bytes, so the reader must both return
    // and validate the file to its very end. At 200003 bytes it stays well below the cap of
    // 1048576.
    std::string big(200000, 'a');
    big += "\xC3\xA9\n";
    write_file(dir / "good.txt", big);
    write_file(dir / "empty.txt", "");
    write_file(dir / "latin1.txt", "caf\xE9\n");
    std::filesystem::create_directory(dir / "folder");

    constexpr std::uint64_t cap = 1 << 20;
    EXPECT_EQ(read_utf8_file(dir / "good.txt", cap), big);
    // An empty file is a success holding an empty string, which is distinct from the nullopt of a
    // failure.
    EXPECT_EQ(read_utf8_file(dir / "empty.txt", cap), "");
    ReadFailure why;
    // The reason is an optional out-parameter, and it is read here only after a failed call. E9
    // opens a three-byte character, but a line feed follows it, so the text is refused.
    EXPECT_EQ(read_utf8_file(dir / "latin1.txt", cap, &why), std::nullopt);
    EXPECT_EQ(describe(why), "not valid UTF-8 text");
    EXPECT_EQ(read_utf8_file(dir / "missing.txt", cap), std::nullopt);
    EXPECT_EQ(read_utf8_file(dir / "folder", cap), std::nullopt);
}

TEST(ReadUtf8File, AReusedBufferGivesEachFileItsOwnLength) {
    TempDir dir;
    const std::string big(300000, 'b');
    write_file(dir / "big.txt", big);
    write_file(dir / "small.txt", "small\n");
    write_file(dir / "bad.txt", "ok\xFF");

    constexpr std::uint64_t cap = 1 << 20;
    // One buffer serves four reads, from long to short, then to a refused file and back to long. A
    // length taken from the buffer instead of the file would give "small\n" a tail of leftover 'b'
    // bytes. The last read shows that a refusal leaves the buffer usable.
    ReadBuffer buffer;
    EXPECT_EQ(read_utf8_file(dir / "big.txt", buffer, cap), std::optional<std::string_view>(big));
    EXPECT_EQ(read_utf8_file(dir / "small.txt", buffer, cap),
              std::optional<std::string_view>("small\n"));
    EXPECT_EQ(read_utf8_file(dir / "bad.txt", buffer, cap), std::nullopt);
    EXPECT_EQ(read_utf8_file(dir / "big.txt", buffer, cap), std::optional<std::string_view>(big));
}

TEST(ReadBuffer, KeepsItsMemoryUntilReleased) {
    ReadBuffer buffer;
    // Asking for less must return the same pointer and leave the capacity at the full 1048576.
    // Only release brings it down to 0, so a caller that wants the memory back has to ask.
    char* big = buffer.prepare(1 << 20);
    EXPECT_EQ(buffer.prepare(10), big) << "a smaller read reuses the memory";
    EXPECT_EQ(buffer.capacity(), 1u << 20);
    buffer.release();
    EXPECT_EQ(buffer.capacity(), 0u);
}

TEST(EscapeControls, ShowsEveryControlCharacterButTab) {
    const struct {
        const char* label;
        std::string in, out;
    } cases[] = {
        {"plain text and tab", "a\tb \xE2\x86\x92 \xE2\x9C\x85 \xC3\xA9",
         "a\tb \xE2\x86\x92 \xE2\x9C\x85 \xC3\xA9"},
        {"line breaks", "a\nb\r\nc", "a\\u000ab\\u000d\\u000ac"},
        {"escape sequence", "\x1b[31mred", "\\u001b[31mred"},
        {"NUL, bell, DEL", std::string("a\0b\x07\x7f", 5), "a\\u0000b\\u0007\\u007f"},
        {"C1 controls, CSI among them",
         "\xC2\x80\xC2\x9b"
         "2J\xC2\x9f",
         "\\u0080\\u009b2J\\u009f"},
        {"not C1: U+00A0 and U+00E9", "\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(escape_controls(c.in), c.out);
    }
}

// The one test of a control character: C0 and DEL are single bytes; C1 is the two-byte UTF-8 of
// U+0080 to U+009F, and only counts when asked for.
TEST(ControlLength, C0AndDelAlwaysC1WhenAsked) {
    // The result is the length in bytes of the control starting at the given offset, or 0 if none
    // starts there. A C2 at the end of the text gives 0, so the lookup must not read past the end.
    // The second byte of a C1 also gives 0, because the control starts one byte earlier. Tab
    // counts here, although escape_controls leaves it alone.
    const struct {
        const char* label;
        std::string text;
        std::size_t at, c0_and_del, with_c1;
    } cases[] = {
        {"NUL", std::string("\0", 1), 0, 1, 1},
        {"tab is a control here", "\t", 0, 1, 1},
        {"unit separator", "\x1f", 0, 1, 1},
        {"space", " ", 0, 0, 0},
        {"DEL", "a\x7f", 1, 1, 1},
        {"first C1", "\xC2\x80", 0, 0, 2},
        {"CSI",
         "a\xC2\x9b"
         "2J",
         1, 0, 2},
        {"last C1", "\xC2\x9f", 0, 0, 2},
        {"U+00A0 is no control", "\xC2\xA0", 0, 0, 0},
        {"a lead byte at the end", "a\xC2", 1, 0, 0},
        {"the second byte of a C1", "\xC2\x85", 1, 0, 0},
        {"U+0085 written overlong", "\xE0\x82\x85", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(control_length(c.text, c.at, Controls::c0_and_del), c.c0_and_del);
        EXPECT_EQ(control_length(c.text, c.at, Controls::c0_del_and_c1), c.with_c1);
    }
}

// What a server's message or a course name could use to make a line read otherwise than it is:
// "\u202eexe.live" shows as "evil.exe".
TEST(EscapeControls, ShowsTheCharactersThatReorderOrHideText) {
    const struct {
        const char* label;
        std::string in, out;
    } cases[] = {
        {"right-to-left override",
         "\xE2\x80\xAE"
         "exe.live",
         "\\u202eexe.live"},
        {"embeddings, pop and left-to-right override",
         "\xE2\x80\xAA"
         "a\xE2\x80\xAB"
         "b\xE2\x80\xAC"
         "c\xE2\x80\xAD",
         "\\u202aa\\u202bb\\u202cc\\u202d"},
        {"isolates",
         "\xE2\x81\xA6"
         "a\xE2\x81\xA7"
         "b\xE2\x81\xA8"
         "c\xE2\x81\xA9",
         "\\u2066a\\u2067b\\u2068c\\u2069"},
        {"marks: LRM, RLM, ALM",
         "a\xE2\x80\x8E"
         "b\xE2\x80\x8F"
         "c\xD8\x9C",
         "a\\u200eb\\u200fc\\u061c"},
        {"line and paragraph separators",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         "a\\u2028b\\u2029"},
        {"invisible: zero-width space, word joiner, BOM",
         "a\xE2\x80\x8B"
         "b\xE2\x81\xA0"
         "c\xEF\xBB\xBF",
         "a\\u200bb\\u2060c\\ufeff"},
        {"a tag character, past U+FFFF", "a\xF3\xA0\x81\x81", "a\\U000e0041"},
        {"joiners that scripts and emoji need stay", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x9A\x80",
         "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x9A\x80"},
        {"neighbours stay: dashes, arrows, ellipsis",
         "\xE2\x80\x94\xE2\x86\x92\xE2\x80\xA6\xE2\x80\xA7",
         "\xE2\x80\x94\xE2\x86\x92\xE2\x80\xA6\xE2\x80\xA7"},
        {"bytes that are not UTF-8 stay",
         "a\xE2\x80"
         "b\xFF",
         "a\xE2\x80"
         "b\xFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(escape_controls(c.in), c.out);
    }
}

}  // namespace
}  // namespace zorvex::platform
