// The platform layer's choices that only POSIX systems make.

#include <gtest/gtest.h>

#include <cerrno>

#include "test_support.hpp"
#include "zorvex/platform/system.hpp"

namespace zorvex::platform {
namespace {

using zorvex::testing::EnvVar;
using zorvex::testing::read_file;
using zorvex::testing::TempDir;
using zorvex::testing::write_file;
namespace fs = std::filesystem;

// One row of environment and the folder it leads to. An unset variable is nullopt, which is not
// the same input as an empty string; an expected nullopt means that no folder can be named.
struct PerUserCase {
    const char* label;
    std::optional<std::string> appdata, xdg, home;
    std::optional<fs::path> expected;
};

TEST(PerUserDir, PrefersAppdataThenXdgThenHome) {
    // Only the HOME fallback adds .config: XDG "/x" gives /x/zorvex-client, but HOME "/h" gives
    // /h/.config/zorvex-client. With XDG set to "rel" the answer is the HOME one, since a relative
    // value would depend on the working folder.
    const PerUserCase cases[] = {
        {"APPDATA wins", "/r/AppData", "/x", "/h", fs::path("/r/AppData/zorvex-client")},
        {"empty APPDATA counts as unset", "", "/x", "/h", fs::path("/x/zorvex-client")},
        {"relative XDG is ignored", std::nullopt, "rel", "/h",
         fs::path("/h/.config/zorvex-client")},
        {"HOME fallback", std::nullopt, std::nullopt, "/h", fs::path("/h/.config/zorvex-client")},
        {"nothing known", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each row states all three variables, the unset ones too, so that what the test run
        // inherited cannot decide the result.
        EnvVar appdata("APPDATA", c.appdata);
        EnvVar xdg("XDG_CONFIG_HOME", c.xdg);
        EnvVar home("HOME", c.home);
        EXPECT_EQ(per_user_dir(), c.expected);
    }
}

TEST(ReadRegularFile, NamesTheSystemsReasonForAMissingFile) {
    TempDir dir;
    ReadBuffer buffer;
    ReadFailure why;
    EXPECT_FALSE(read_regular_file(dir / "missing.log", buffer, 10, &why));
    EXPECT_EQ(describe(why), std::error_code(ENOENT, std::generic_category()).message());
}

// A link is never written through, whether what it names is there or not; a rename keeps the
// system's reason.
TEST(Links, AreNotFollowedByAppendsAndAreToldApart) {
    TempDir dir;
    const fs::path theirs = dir / "theirs", missing = dir / "missing";
    write_file(theirs, "theirs\n");
    // The missing target matters as much as the present one: an append that creates its file and
    // follows links would make the target of a dangling link.
    for (const fs::path& target : {theirs, missing}) {
        SCOPED_TRACE(target.filename().string());
        const fs::path link = dir / "link";
        fs::create_symlink(target, link);
        EXPECT_TRUE(is_link(link));
        bool refused = false;
        EXPECT_FALSE(append_to_file(link, "line\n", &refused));
        EXPECT_TRUE(refused);
        // The next round makes its link under the same name, which must be free by then.
        fs::remove(link);
    }
    EXPECT_EQ(read_file(theirs), "theirs\n");
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(is_link(theirs));
    EXPECT_FALSE(is_link(missing));
    EXPECT_EQ(rename_file(missing, theirs),
              std::make_error_code(std::errc::no_such_file_or_directory));
    // The result is an error code, so false means that the rename worked. The failed rename before
    // it must have left the file whole, as its text now turns up under the new name.
    EXPECT_FALSE(rename_file(theirs, missing));
    EXPECT_EQ(read_file(missing), "theirs\n");
}

}  // namespace
}  // namespace zorvex::platform
