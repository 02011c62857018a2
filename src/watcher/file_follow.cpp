#include "file_follow.hpp"

#include <algorithm>
#include <functional>

namespace zorvex::watcher {
namespace {

std::size_t digest(std::string_view bytes) noexcept {
    return std::hash<std::string_view>{}(bytes);
}

// The digest of the file's first `block` bytes, from a slice read at `from` whose head holds the
// bytes before `from` up to kCheckBlock; nothing when the slice is too short to tell.
std::optional<std::size_t> first_block_digest(const platform::FileSlice& slice, std::uint64_t from,
                                              std::uint64_t block) {
    if (slice.head.size() >= block) return digest(slice.head.substr(0, block));
    if (slice.head.size() != from) return std::nullopt;
    const std::uint64_t rest = block - from;
    if (slice.body.size() < rest) return std::nullopt;
    std::string bytes(slice.head);
    bytes.append(slice.body.substr(0, static_cast<std::size_t>(rest)));
    return digest(bytes);
}

}  // namespace

FileStep plan_step(const FollowedFile* known, const platform::FileMeta& meta) noexcept {
    // An empty file has nothing to read; once it is written again it is read from its start.
    if (meta.size == 0) return FileStep::skip;
    if (known == nullptr || meta.size < known->size) return FileStep::whole;
    if (meta.size > known->size) return FileStep::growth;
    if (meta == known->meta) return FileStep::unchanged;
    // Replaced by another file of the same size (renamed over it, or deleted and made again
    // with its inode reused), or rewritten in place: its first and last blocks may well be as
    // they were, so only a read from the first byte can tell what changed.
    return FileStep::whole;
}

std::uint64_t check_from(const FollowedFile& file) noexcept {
    return file.read_end - std::min(file.read_end, kCheckBlock);
}

void remember(FollowedFile& file, const platform::FileSlice& slice, std::string_view text,
              std::uint64_t from) {
    file.identity = slice.identity;
    file.size = slice.size;
    file.read_end = from + text.size();
    const std::uint64_t block = std::min<std::uint64_t>(file.read_end, kCheckBlock);
    file.head_digest = first_block_digest(slice, from, block).value_or(0);
    file.tail_digest = digest(text.substr(text.size() - static_cast<std::size_t>(block)));
}

bool same_as_read(const platform::FileSlice& slice, std::uint64_t from, const FollowedFile& file) {
    const std::uint64_t block = std::min(file.read_end, kCheckBlock);
    const std::uint64_t tail = check_from(file);
    if (slice.identity != file.identity || from > tail ||
        from + slice.body.size() < file.read_end) {
        return false;
    }
    const auto head = first_block_digest(slice, from, block);
    return head && *head == file.head_digest &&
           digest(slice.body.substr(static_cast<std::size_t>(tail - from),
                                    static_cast<std::size_t>(block))) == file.tail_digest;
}

}  // namespace zorvex::watcher
