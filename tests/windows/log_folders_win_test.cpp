// The emulator's log folder found beside a running Ryujinx.exe: a stand-in process in a fake
// installation, found through the process list as the program finds the real one.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "test_support.hpp"
#include "zorvex/config/log_folders.hpp"

namespace zorvex::config {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A copy of the stand-in named Ryujinx.exe, running until the end of the scope.
class RunningEmulator {
  public:
    explicit RunningEmulator(const fs::path& program) {
        std::wstring command = L"\"" + program.wstring() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        started_ = ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                                    nullptr, nullptr, &startup, &info_) != 0;
    }
    ~RunningEmulator() {
        if (!started_) return;
        ::TerminateProcess(info_.hProcess, 0);
        ::WaitForSingleObject(info_.hProcess, 10'000);
        ::CloseHandle(info_.hThread);
        ::CloseHandle(info_.hProcess);
    }
    RunningEmulator(const RunningEmulator&) = delete;
    RunningEmulator& operator=(const RunningEmulator&) = delete;
    bool started() const { return started_; }

  private:
    PROCESS_INFORMATION info_{};
    bool started_ = false;
};

bool lists(const EmulatorEnvironment& env, const fs::path& dir) {
    return std::any_of(env.running_program_dirs.begin(), env.running_program_dirs.end(),
                       [&](const fs::path& d) {
                           std::error_code ec;
                           return fs::equivalent(d, dir, ec);
                       });
}

// The process list shows a new process a moment after it starts.
EmulatorEnvironment environment_listing(const fs::path& dir) {
    EmulatorEnvironment env;
    for (int i = 0; i < 100; ++i) {
        env = current_emulator_environment();
        if (lists(env, dir)) break;
        std::this_thread::sleep_for(100ms);
    }
    return env;
}

TEST(RunningEmulatorFolder, LogsBesideTheRunningProgramComeFirstThenItsPortableFolder) {
    testing::TempDir root;
    const testing::EnvVar appdata("APPDATA", (root / "Roaming").string());
    const fs::path emu = root / "Emu";
    fs::create_directories(emu / "Logs");
    fs::create_directories(root / "Roaming/Ryujinx/Logs");
    fs::copy_file(ZORVEX_EMULATOR_STANDIN, emu / "Ryujinx.exe");

    {
        const EmulatorEnvironment idle = current_emulator_environment();
        EXPECT_FALSE(lists(idle, emu));
        ASSERT_TRUE(idle.app_data.has_value());
        EXPECT_EQ(found_log_folder(idle)->path, root / "Roaming/Ryujinx/Logs");
    }

    RunningEmulator running(emu / "Ryujinx.exe");
    ASSERT_TRUE(running.started()) << ::GetLastError();
    const EmulatorEnvironment env = environment_listing(emu);
    ASSERT_TRUE(lists(env, emu));
    auto found = found_log_folder(env);
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(fs::equivalent(found->path, emu / "Logs"));
    EXPECT_EQ(found->origin, "beside the running Ryujinx.exe");

    // A portable install keeps its logs in its portable folder.
    fs::create_directories(emu / "portable/Logs");
    found = found_log_folder(current_emulator_environment());
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(fs::equivalent(found->path, emu / "portable/Logs"));
    EXPECT_EQ(found->origin, "portable, beside the running Ryujinx.exe");

    // A start that saw it running keeps its folder for the starts that do not.
    remember_running_emulator(env);
    std::error_code ec;
    EXPECT_TRUE(fs::equivalent(remembered_program_dir().value_or(""), emu, ec));
}

}  // namespace
}  // namespace zorvex::config
