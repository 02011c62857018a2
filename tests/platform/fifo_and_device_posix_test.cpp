// FIFOs, devices and links to them where a file is expected: nothing may wait on them, and
// nothing may read them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "expect_prompt.hpp"
#include "test_support.hpp"
#include "zorvex/platform/debug_log.hpp"
#include "zorvex/platform/system.hpp"

namespace zorvex::platform {
namespace {

using zorvex::testing::expect_prompt;
using zorvex::testing::TempDir;
using zorvex::testing::WorkingDir;
namespace fs = std::filesystem;

// A plain open of a FIFO for reading waits until some writer comes, and none does here. The link
// leads to a device whose bytes have no end, so the refusal has to come from the kind of file,
// with the link followed to what it names.
TEST(SpecialFiles, AreRefusedForReadingWithoutWaiting) {
    TempDir dir;
    const fs::path fifo = dir / "race.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.log");
    for (const fs::path& path : {fifo, dir / "zero.log"}) {
        SCOPED_TRACE(path.string());
        expect_prompt(fifo, [&] {
            ReadBuffer buffer;
            ReadFailure why;
            EXPECT_FALSE(read_regular_file(path, buffer, 1 << 20, &why));
            EXPECT_EQ(why.kind, ReadFailure::Kind::not_regular);
        });
    }
}

TEST(SpecialFiles, TheDebugLogSkipsOneAndStillEchoes) {
    TempDir dir;
    WorkingDir cwd(dir.path());
    // The call to debug_log takes no path, so the FIFO is put under the log's name in the folder
    // that the test makes its working folder.
    const fs::path fifo = dir / "watcher_debug.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::testing::internal::CaptureStderr();
    expect_prompt(fifo, [] { debug_log("past the fifo"); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[watcher] past the fifo\n");
    // Asked directly, the append reports failure, while the echo above shows that a refused log
    // does not cost the message.
    EXPECT_FALSE(append_to_file(fifo, "x"));
}

}  // namespace
}  // namespace zorvex::platform
