#pragma once
// Private to the platform room: how part of a file is read, written once for every system. A
// system opens the file, makes sure it is a regular file, and hands over its size, its identity
// and its way of reading at an offset; the rules of the slice are here: the size limit, one
// buffer for the head and the body, and a file cut meanwhile giving fewer bytes.

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>

#include "zorvex/platform/system.hpp"

namespace zorvex::platform::detail {

// Says why in `failure` (may be null) and gives nothing.
inline std::nullopt_t read_failed(ReadFailure* failure, ReadFailure::Kind kind,
                                  std::error_code error = {}) noexcept {
    if (failure != nullptr) *failure = ReadFailure{kind, error};
    return std::nullopt;
}

// What a system tells of the regular file it opened.
struct OpenedFile {
    std::uint64_t size = 0;  // at the open; the read stops there
    FileIdentity identity;
};

// Reads [offset, offset + want) into `out` through `read_some(out, offset, want)`, which reads
// up to `want` bytes and gives how many (0 at the end of the file), or nothing on failure. `got`
// is fewer than `want` when the file was cut meanwhile. False on failure.
template <class ReadSome>
bool read_at(ReadSome& read_some, char* out, std::uint64_t offset, std::uint64_t want,
             std::uint64_t& got) noexcept {
    got = 0;
    while (got < want) {
        const std::optional<std::uint64_t> n = read_some(out + got, offset + got, want - got);
        if (!n) return false;
        if (*n == 0) break;
        got += *n;
    }
    return true;
}

// The slice of read_file_slice from a file the system has opened. `read_some` is as read_at
// takes it; `last_error()` gives the system's code of its last failure; `fresh_memory(data,
// size)`, when given, hears of a buffer that was just allocated, before anything is read into it.
// At most `body_limit` bytes are read from `from`.
template <class ReadSome, class LastError>
std::optional<FileSlice> read_slice(const OpenedFile& file, std::uint64_t head_bytes,
                                    std::uint64_t from, ReadBuffer& buffer, std::uint64_t max_bytes,
                                    ReadFailure* failure, ReadSome read_some, LastError last_error,
                                    void (*fresh_memory)(char*, std::size_t) = nullptr,
                                    std::uint64_t body_limit = UINT64_MAX) noexcept {
    const std::uint64_t size = file.size;
    if (size > max_bytes || size > SIZE_MAX / 2) {
        return read_failed(failure, ReadFailure::Kind::too_large);
    }
    const std::uint64_t head_size = std::min({head_bytes, from, size});
    const std::uint64_t body_size = std::min(size > from ? size - from : 0, body_limit);
    char* data = nullptr;
    try {
        const std::size_t before = buffer.capacity();
        data = buffer.prepare(static_cast<std::size_t>(head_size + body_size));
        if (fresh_memory != nullptr && buffer.capacity() != before) {
            fresh_memory(data, buffer.capacity());
        }
    } catch (const std::bad_alloc&) {
        return read_failed(failure, ReadFailure::Kind::out_of_memory);
    }
    std::uint64_t head_got = 0;
    std::uint64_t body_got = 0;
    if (!read_at(read_some, data, 0, head_size, head_got) ||
        !read_at(read_some, data + head_size, from, body_size, body_got)) {
        return read_failed(failure, ReadFailure::Kind::read_failed, last_error());
    }
    FileSlice slice;
    slice.identity = file.identity;
    slice.size = size;
    slice.head = std::string_view(data, static_cast<std::size_t>(head_got));
    slice.body = std::string_view(data + head_size, static_cast<std::size_t>(body_got));
    return slice;
}

}  // namespace zorvex::platform::detail
