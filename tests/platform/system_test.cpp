/*
 * Checks the platform layer's path, read and append functions where POSIX systems and Windows must
 * agree. The tests that touch files work in a temporary folder of their own, so they share no
 * state and can run in any order. Reads go through a caller's buffer and return an optional text;
 * on refusal a ReadFailure carries the kind, which describe turns into a line for people. The
 * writing tests read the file back, so that a success reported without the right bytes on disk
 * would show.
 */
#include "zorvex/platform/system.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace zorvex::platform {
namespace {

using zorvex::testing::EnvVar;
namespace fs = std::filesystem;

TEST(ExecutablePath, NamesThisTestProgram) {
    const auto exe = executable_path();
    ASSERT_TRUE(exe.has_value());
    EXPECT_TRUE(exe->is_absolute());
    // The stem leaves out the extension, so the same name fits a program with or without .exe.
    EXPECT_EQ(exe->stem(), "platform_tests");
}

TEST(PathText, RoundTripsNamesWithAccentsAndEmoji) {
    const char* const names[] = {"race.log", "Zoé → 🏁 logs", "日本語", ""};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(path_text(path_from_text(name)), name);
    }
}

using zorvex::testing::read_file;
using zorvex::testing::TempDir;
using zorvex::testing::write_file;

// One file to read and what should come of it. The kind in why is compared only when text is
// empty, so rows that succeed leave it at its default.
struct ReadCase {
    const char* label;
    fs::path name;
    std::uint64_t cap;
    std::optional<std::string> text;  // nothing: refused
    ReadFailure::Kind why = ReadFailure::Kind::cannot_open;
};

TEST(ReadRegularFile, ReadsWholeRegularFilesWithinTheCapOnly) {
    TempDir dir;
    write_file(dir / "race.log", "line one\nline two\n");
    write_file(dir / "empty.log", "");
    write_file(dir / "exact.log", std::string(64, 'x'));
    // The length is given because the text starts with a zero byte: built from the literal alone,
    // the string would end there and be empty.
    write_file(dir / "binary.log", std::string("\0\xFF\xFE", 3));
    fs::create_directory(dir / "folder.log");
    const ReadCase cases[] = {
        {"regular file", "race.log", 1024, "line one\nline two\n"},
        {"empty file", "empty.log", 1024, ""},
        {"exactly at the cap", "exact.log", 64, std::string(64, 'x')},
        {"any bytes", "binary.log", 1024, std::string("\0\xFF\xFE", 3)},
        {"one byte over the cap", "exact.log", 63, std::nullopt, ReadFailure::Kind::too_large},
        {"a folder", "folder.log", 1024, std::nullopt, ReadFailure::Kind::folder},
        {"missing", "missing.log", 1024, std::nullopt, ReadFailure::Kind::cannot_open},
    };
    // One buffer serves all rows, so a read must not show what an earlier one left: after the 18
    // bytes of race.log, the empty file must still give an empty text.
    ReadBuffer buffer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ReadFailure why;
        const auto text = read_regular_file(dir / c.name, buffer, c.cap, &why);
        if (c.text) {
            ASSERT_TRUE(text.has_value()) << describe(why);
            EXPECT_EQ(*text, *c.text);
        } else {
            EXPECT_FALSE(text.has_value());
            EXPECT_EQ(why.kind, c.why);
        }
    }
}

TEST(ReadRegularFile, DescribesWhyInOneLine) {
    TempDir dir;
    ReadBuffer buffer;
    ReadFailure why;
    EXPECT_FALSE(read_regular_file(dir / "missing.log", buffer, 10, &why));
    EXPECT_EQ(why.kind, ReadFailure::Kind::cannot_open);
    const std::string text = describe(why);
    EXPECT_FALSE(text.empty());
    // The reason is for use inside a single line, so the system's own message must not bring a
    // line break with it.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_EQ(describe(ReadFailure{ReadFailure::Kind::folder, {}}), "it is a folder");
    EXPECT_EQ(describe(ReadFailure{ReadFailure::Kind::not_regular, {}}), "not a regular file");
}

TEST(AppendToFile, AppendsAndCreatesButNeverWritesIntoAFolder) {
    TempDir dir;
    EXPECT_TRUE(append_to_file(dir / "a.log", "one\n"));
    EXPECT_TRUE(append_to_file(dir / "a.log", "two\n"));
    EXPECT_EQ(read_file(dir / "a.log"), "one\ntwo\n");
    fs::create_directory(dir / "folder");
    EXPECT_FALSE(append_to_file(dir / "folder", "x"));
}

TEST(CreatePrivateFile, NeverOverwritesWhatIsThere) {
    TempDir dir;
    EXPECT_TRUE(create_private_file(dir / "copy.json", "first"));
    EXPECT_FALSE(create_private_file(dir / "copy.json", "second"));
    EXPECT_EQ(read_file(dir / "copy.json"), "first");
}

}  // namespace
}  // namespace zorvex::platform
