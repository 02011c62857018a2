// A FIFO or a device where the settings are expected: one clear error, and no wait on it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "expect_prompt.hpp"
#include "test_support.hpp"
#include "zorvex/config/watch_config.hpp"

namespace zorvex::config {
namespace {

using zorvex::testing::expect_prompt;
using zorvex::testing::TempDir;
using zorvex::testing::WorkingDir;
namespace fs = std::filesystem;

// Opening a FIFO for reading can block until a writer appears, and /dev/zero never ends, so the
// loader has to look at the file's type before it reads.
TEST(SpecialFiles, AsSettingsGiveOneClearError) {
    TempDir dir;
    const fs::path user = dir / "user";
    fs::create_directories(user);
    struct Case {
        const char* label;
        void (*make)(const fs::path&);
    } cases[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path settings = user / "watcher.config.json";
        // Both cases use the same path, and neither mkfifo nor create_symlink replaces an existing
        // entry. Removing a link takes away the link, not its target.
        fs::remove(settings);
        c.make(settings);
        expect_prompt(settings, [&] {
            WorkingDir cwd(dir.path());
            // No executable is given, which leaves the per-user folder and the working folder to
            // search.
            const auto loaded = load_watch_config(ConfigEnvironment{user, std::nullopt});
            ASSERT_FALSE(loaded);
            EXPECT_EQ(loaded.error(),
                      "bad watcher.config.json at " + settings.string() + ": not a regular file");
        });
    }
}

}  // namespace
}  // namespace zorvex::config
