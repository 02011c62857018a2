// One watcher per user: the lock in the per-user folder, within one process and against a
// holder elsewhere (here another open of the same file, which the system treats as a stranger;
// tests/cli/headless_test.py and the Windows tests use real second processes).

#include "zorvex/config/single_watcher.hpp"

#include <gtest/gtest.h>

#include "single_watcher_lock.hpp"
#include "test_support.hpp"

namespace zorvex::config {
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

}  // namespace
}  // namespace zorvex::config
