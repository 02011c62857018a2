// One watcher per user: the lock in the per-user folder, within one process and against a
// holder elsewhere (here another open of the same file, which the system treats as a stranger;
// tests/cli/headless_test.py and the Windows tests use real second processes).

#include "zorvex/platform/single_watcher.hpp"

#include <gtest/gtest.h>

#include <iostream>

#include "single_watcher_lock.hpp"
#include "test_support.hpp"
#include "zorvex/platform/system.hpp"

namespace zorvex::platform {
namespace {

using zorvex::testing::TempDir;

TEST(SingleWatcher, OneProcessClaimsAsOftenAsItLikesAndOtherFoldersAreOthersBusiness) {
    TempDir root;
    const auto mine = root / "roaming/zorvex-client";  // made by the claim
    ASSERT_TRUE(claim_single_watcher(mine).ok());
    EXPECT_TRUE(std::filesystem::is_regular_file(mine / "watcher.lock"));
    EXPECT_TRUE(claim_single_watcher(mine).ok()) << "a restart of the watcher in the same process";
    EXPECT_TRUE(claim_single_watcher(root / "other/zorvex-client").ok());
}

TEST(SingleWatcher, AFolderWhoseLockIsHeldElsewhereIsRefusedWithTheMessage) {
    TempDir root;
    const auto folder = root / "zorvex-client";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(detail::lock_for_process_life(folder / "watcher.lock"), detail::LockOutcome::taken);
    const Status claimed = claim_single_watcher(folder);
    ASSERT_FALSE(claimed.ok());
    EXPECT_EQ(claimed.error(),
              "another copy of Zorvex Client is already watching for this user; quit it first "
              "(two copies would upload every race twice)");
}

TEST(SingleWatcher, ALockThatCannotBeMadeNeverStopsTheWatcher) {
    TempDir root;
    zorvex::testing::write_file(root / "file", "a file where the folder should be");
    EXPECT_TRUE(claim_single_watcher(root / "file/zorvex-client").ok());
}

// A folder or a link where the lock file belongs would leave every copy free to watch: the
// start is refused with the path and what to do, not let through with a line in the log.
TEST(SingleWatcher, AFolderOrALinkAtTheLocksNameIsRefused) {
    TempDir root;
    struct Case {
        const char* label;
        void (*make)(const std::filesystem::path& lock, const std::filesystem::path& elsewhere);
        const char* what;
    } cases[] = {
        {"a folder",
         [](const std::filesystem::path& lock, const std::filesystem::path&) {
             std::filesystem::create_directories(lock);
         },
         "a folder"},
        {"a link to a file",
         [](const std::filesystem::path& lock, const std::filesystem::path& elsewhere) {
             zorvex::testing::write_file(elsewhere, "");
             std::filesystem::create_symlink(elsewhere, lock);
         },
         "a link"},
        {"a link to nothing",
         [](const std::filesystem::path& lock, const std::filesystem::path& elsewhere) {
             std::filesystem::create_symlink(elsewhere / "nothing", lock);
         },
         "a link"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto folder = root / ("user" + std::to_string(++n)) / "zorvex-client";
        std::filesystem::create_directories(folder);
        const auto lock = folder / "watcher.lock";
        try {
            c.make(lock, root / ("elsewhere" + std::to_string(n)));
        } catch (const std::filesystem::filesystem_error& e) {
            std::cout << "skipped, no such thing here: " << e.what() << "\n";
            continue;
        }
        const Status claimed = claim_single_watcher(folder);
        ASSERT_FALSE(claimed.ok());
        EXPECT_EQ(claimed.error(), "cannot lock " + path_text(lock) + ": it is " + c.what +
                                       "; remove it, so that a second copy of the program can "
                                       "be noticed");
    }
}

// The lock file deleted or replaced while a copy watches: the next copy would lock the new file
// and watch too. At its next scan the copy that watches takes the new file back, or, when
// another copy was quicker, lets go and stops; either way one copy watches. (Windows keeps a
// locked file from being deleted or renamed at all, which the test accepts.)
TEST(SingleWatcher, ALockFileRemovedOrReplacedIsTakenBackOrTheCopyStops) {
    struct Case {
        const char* label;
        bool stranger_first;  // another copy locks the new file before this one looks again
        bool replace;         // a new file renamed over it, rather than deleted
    } cases[] = {
        {"deleted, nobody else came", false, false},
        {"replaced by another file, nobody else came", false, true},
        {"deleted, another copy locked the new one", true, false},
        {"replaced, another copy locked the new one", true, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir root;
        const auto folder = root / ("user" + std::to_string(++n)) / "zorvex-client";
        ASSERT_TRUE(claim_single_watcher(folder).ok());
        ASSERT_TRUE(keep_single_watcher(folder).ok()) << "nothing changed yet";
        const auto lock = folder / "watcher.lock";
        std::error_code ec;
        if (c.replace) {
            zorvex::testing::write_file(root / "new.lock", "");
            std::filesystem::rename(root / "new.lock", lock, ec);
        } else {
            std::filesystem::remove(lock, ec);
        }
        if (ec) {
            std::cout << "the system keeps a locked file in place: " << ec.message() << "\n";
            EXPECT_EQ(detail::lock_for_process_life(lock), detail::LockOutcome::held);
            EXPECT_TRUE(keep_single_watcher(folder).ok());
            continue;
        }
        detail::LockHandle stranger;
        if (c.stranger_first) {
            ASSERT_EQ(detail::lock_for_process_life(lock, &stranger), detail::LockOutcome::taken);
            const Status kept = keep_single_watcher(folder);
            ASSERT_FALSE(kept.ok());
            EXPECT_EQ(kept.error(),
                      path_text(lock) +
                          " was replaced while this copy watched, and another copy of Zorvex "
                          "Client now holds it; this copy stops watching (two copies would "
                          "upload every race twice)");
            EXPECT_EQ(claim_single_watcher(folder).error(), kAnotherCopyWatching)
                << "a later start asks again, and is refused";
            detail::drop_lock(stranger);
            EXPECT_TRUE(claim_single_watcher(folder).ok()) << "once the other copy has gone";
        } else {
            EXPECT_TRUE(keep_single_watcher(folder).ok());
            EXPECT_TRUE(std::filesystem::is_regular_file(lock));
            EXPECT_EQ(detail::lock_for_process_life(lock), detail::LockOutcome::held)
                << "a second copy starting now is refused";
            EXPECT_TRUE(keep_single_watcher(folder).ok()) << "and it stays so";
        }
    }
}

TEST(SingleWatcher, ALockFileReplacedByAFolderStopsTheCopy) {
    TempDir root;
    const auto folder = root / "zorvex-client";
    ASSERT_TRUE(claim_single_watcher(folder).ok());
    const auto lock = folder / "watcher.lock";
    std::error_code ec;
    std::filesystem::remove(lock, ec);
    if (ec) GTEST_SKIP() << "the system keeps a locked file in place: " << ec.message();
    std::filesystem::create_directory(lock);
    const Status kept = keep_single_watcher(folder);
    ASSERT_FALSE(kept.ok());
    EXPECT_EQ(kept.error(), "cannot lock " + path_text(lock) +
                                ": it is a folder; remove it, so that a second copy of the "
                                "program can be noticed; this copy stops watching");
}

TEST(SingleWatcher, NothingClaimedIsNothingToKeep) {
    TempDir root;
    EXPECT_TRUE(keep_single_watcher(root / "never-claimed").ok());
    EXPECT_FALSE(std::filesystem::exists(root / "never-claimed"));
}

}  // namespace
}  // namespace zorvex::platform
