/*
 * Checks that the running program can find its own path, and that the per-user folder is chosen
 * from the environment variables in a fixed order.
 */
#include "zorvex/config/platform.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace zorvex::config {
namespace {

using zorvex::testing::EnvVar;
namespace fs = std::filesystem;

TEST(ExecutablePath, NamesThisTestProgram) {
    const auto exe = executable_path();
    ASSERT_TRUE(exe.has_value());
    EXPECT_TRUE(exe->is_absolute());
    // Tied to the name of the test executable, so renaming that build target means changing this
    // line.
    EXPECT_EQ(exe->filename(), "config_tests");
}

// For the variables nullopt means unset and "" means set but empty, which are separate cases.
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
        // All three are set or removed in each round, so values from the machine running the tests
        // cannot decide a case.
        EnvVar appdata("APPDATA", c.appdata);
        EnvVar xdg("XDG_CONFIG_HOME", c.xdg);
        EnvVar home("HOME", c.home);
        EXPECT_EQ(per_user_dir(), c.expected);
    }
}

}  // namespace
}  // namespace zorvex::config
