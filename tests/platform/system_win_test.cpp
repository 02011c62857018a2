// The platform layer's Windows side: the per-user folder from APPDATA, UTF-16 paths, sharing
// modes against a file that someone else holds open, and what is not a disk file.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "single_watcher_lock.hpp"
#include "test_support.hpp"
#include "zorvex/platform/debug_log.hpp"
#include "zorvex/platform/system.hpp"

namespace zorvex::platform {
namespace {

using namespace std::chrono_literals;
using zorvex::testing::read_file;
using zorvex::testing::split_lines;
using zorvex::testing::TempDir;
using zorvex::testing::write_file;
namespace fs = std::filesystem;

// Sets or removes one variable of the process environment for one scope, as UTF-16.
class WideEnvVar {
  public:
    // The pointer to the name is kept, not a copy, so the name must outlive the object; the
    // literals used here do. A null value removes the variable.
    WideEnvVar(const wchar_t* name, const wchar_t* value) : name_(name) {
        wchar_t buffer[32768];
        const DWORD n = ::GetEnvironmentVariableW(name, buffer, 32768);
        // The count leaves out the closing zero, so the first n characters are exactly the old
        // value. A count of 32768 or more would mean that the value did not fit and the buffer
        // cannot be used.
        if (n > 0 && n < 32768) saved_ = std::wstring(buffer, n);
        ::SetEnvironmentVariableW(name, value);
    }
    // With nothing saved, the null pointer removes the variable again instead of leaving it set to
    // an empty value.
    ~WideEnvVar() { ::SetEnvironmentVariableW(name_, saved_ ? saved_->c_str() : nullptr); }
    WideEnvVar(const WideEnvVar&) = delete;
    WideEnvVar& operator=(const WideEnvVar&) = delete;

  private:
    const wchar_t* name_;
    std::optional<std::wstring> saved_;
};

// Owns one Windows handle and closes it at the end of its scope, which several tests rely on to
// end a sharing conflict at a known point. Both INVALID_HANDLE_VALUE and null count as no handle,
// because Windows functions differ in which of them reports failure.
class Handle {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE && h_ != nullptr) ::CloseHandle(h_);
    }
    // A copy would close the same handle a second time, by when its value may belong to another
    // object.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }

  private:
    HANDLE h_;
};

// Returns nothing because the ASSERT macros need a void function. A failure here ends only this
// helper and marks the test as failed; the caller goes on.
void write_through(HANDLE h, std::string_view text) {
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    ASSERT_EQ(written, text.size());
}

struct AppdataCase {
    const char* label;
    const wchar_t* appdata;  // null: unset
    std::optional<fs::path> expected;
};

TEST(PerUserDir, IsTheZorvexFolderUnderAppdataAndNothingWithoutIt) {
    const AppdataCase cases[] = {
        {"plain", L"C:\\Users\\zoe\\AppData\\Roaming",
         fs::path(L"C:\\Users\\zoe\\AppData\\Roaming\\zorvex-client")},
        {"outside the code page", L"C:\\Users\\Zoé 日本\\AppData\\Roaming",
         fs::path(L"C:\\Users\\Zoé 日本\\AppData\\Roaming\\zorvex-client")},
        {"empty counts as unset", L"", std::nullopt},
        {"unset: no XDG or HOME fallback on Windows", nullptr, std::nullopt},
    };
    // Decoys: were the POSIX fallbacks in use here too, the empty and unset rows would give a
    // folder under C:\xdg or C:\home instead of none.
    WideEnvVar xdg(L"XDG_CONFIG_HOME", L"C:\\xdg");
    WideEnvVar home(L"HOME", L"C:\\home");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WideEnvVar appdata(L"APPDATA", c.appdata);
        EXPECT_EQ(per_user_dir(), c.expected);
    }
}

