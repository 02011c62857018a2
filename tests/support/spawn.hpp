#pragma once
// Starts a program and waits for it, for the tests that need a second process.

#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace zorvex::testing {

// The program `name` built beside the running test program.
inline std::filesystem::path beside_this_program(const std::filesystem::path& self,
                                                 const std::string& name) {
#ifdef _WIN32
    return self.parent_path() / (name + ".exe");
#else
    return self.parent_path() / name;
#endif
}

// Runs `program` with `args` (no quotes inside them) and returns its exit status, or -1 when it
// could not be started.
inline int run_program(const std::filesystem::path& program,
                       const std::vector<std::filesystem::path>& args) {
#ifdef _WIN32
    std::wstring line = L"\"" + program.native() + L"\"";
    for (const auto& a : args) line += L" \"" + a.native() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &process)) {
        return -1;
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return static_cast<int>(code);
#else
    std::vector<std::string> owned{program.native()};
    for (const auto& a : args) owned.push_back(a.native());
    std::vector<char*> argv;
    for (auto& s : owned) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

}  // namespace zorvex::testing
