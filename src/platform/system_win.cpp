// The platform layer on Windows. Paths stay UTF-16 (std::filesystem::path is wide here) and are
// turned into UTF-8 only as text; every file is opened with the sharing mode that lets the
// emulator, a second copy of this program or a log viewer go on writing, renaming or deleting.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>

#include "append_turn.hpp"
#include "file_slice.hpp"
#include "log_rotation.hpp"
#include "zorvex/platform/system.hpp"
#include "zorvex/platform/text_file.hpp"
#include "zorvex/platform/wide_text.hpp"

namespace zorvex::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// ReadFile and WriteFile take a DWORD count; a large buffer goes in pieces.
constexpr std::size_t kMaxIo = 1u << 30;

// Closes on every path out, so no early return can leak a handle.
class Handle {
  public:
    explicit Handle(HANDLE h) noexcept : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (valid()) ::CloseHandle(h_);
    }
    bool valid() const noexcept { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE get() const noexcept { return h_; }
    bool close() noexcept {
        const HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return ::CloseHandle(h) != 0;
    }

  private:
    HANDLE h_;
};

std::error_code last_error() noexcept {
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

bool write_all(HANDLE h, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        DWORD written = 0;
        const auto piece = static_cast<DWORD>(std::min(size, kMaxIo));
        if (!::WriteFile(h, data, piece, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

// A console shows UTF-16; a pipe or a file gets the bytes as they are.
bool write_text(DWORD which, std::string_view text) noexcept {
    const HANDLE h = ::GetStdHandle(which);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
    DWORD mode = 0;
    if (::GetConsoleMode(h, &mode)) {
        try {
            const std::wstring wide = wide_from_utf8(text);
            std::size_t done = 0;
            while (done < wide.size()) {
                DWORD written = 0;
                const auto piece =
                    static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 16384));
                if (!::WriteConsoleW(h, wide.data() + done, piece, &written, nullptr) ||
                    written == 0) {
                    return false;
                }
                done += written;
            }
            return true;
        } catch (...) {
            return false;
        }
    }
    return write_all(h, text.data(), text.size());
}

bool is_sharing_conflict(DWORD error) noexcept {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

bool is_separator(wchar_t c) noexcept {
    return c == L'\\' || c == L'/';
}

bool starts_with(std::wstring_view text, std::wstring_view prefix) noexcept {
    return text.substr(0, prefix.size()) == prefix;
}

// The texts that a missing folder or file gave before the listing and the size had calls of
// their own, so messages read the same; every other failure keeps the system's words.
std::error_code portable_error(DWORD error) noexcept {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return std::make_error_code(std::errc::no_such_file_or_directory);
        case ERROR_DIRECTORY:
            return std::make_error_code(std::errc::not_a_directory);
        case ERROR_ACCESS_DENIED:
            return std::make_error_code(std::errc::permission_denied);
        default:
            return {static_cast<int>(error), std::system_category()};
    }
}

}  // namespace

std::optional<std::filesystem::path> executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    // Long paths do not fit MAX_PATH; the call says so by filling the buffer to the brim.
    while (buffer.size() <= 32768) {
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> per_user_dir() {
    // The environment block itself, not the C runtime's narrow copy, so a user name with
    // characters outside the code page survives.
    const DWORD needed = ::GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
    if (needed <= 1) return std::nullopt;  // unset, or empty: an empty value names no folder
    std::wstring value(needed, L'\0');
    const DWORD n = ::GetEnvironmentVariableW(L"APPDATA", value.data(), needed);
    if (n == 0 || n >= needed) return std::nullopt;
    value.resize(n);
    return std::filesystem::path(value) / L"zorvex-client";
}

std::string path_text(const std::filesystem::path& path) {
    const std::wstring_view s = path.native();
    // The long form is for the system; people read the usual one.
    if (starts_with(s, L"\\\\?\\UNC\\")) return utf8_from_wide(L"\\\\" + std::wstring(s.substr(8)));
    if (starts_with(s, L"\\\\?\\") && s.size() >= 6 && s[5] == L':')
        return utf8_from_wide(s.substr(4));
    return utf8_from_wide(s);
}

std::filesystem::path system_path(const std::filesystem::path& path) {
    const std::wstring_view s = path.native();
    if (starts_with(s, L"\\\\?\\") || starts_with(s, L"\\\\.\\") || starts_with(s, L"\\??\\")) {
        return path;
    }
    std::wstring out;
    std::wstring_view rest;
    std::size_t fixed = 0;  // leading components that ".." cannot climb above (a share's two)
    if (s.size() >= 3 && s[1] == L':' && is_separator(s[2]) &&
        ((s[0] >= L'A' && s[0] <= L'Z') || (s[0] >= L'a' && s[0] <= L'z'))) {
        out = L"\\\\?\\";
        out += s.substr(0, 2);
        rest = s.substr(3);
    } else if (s.size() > 2 && is_separator(s[0]) && is_separator(s[1])) {
        out = L"\\\\?\\UNC";
        rest = s.substr(2);
        fixed = 2;
    } else {
        // Relative to the working folder or the current drive, which the long form does not
        // know of: the system makes it whole first, with its usual reading of such a path (NUL
        // is the null device there, as it always was).
        if (s.empty()) return path;
        const std::wstring input(s);
        const DWORD needed = ::GetFullPathNameW(input.c_str(), 0, nullptr, nullptr);
        if (needed == 0) return path;
        std::wstring full(needed, L'\0');
        const DWORD n = ::GetFullPathNameW(input.c_str(), needed, full.data(), nullptr);
        if (n == 0 || n >= needed) return path;
        full.resize(n);
        const bool whole = (full.size() >= 3 && full[1] == L':' && is_separator(full[2])) ||
                           (full.size() > 2 && is_separator(full[0]) && is_separator(full[1]) &&
                            full[2] != L'.' && full[2] != L'?');
        return whole ? system_path(std::filesystem::path(full)) : std::filesystem::path(full);
    }
    // The long form takes every name literally, so "." and ".." are resolved here, as the system
    // would have done; separators become backslashes.
    std::vector<std::wstring_view> parts;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = start;
        while (end < rest.size() && !is_separator(rest[end])) ++end;
        const std::wstring_view part = rest.substr(start, end - start);
        if (part == L"..") {
            if (parts.size() > fixed) parts.pop_back();
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    for (const auto part : parts) {
        out += L'\\';
        out += part;
    }
    if (parts.empty() && fixed == 0) out += L'\\';  // a drive's root: "\\?\C:\"
    return std::filesystem::path(out);
}

std::vector<std::filesystem::path> list_folder(const std::filesystem::path& dir,
                                               std::error_code& error) {
    std::vector<std::filesystem::path> entries;
    error.clear();
    if (dir.empty()) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return entries;
    }
    const std::wstring folder = system_path(dir).native();
    std::wstring pattern = folder;
    if (!is_separator(pattern.back())) pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data{};
    const HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                           FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD why = ::GetLastError();
        // A drive's root has no "." entry, so an empty one finds nothing at all.
        const DWORD attributes = ::GetFileAttributesW(folder.c_str());
        if (why == ERROR_FILE_NOT_FOUND && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return entries;
        }
        error = portable_error(why);
        return entries;
    }
    try {
        do {
            const std::wstring_view name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            entries.push_back(dir / std::wstring(name));
        } while (::FindNextFileW(find, &data));
    } catch (...) {
        // Out of memory: the entries listed so far are the listing.
    }
    ::FindClose(find);
    return entries;
}

std::optional<std::uint64_t> query_file_size(const std::filesystem::path& path,
                                             std::error_code& error) {
    error.clear();
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // Attributes need no open handle, so a file that the emulator holds without sharing reads
    // are still measured.
    if (!::GetFileAttributesExW(system_path(path).c_str(), GetFileExInfoStandard, &data)) {
        error = portable_error(::GetLastError());
        return std::nullopt;
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        error = std::make_error_code(std::errc::is_a_directory);
        return std::nullopt;
    }
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::optional<FileMeta> query_file_meta(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // No handle is opened, so a log the emulator holds without sharing is still measured, and a
    // scan of unchanged logs opens none of them.
    if (!::GetFileAttributesExW(system_path(path).c_str(), GetFileExInfoStandard, &data)) {
        error = portable_error(::GetLastError());
        return std::nullopt;
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        error = std::make_error_code(std::errc::is_a_directory);
        return std::nullopt;
    }
    auto ticks = [](const FILETIME& t) {
        return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    FileMeta meta;
    meta.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    meta.modified = static_cast<std::int64_t>(ticks(data.ftLastWriteTime));
    meta.made = ticks(data.ftCreationTime);
    return meta;
}

std::filesystem::path path_from_text(std::string_view text) {
    return std::filesystem::path(wide_from_utf8(text));
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    // main's argv went through the ANSI code page, which loses every character outside it.
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> args;
    if (wide == nullptr) {
        for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
        return args;
    }
    for (int i = 1; i < count; ++i) args.push_back(utf8_from_wide(wide[i]));
    ::LocalFree(wide);
    return args;
}

std::optional<FileSlice> read_file_slice(const std::filesystem::path& path,
                                         std::uint64_t head_bytes, std::uint64_t from,
                                         ReadBuffer& buffer, std::uint64_t max_bytes,
                                         ReadFailure* failure, std::uint64_t body_limit) noexcept {
    using detail::read_failed;
    // The emulator keeps its log open for writing and lets others only read; asking for every
    // sharing right lets this open succeed and never stops it from writing, renaming or
    // deleting. Backup semantics opens a folder too, so it can be told apart from a file that
    // is missing.
    Handle file(::CreateFileW(system_path(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr));
    if (!file.valid()) return read_failed(failure, ReadFailure::Kind::cannot_open, last_error());
    // A pipe, a console or a device would block or never end: only disk files are read.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
        return read_failed(failure, ReadFailure::Kind::not_regular);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) {
        return read_failed(failure, ReadFailure::Kind::read_failed, last_error());
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        return read_failed(failure, ReadFailure::Kind::folder);
    }
    const detail::OpenedFile opened{
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
        {info.dwVolumeSerialNumber,
         (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow}};
    auto read_some = [&file](char* out, std::uint64_t offset,
                             std::uint64_t want) -> std::optional<std::uint64_t> {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD n = 0;
        const auto piece = static_cast<DWORD>(std::min<std::uint64_t>(want, kMaxIo));
        if (!::ReadFile(file.get(), out, piece, &n, &at)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
            return std::nullopt;
        }
        return n;
    };
    return detail::read_slice(opened, head_bytes, from, buffer, max_bytes, failure, read_some,
                              last_error, nullptr, body_limit);
}

namespace {

// Appenders of this program take turns through a lock on one byte far past any real end of
// file, so readers are never in its way. Append-only access alone does not keep two writers
// from landing on the same end of file everywhere (Wine lets the second overwrite the first).
// Taking turns is bounded: a writer that cannot have the lock soon writes anyway.
class AppendTurn {
  public:
    explicit AppendTurn(HANDLE h) noexcept
        : h_(h), held_(detail::take_turn([h] {
              OVERLAPPED at = region();
              return ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                                  &at) != 0
                         ? detail::LockTry::taken
                         : detail::LockTry::busy;
          })) {}
    ~AppendTurn() {
        if (!held_) return;
        OVERLAPPED at = region();
        ::UnlockFileEx(h_, 0, 1, 0, &at);
    }
    AppendTurn(const AppendTurn&) = delete;
    AppendTurn& operator=(const AppendTurn&) = delete;
    bool held() const noexcept { return held_; }

  private:
    static OVERLAPPED region() noexcept {
        OVERLAPPED at{};
        at.Offset = 0xFFFFFFFE;
        at.OffsetHigh = 0x7FFFFFFF;
        return at;
    }
    HANDLE h_;
    bool held_;
};

// With the turn held nobody of ours moves the end, so the write lands just past it.
bool write_at_end(HANDLE h, std::string_view data) noexcept {
    LARGE_INTEGER end{};
    if (!::SetFilePointerEx(h, end, nullptr, FILE_END)) return false;
    return write_all(h, data.data(), data.size());
}

// Append access writes at the end of the file, whoever else writes there; read access is what
// the lock of a turn needs. Another program may hold the file for a moment without sharing
// writes (an editor saving it); a few short tries ride that out. Only a disk file that is not a
// folder is kept; `info` then describes it. A link (a symbolic link, a junction, any reparse
// point) is opened as itself and refused, never followed: `refused_link` is then set.
HANDLE open_for_append(const std::filesystem::path& path, BY_HANDLE_FILE_INFORMATION& info,
                       bool& refused_link) noexcept {
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 5; ++attempt) {
        h = ::CreateFileW(system_path(path).c_str(), FILE_GENERIC_READ | FILE_APPEND_DATA,
                          kShareAll, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h != INVALID_HANDLE_VALUE || !is_sharing_conflict(::GetLastError())) break;
        ::Sleep(20);
    }
    if (h == INVALID_HANDLE_VALUE) return h;
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        refused_link = true;
        ::CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

// Whether `seen` and `info` describe one file.
bool same_file(const BY_HANDLE_FILE_INFORMATION& seen,
               const BY_HANDLE_FILE_INFORMATION& info) noexcept {
    return seen.dwVolumeSerialNumber == info.dwVolumeSerialNumber &&
           seen.nFileIndexHigh == info.nFileIndexHigh && seen.nFileIndexLow == info.nFileIndexLow;
}

// The log as append_rotating (log_rotation.hpp) takes it. Every handle of ours shares delete,
// so an open log can be renamed.
class LogFile {
  public:
    explicit LogFile(const std::filesystem::path& path) noexcept
        : file_(open_for_append(path, info_, link_)) {}
    bool opened() const noexcept { return file_.valid(); }
    bool refused_link() const noexcept { return link_; }
    std::uint64_t size_at_open() const noexcept {
        return (static_cast<std::uint64_t>(info_.nFileSizeHigh) << 32) | info_.nFileSizeLow;
    }
    bool take_turn() noexcept { return turn_.emplace(file_.get()).held(); }
    bool still_at(const std::filesystem::path& path) const noexcept {
        Handle now(::CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        BY_HANDLE_FILE_INFORMATION seen{};
        return now.valid() && ::GetFileInformationByHandle(now.get(), &seen) &&
               same_file(seen, info_);
    }
    bool write(std::string_view data) noexcept { return write_at_end(file_.get(), data); }
    std::optional<std::uint64_t> size() const noexcept {
        LARGE_INTEGER size{};
        if (!::GetFileSizeEx(file_.get(), &size)) return std::nullopt;
        return static_cast<std::uint64_t>(size.QuadPart);
    }
    // Appending handles may not change a file's length, so this takes one of its own, for this
    // moment only, on the file at `path` when it is still this one.
    bool empty(const std::filesystem::path& path) noexcept {
        Handle file(::CreateFileW(system_path(path).c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                  OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        BY_HANDLE_FILE_INFORMATION seen{};
        if (!file.valid() || !::GetFileInformationByHandle(file.get(), &seen) ||
            !same_file(seen, info_)) {
            return false;
        }
        LARGE_INTEGER start{};
        return ::SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN) &&
               ::SetEndOfFile(file.get());
    }

  private:
    BY_HANDLE_FILE_INFORMATION info_{};
    bool link_ = false;
    Handle file_;
    std::optional<AppendTurn> turn_;  // given back before the handle is closed
};

}  // namespace

bool append_to_file(const std::filesystem::path& path, std::string_view data,
                    bool* refused_link) noexcept {
    BY_HANDLE_FILE_INFORMATION info{};
    bool link = false;
    // One put there as a link would have our lines written into whatever it names.
    Handle file(open_for_append(path, info, link));
    if (!file.valid()) {
        if (link && refused_link != nullptr) *refused_link = true;
        return false;
    }
    const AppendTurn turn(file.get());
    return write_at_end(file.get(), data);
}

bool is_link(const std::filesystem::path& path) noexcept {
    try {
        const DWORD attributes = ::GetFileAttributesW(system_path(path).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    } catch (...) {
        return false;
    }
}

std::error_code rename_file(const std::filesystem::path& from,
                            const std::filesystem::path& to) noexcept {
    try {
        if (::MoveFileExW(system_path(from).c_str(), system_path(to).c_str(),
                          MOVEFILE_REPLACE_EXISTING)) {
            return {};
        }
        return portable_error(::GetLastError());
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

bool append_to_log(const std::filesystem::path& path, std::string_view data,
                   std::uint64_t rotate_above, LogRestartNote restart_note,
                   bool* refused_link) noexcept {
    return detail::append_rotating<LogFile>(path, data, rotate_above, restart_note, refused_link);
}

bool create_private_file(const std::filesystem::path& path, std::string_view data) noexcept {
    // No sharing while it is written, so nobody reads half a file. The folder's inherited
    // permissions keep it private: the user's application-data folder is the user's alone.
    const std::filesystem::path system = system_path(path);
    Handle file(::CreateFileW(system.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return false;
    // On the disk before it is closed: a file renamed into place after a crash is whole.
    const bool ok = write_all(file.get(), data.data(), data.size()) &&
                    ::FlushFileBuffers(file.get()) && file.close();
    // A half-written copy would be read first on every later start.
    if (!ok) ::DeleteFileW(system.c_str());
    return ok;
}

void write_stderr(std::string_view text) noexcept {
    (void)write_text(STD_ERROR_HANDLE, text);
}

bool write_stdout(std::string_view data) noexcept {
    if (data.empty()) return true;
    return write_text(STD_OUTPUT_HANDLE, data);
}

bool random_bytes(std::span<unsigned char> out) noexcept {
    // Asked in pieces a ULONG can count; the system's preferred generator needs no handle.
    std::size_t done = 0;
    while (done < out.size()) {
        const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 20));
        if (BCryptGenRandom(nullptr, out.data() + done, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG) <
            0) {
            return false;
        }
        done += piece;
    }
    return true;
}

std::tm local_time(std::time_t t) noexcept {
    std::tm local{};
    if (::localtime_s(&local, &t) != 0) return std::tm{};
    return local;
}

// Neither flag asks the system to refuse ill-formed input.
std::string utf8_from_wide(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(std::min<std::size_t>(wide.size(), INT_MAX / 4));
    const int bytes =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), bytes, nullptr, nullptr);
    return out;
}

std::wstring wide_from_utf8(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX / 2));
    const int chars = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (chars <= 0) return {};
    std::wstring out(static_cast<std::size_t>(chars), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), chars);
    return out;
}

}  // namespace zorvex::platform