TEST(Paths, NamesOutsideTheCodePageWorkForEveryFileOperation) {
    TempDir dir;
    // The text is UTF-8 and Windows names are UTF-16; path_from_text makes the step, so the result
    // does not hang on the code page of the machine.
    const fs::path folder = dir / path_from_text("Zoé → 🏁 logs");
    fs::create_directories(folder);
    const fs::path log = folder / path_from_text("course-été.log");
    EXPECT_EQ(path_text(log.filename()), "course-été.log");

    EXPECT_TRUE(append_to_file(log, "one\n"));
    EXPECT_TRUE(append_to_file(log, "two\n"));
    ReadBuffer buffer;
    const auto text = read_regular_file(log, buffer, 1024);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "one\ntwo\n");
    EXPECT_TRUE(create_private_file(folder / path_from_text("réglages.json"), "{}"));
    EXPECT_EQ(read_file(folder / path_from_text("réglages.json")), "{}");

    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(folder))
        listed.push_back(path_text(entry.path().filename()));
    // A directory iterator promises no order, so the names are sorted before they are compared.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"course-été.log", "réglages.json"}));
}

TEST(SystemPath, GivesTheLongFormOfAbsolutePathsAndShowsTheUsualOne) {
    const struct {
        const char* label;
        const wchar_t* path;
        const wchar_t* system;
        const char* shown;  // path_text of the long form
    } cases[] = {
        {"a drive path", L"C:\\Games\\logs", L"\\\\?\\C:\\Games\\logs", "C:\\Games\\logs"},
        {"slashes, dots and a trailing separator", L"c:/Games/./x/../logs/",
         L"\\\\?\\c:\\Games\\logs", "c:\\Games\\logs"},
        {"a drive's root", L"D:\\", L"\\\\?\\D:\\", "D:\\"},
        {".. never climbs above the drive", L"C:\\..\\..\\x", L"\\\\?\\C:\\x", "C:\\x"},
        {"a share", L"\\\\server\\share\\logs\\..\\Ryujinx", L"\\\\?\\UNC\\server\\share\\Ryujinx",
         "\\\\server\\share\\Ryujinx"},
        {".. never climbs above the share", L"\\\\server\\share\\..\\..\\x",
         L"\\\\?\\UNC\\server\\share\\x", "\\\\server\\share\\x"},
        {"names the system would change", L"C:\\logs\\CON.log", L"\\\\?\\C:\\logs\\CON.log",
         "C:\\logs\\CON.log"},
        {"already long", L"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b", "C:\\a\\..\\b"},
        {"a device", L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x", "\\\\.\\pipe\\x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path system = system_path(fs::path(c.path));
        EXPECT_EQ(system.native(), std::wstring(c.system));
        EXPECT_EQ(path_text(system), c.shown);
    }
    // A relative path is taken from the working folder, one from the root from its drive.
    const fs::path relative = system_path(fs::path(L"watcher.config.json"));
    EXPECT_EQ(relative, system_path(fs::current_path() / L"watcher.config.json"));
    EXPECT_EQ(relative.native().substr(0, 4), L"\\\\?\\");
    const std::wstring rooted = system_path(fs::path(L"\\logs\\.\\x")).native();
    EXPECT_EQ(rooted.substr(0, 4), L"\\\\?\\");
    // The first four characters are the prefix and the fifth is the drive letter, which depends on
    // where the test runs; the comparison therefore starts at the colon.
    EXPECT_EQ(rooted.substr(5), L":\\logs\\x");
}

// Past 260 characters a log was never read: the listing, the size and the read each failed.
// Names the system would otherwise change (CON.log is the console, a trailing dot or space is
// dropped) are the files they name.
TEST(Paths, FoldersPast260CharactersAndNamesTheSystemWouldChangeWork) {
    // Made before clean_up and so destroyed after it: the deep tree is gone by the time the
    // temporary folder clears away the rest.
    TempDir dir;
    fs::path folder = dir / L"logs";
    // The temp folder's own clean-up cannot reach that deep: everything goes here, deepest first.
    struct DeepCleanUp {
        fs::path top;
        // Being a destructor, it also runs when an ASSERT leaves the test early. It works in two
        // passes: the first deletes files and collects folders, the second removes the folders
        // once they are empty.
        ~DeepCleanUp() {
            std::vector<fs::path> folders{top};
            // The list grows while it is walked, so the loop uses an index: push_back may move the
            // elements and would leave an iterator dangling. A parent always stands before its
            // children, which is why the second pass can simply run backwards.
            for (std::size_t i = 0; i < folders.size(); ++i) {
                std::error_code ec;
                for (const auto& entry : list_folder(folders[i], ec)) {
                    // The long form is needed here as well, or the names with a trailing dot or
                    // space would be looked up as other files.
                    const DWORD attributes = ::GetFileAttributesW(system_path(entry).c_str());
                    if (attributes != INVALID_FILE_ATTRIBUTES &&
                        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                        folders.push_back(entry);
                    } else {
                        ::DeleteFileW(system_path(entry).c_str());
                    }
                }
            }
            for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
                ::RemoveDirectoryW(system_path(*it).c_str());
            }
        }
    } clean_up{dir / L"logs"};
    ASSERT_TRUE(::CreateDirectoryW(system_path(folder).c_str(), nullptr));
    // Each round adds a separator and 36 characters, so the loop stops with a path of 300 to 336
    // characters, well past 260. The levels are made one at a time, because CreateDirectoryW does
    // not make missing parents.
    while (folder.native().size() < 300) {
        folder /= L"a-rather-long-folder-name-0123456789";
        ASSERT_TRUE(::CreateDirectoryW(system_path(folder).c_str(), nullptr))
            << "error " << ::GetLastError();
    }
    const struct {
        const char* label;
        const wchar_t* name;
        const char* content;
    } files[] = {
        {"an ordinary log", L"race.log", "one race\n"},
        {"a reserved name", L"CON.log", "the console's namesake\n"},
        {"a trailing dot", L"race.log.", "not race.log\n"},
        {"a trailing space", L"race.log ", "not race.log either\n"},
    };
    for (const auto& f : files) {
        // Without the long form Windows would drop the trailing dot or space, and CREATE_NEW would
        // then fail on the race.log made in the first round.
        const fs::path path = system_path(folder / f.name);
        // Opened without sharing, so the handle must be closed before the reads below; it is, at
        // the end of each round.
        Handle h(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(h.valid()) << f.label << ": error " << ::GetLastError();
        write_through(h.get(), f.content);
    }

    std::error_code ec;
    auto listed = list_folder(folder, ec);
    ASSERT_FALSE(ec) << ec.message();
    std::sort(listed.begin(), listed.end());
    std::vector<fs::path> expected;
    for (const auto& f : files) expected.push_back(folder / f.name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected) << "each as the folder given joined with its name";

    ReadBuffer buffer;
    for (const auto& f : files) {
        SCOPED_TRACE(f.label);
        // The size goes through a call of its own, so it is checked apart from the read: a path
        // that works for one need not work for the other.
        const auto size = query_file_size(folder / f.name, ec);
        ASSERT_TRUE(size.has_value()) << ec.message();
        EXPECT_EQ(*size, std::string_view(f.content).size());
        ReadFailure why;
        const auto text = read_regular_file(folder / f.name, buffer, 1024, &why);
        ASSERT_TRUE(text.has_value()) << describe(why);
        EXPECT_EQ(*text, f.content);
    }

    // The settings' own operations: the per-user copy and the debug log's appends.
    EXPECT_TRUE(create_private_file(folder / L"watcher.config.json", "{}"));
    EXPECT_TRUE(append_to_file(folder / L"watcher_debug.log", "line\n"));
    const auto log = read_regular_file(folder / L"watcher_debug.log", buffer, 1024);
    ASSERT_TRUE(log.has_value());
    EXPECT_EQ(*log, "line\n");
}

TEST(ListFolder, SaysWhyInThePortableWordsAndListsAnEmptyFolder) {
    TempDir dir;
    std::error_code ec;
    EXPECT_TRUE(list_folder(dir / L"missing", ec).empty());
    EXPECT_EQ(ec.message(), "No such file or directory");
    // An empty path is an error like a missing folder, not another way to name the working folder.
    EXPECT_TRUE(list_folder(fs::path(), ec).empty());
    EXPECT_EQ(ec.message(), "No such file or directory");
    fs::create_directories(dir / L"empty");
    // The error code still holds the failure from the call before, so this also checks that a
    // success clears it. An empty list alone cannot tell an empty folder from a failed listing;
    // the code has to be asked.
    EXPECT_TRUE(list_folder(dir / L"empty", ec).empty());
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(query_file_size(dir / L"empty", ec).has_value());
    EXPECT_TRUE(ec);
    EXPECT_FALSE(query_file_size(dir / L"missing.log", ec).has_value());
    EXPECT_EQ(ec.message(), "No such file or directory");
}

// The emulator opens its log for writing and lets others only read it.
TEST(ReadRegularFile, ReadsAFileTheEmulatorHoldsAndNeverHindersIt) {
    TempDir dir;
    const fs::path log = dir / "Ryujinx.log";
    // The writer has write and delete access, so another open succeeds only if it shares both, and
    // it may itself ask for no more than reading, the one thing the writer shares. DELETE is also
    // what lets this handle rename its file below.
    Handle writer(::CreateFileW(log.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writer.valid());
    write_through(writer.get(), "first entry\n");

    ReadBuffer buffer;
    ReadFailure why;
    auto text = read_regular_file(log, buffer, 1 << 20, &why);
    ASSERT_TRUE(text.has_value()) << describe(why);
    EXPECT_EQ(*text, "first entry\n");

    // The writer goes on, and the next read sees the file as it has grown.
    write_through(writer.get(), "second entry\n");
    // The same buffer is used again for a longer text, so the read must start from the beginning
    // of the file and not add to what the buffer held.
    text = read_regular_file(log, buffer, 1 << 20, &why);
    ASSERT_TRUE(text.has_value()) << describe(why);
    EXPECT_EQ(*text, "first entry\nsecond entry\n");

    // Rotation: the emulator renames the file it holds; no handle of ours is in the way.
    FILE_RENAME_INFO* info = nullptr;
    const std::wstring target = (dir / "Ryujinx.1.log").wstring();
    // The structure ends in the name, so the block needs room for the name behind the fixed part.
    // The one character already in the structure leaves space for a closing zero, which the
    // vector's zero filling provides.
    std::vector<char> storage(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    info = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    // The length is in bytes, not characters, and does not count the closing zero.
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), info->FileName);
    EXPECT_TRUE(::SetFileInformationByHandle(writer.get(), FileRenameInfo, info,
                                             static_cast<DWORD>(storage.size())))
        << "error " << ::GetLastError();
}

TEST(ReadRegularFile, RefusesPipesAndDevicesWithoutWaiting) {
    const std::wstring pipe_name =
        L"\\\\.\\pipe\\zorvex-test-" + std::to_wstring(::GetCurrentProcessId());
    // A pipe whose server never writes: a reader that took it for a file would wait forever.
    Handle pipe(::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096,
                                   4096, 0, nullptr));
    ASSERT_TRUE(pipe.valid());
    struct Case {
        const char* label;
        fs::path path;
    };
    const Case cases[] = {
        {"a named pipe", fs::path(pipe_name)},
        {"the null device", fs::path(L"NUL")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The read runs on a thread of its own so that the test can put a limit on the wait. The
        // buffer and the reason live and end there; only the flag and the kind are handed back.
        auto done = std::async(std::launch::async, [&] {
            ReadBuffer buffer;
            ReadFailure why;
            const auto text = read_regular_file(c.path, buffer, 1024, &why);
            return std::make_pair(text.has_value(), why.kind);
        });
        // The time limit tells a reader that blocks from one that merely refuses; the result is
        // fetched only once it is ready, as get would wait too.
        ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "blocked";
        const auto [read, kind] = done.get();
        EXPECT_FALSE(read);
        EXPECT_EQ(kind, ReadFailure::Kind::not_regular);
    }
}

// A viewer keeps the debug log open; a second copy of the program appends at the same time.
TEST(AppendToFile, NoLineGoesMissingWhileOthersHoldOrAppend) {
    TempDir dir;
    const fs::path log = dir / "watcher_debug.log";
    ASSERT_TRUE(append_to_file(log, "start\n"));
    // The viewer shares reading, writing and deleting, so it does not stand in the way itself; the
    // appends must in turn accept that someone has the file open for reading.
    Handle viewer(::CreateFileW(log.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(viewer.valid());

    constexpr int kLines = 200;
    auto writer = [&](char who) {
        for (int i = 0; i < kLines; ++i) {
            // The forty equal letters show which thread wrote the line, and a piece of the other
            // thread's line among them would break the run.
            const std::string line = std::string(40, who) + " " + std::to_string(i) + "\n";
            if (!append_to_file(log, line)) return false;
        }
        return true;
    };
    // Both threads append to the same path at the same time through separate calls. Each stops at
    // its first failed append and returns false, so a refused line is seen even before the lines
    // are counted.
    auto a = std::async(std::launch::async, writer, 'a');
    auto b = std::async(std::launch::async, writer, 'b');
    EXPECT_TRUE(a.get());
    EXPECT_TRUE(b.get());

    const auto lines = split_lines(read_file(log));
    // One line from the start and 200 from each writer make 401. An append that wrote at an
    // outdated end of file would overwrite a line and lower the count.
    ASSERT_EQ(lines.size(), 1u + 2 * kLines) << read_file(log);
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        // Whole lines only: every one is "start" or forty of one letter, a space and a number.
        if (line == "start") continue;
        // The shortest line is forty letters, a space and one digit, 42 characters; the check also
        // keeps line[0] below from reading an empty line.
        ASSERT_GE(line.size(), 42u);
        // The first character that differs from the line's first letter must be the space at index
        // 40; an earlier one means that two lines were mixed.
        EXPECT_EQ(line.find_first_not_of(line[0]), 40u);
    }
}

TEST(WriteStderr, SendsUtf8BytesUnchangedWhenRedirected) {
    TempDir dir;
    const fs::path out = dir / "stderr.txt";
    Handle file(::CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.valid());
    // The standard handles belong to the whole process, so they are put back before the first
    // check that follows; otherwise a failure message could land in the file.
    const HANDLE saved_err = ::GetStdHandle(STD_ERROR_HANDLE);
    const HANDLE saved_out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    ::SetStdHandle(STD_ERROR_HANDLE, file.get());
    ::SetStdHandle(STD_OUTPUT_HANDLE, file.get());
    write_stderr("[watcher] Zoé → ✅ sent\n");
    // The result is only stored here and checked after the handles are back in place.
    const bool written = write_stdout("line\nend\n");
    ::SetStdHandle(STD_ERROR_HANDLE, saved_err);
    ::SetStdHandle(STD_OUTPUT_HANDLE, saved_out);
    EXPECT_TRUE(written);
    EXPECT_EQ(read_file(out), "[watcher] Zoé → ✅ sent\nline\nend\n") << "no CR added, no code page";
}

// Windows itself keeps the lock file in place while a copy holds it: opened without sharing, it
// can be neither deleted nor renamed, nor replaced by a rename over it, so the check at each scan
// finds it unchanged.
TEST(SingleWatcherLock, AHeldLockFileCannotBeDeletedRenamedOrReplaced) {
    TempDir dir;
    const fs::path lock = dir / L"watcher.lock";
    detail::LockHandle held;
    // With a second argument the lock's handle goes to the caller, who can ask about it and let go
    // of it before the process ends.
    ASSERT_EQ(detail::lock_for_process_life(lock, &held), detail::LockOutcome::taken);
    EXPECT_TRUE(detail::lock_still_named(lock, held));
    write_file(dir / L"other", "");
    // The three attempts are made in this order while the array is filled, before the loop looks
    // at the results. The file named other has to exist by then, or the replacement would fail for
    // want of a source and prove nothing.
    struct Case {
        const char* label;
        bool moved;
    } cases[] = {
        {"delete", ::DeleteFileW(system_path(lock).c_str()) != 0},
        {"rename",
         ::MoveFileExW(system_path(lock).c_str(), system_path(dir / L"moved").c_str(), 0) != 0},
        {"replace", ::MoveFileExW(system_path(dir / L"other").c_str(), system_path(lock).c_str(),
                                  MOVEFILE_REPLACE_EXISTING) != 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(c.moved);
    }
    EXPECT_TRUE(detail::lock_still_named(lock, held));
    // A second open in the same process is refused like one from another program, so the test
    // needs no second process.
    EXPECT_EQ(detail::lock_for_process_life(lock), detail::LockOutcome::held);
    detail::drop_lock(held);
    // Dropping the lock must free it at once: the same file, still in place, can be taken again.
    EXPECT_EQ(detail::lock_for_process_life(lock, &held), detail::LockOutcome::taken);
    detail::drop_lock(held);
}

// A symbolic link where the lock or the debug log belongs is opened as itself and refused,
// never followed into the file it names.
TEST(Links, AreRefusedAsTheLockAndAsTheDebugLog) {
    TempDir dir;
    const fs::path target = dir / L"somebody else's file";
    write_file(target, "theirs\n");
    const fs::path link = dir / L"link";
    constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    if (!::CreateSymbolicLinkW(system_path(link).c_str(), system_path(target).c_str(),
                               kUnprivileged) ||
        ::GetFileAttributesW(system_path(link).c_str()) == INVALID_FILE_ATTRIBUTES) {
        // Wine answers success and makes nothing.
        GTEST_SKIP() << "no symbolic links here: " << ::GetLastError();
    }
    EXPECT_EQ(detail::lock_for_process_life(link), detail::LockOutcome::link);
    EXPECT_TRUE(is_link(link));
    EXPECT_FALSE(is_link(target));
    bool refused = false;
    // The limit of 1 << 20 bytes is far above this one line, so the size gives no cause to rotate.
    // The flag sets a refused link apart from an append that failed for another reason.
    EXPECT_FALSE(append_to_log(link, "line\n", 1 << 20, nullptr, &refused));
    EXPECT_TRUE(refused);
    // Cleared so that the second call has to set the flag itself and cannot pass on the first
    // one's answer.
    refused = false;
    EXPECT_FALSE(append_to_file(link, "line\n", &refused));
    EXPECT_TRUE(refused);
    EXPECT_EQ(read_file(target), "theirs\n");
}

// A file that another program holds without sharing delete cannot be renamed over: the failure
// says so in the system's words ("Permission denied" for a refused access, the system's text for
// a sharing violation), never in a generic "Input/output error".
TEST(RenameFile, ReplacesAFileAndNamesWhyItCannot) {
    TempDir dir;
    const fs::path from = dir / L"new é", to = dir / L"record 🏁";
    write_file(from, "new\n");
    write_file(to, "old\n");
    // Either of two errors is accepted for the held file, since Windows may report the conflict as
    // a sharing violation or as refused access.
    const std::error_code sharing(ERROR_SHARING_VIOLATION, std::system_category());
    const std::error_code refused = std::make_error_code(std::errc::permission_denied);
    // None of the three modes shares deletion, which replacing a file needs; they differ only in
    // what else the holder allows.
    for (const DWORD share :
         {DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}, DWORD{FILE_SHARE_READ}, DWORD{0}}) {
        SCOPED_TRACE(share);
        {
            // The inner scope closes this handle before the file is read back: in the last round
            // it shares nothing, and a read would be refused as well.
            Handle held(::CreateFileW(system_path(to).c_str(), GENERIC_READ, share, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(held.valid());
            const std::error_code why = rename_file(from, to);
            EXPECT_TRUE(why == sharing || why == refused) << why << " " << why.message();
            EXPECT_NE(why.message(), std::make_error_code(std::errc::io_error).message());
        }
        EXPECT_EQ(read_file(to), "old\n");
    }
    // With the holder gone the same call succeeds, and an empty error code converts to false. The
    // source is still there to be moved, so the three failures did not use it up.
    EXPECT_FALSE(rename_file(from, to));
    EXPECT_EQ(read_file(to), "new\n");
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(rename_file(from, to), std::make_error_code(std::errc::no_such_file_or_directory));
}

}  // namespace
}  // namespace zorvex::platform
