// The platform layer's choices that only POSIX systems make.

#include <gtest/gtest.h>

#include <cerrno>

#include "test_support.hpp"
#include "zorvex/platform/system.hpp"

namespace zorvex::platform {
namespace {

using zorvex::testing::EnvVar;
using zorvex::testing::TempDir;
namespace fs = std::filesystem;

struct PerUserCase {
    const char* label;
    std::optional<std::string> appdata, xdg, home;
    std::optional<fs::path> expected;
};

TEST(PerUserDir, PrefersAppdataThenXdgThenHome) {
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

}  // namespace
}  // namespace zorvex::platform
