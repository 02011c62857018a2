/*
 * Remembers, across runs, which race documents the backend holds, as a text file with one id per
 * line and the same ids in a set in memory. open() reads the file into the set and rewrites it
 * when it holds bad lines, many repeats or too many ids. After that holds() answers from the set
 * alone, while record() adds to the set and appends one line. An empty path_ means the set works
 * without a file, which is how open() carries on when the file must not be used.
 */
#include "zorvex/watcher/delivery_journal.hpp"

#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "file_anew.hpp"
#include "zorvex/platform/debug_log.hpp"
#include "zorvex/platform/sha256.hpp"
#include "zorvex/platform/system.hpp"

namespace zorvex::watcher {
namespace {

namespace fs = std::filesystem;

// The letter r and 35 hex digits: 16 for high, 16 for low and 3 for tail.
constexpr std::size_t kIdLength = 36;

constexpr const char* kLinkRefused =
    "not followed, so races sent are not remembered there; remove the link to have it back (the "
    "backend answers that it holds a race offered again)";

// Upper-case digits give -1 as well, so an id has one accepted spelling, the one write() produces.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// `out` is assigned only once the whole id has been read, so a refused text leaves it untouched.
bool DeliveryJournal::parse(std::string_view document_id, Id& out) {
    if (document_id.size() != kIdLength || document_id[0] != 'r') return false;
    Id id;
    for (std::size_t i = 1; i < kIdLength; ++i) {
        const int value = hex_value(document_id[i]);
        if (value < 0) return false;
        const auto digit = static_cast<std::uint64_t>(value);
        if (i <= 16) {
            id.high = id.high << 4 | digit;
        } else if (i <= 32) {
            id.low = id.low << 4 | digit;
        } else {
            id.tail = static_cast<std::uint16_t>(id.tail << 4 | digit);
        }
    }
    out = id;
    return true;
}

// The inverse of parse(): the highest digit goes first, so the shifts start at 60 for the 64-bit
// halves and at 8 for the three digits of tail.
void DeliveryJournal::write(const Id& id, std::string& out) {
    constexpr char table[] = "0123456789abcdef";
    out += 'r';
    for (int shift = 60; shift >= 0; shift -= 4) out += table[(id.high >> shift) & 0xF];
    for (int shift = 60; shift >= 0; shift -= 4) out += table[(id.low >> shift) & 0xF];
    for (int shift = 8; shift >= 0; shift -= 4) out += table[(id.tail >> shift) & 0xF];
    out += '\n';
}

std::string DeliveryJournal::file_name(const config::WatchConfig& cfg) {
    std::string target = cfg.appwrite_endpoint;
    // The line break between parts keeps "ab" + "c" and "a" + "bc" from giving one name; a change
    // in any of the four values leads to another file.
    for (const std::string* part : {&cfg.appwrite_project, &cfg.db_id, &cfg.collection_id}) {
        target += '\n';
        target += *part;
    }
    const auto digest = platform::sha256(target);
    if (!digest) throw std::bad_alloc();
    return "delivered-" + platform::hex_digits(*digest, 16) + ".txt";
}

DeliveryJournal DeliveryJournal::open(const fs::path& folder, const config::WatchConfig& cfg) {
    DeliveryJournal journal;
    if (folder.empty()) return journal;
    journal.path_ = folder / file_name(cfg);
    const std::string where = platform::path_text(journal.path_);

    // A link put there would have the record's lines written into whatever it names.
    if (platform::is_link(journal.path_)) {
        platform::debug_log("the record of races sent at " + where + " is a link: " + kLinkRefused);
        journal.path_.clear();
        return journal;
    }
    std::error_code missing;
    // Only a file known to be absent ends here; if the check itself fails, the read below is tried
    // and its failure reported.
    if (!fs::exists(platform::system_path(journal.path_), missing) && !missing) return journal;
    platform::ReadBuffer buffer;
    platform::ReadFailure failure;
    const auto text =
        platform::read_regular_file(journal.path_, buffer, kJournalMaxBytes, &failure);
    if (!text) {
        const fs::path aside = fs::path(journal.path_).concat(".bad");
        const std::error_code ec = platform::rename_file(journal.path_, aside);
        platform::debug_log("the record of races sent cannot be read (" +
                            platform::describe(failure) + ") at " + where +
                            (ec ? ", nor set aside (" + ec.message() + "): it is not used this time"
                                : ": set aside as " + platform::path_text(aside.filename()) +
                                      ", a new one is begun"));
        // Without a path, record() cannot append to the unreadable file left in place.
        if (ec) journal.path_.clear();
        return journal;
    }

    // The ids in the order they were confirmed; a line that is no id (torn by a crash, or
    // damaged) is passed over.
    std::vector<Id> order;
    std::size_t bad_lines = 0;
    std::size_t at = 0;
    while (at < text->size()) {
        const std::size_t end = text->find('\n', at);
        if (end == std::string_view::npos) {
            ++bad_lines;  // the last line never got its end
            break;
        }
        Id id;
        if (parse(text->substr(at, end - at), id)) {
            order.push_back(id);
        } else {
            ++bad_lines;
        }
        at = end + 1;
    }
    journal.ids_.reserve(order.size());
    for (const Id& id : order) journal.ids_.insert(id);

    const std::size_t repeats = order.size() - journal.ids_.size();
    // Some repeats are tolerated to spare a rewrite: with 80 distinct ids, 100 lines (20 repeats)
    // stay as they are, and 101 are written anew.
    if (bad_lines == 0 && repeats <= journal.ids_.size() / 4 &&
        journal.ids_.size() <= kJournalKeeps) {
        return journal;
    }
    // Written anew: each race once, the newest kJournalKeeps of them, no torn line.
    std::unordered_set<Id, IdHash> kept;
    std::vector<Id> newest;
    // Walking from the end keeps the latest place of a repeated id: A, B, A is collected as A, B
    // and written back as B, A.
    for (auto it = order.rbegin(); it != order.rend() && kept.size() < kJournalKeeps; ++it) {
        if (kept.insert(*it).second) newest.push_back(*it);
    }
    std::string lines;
    lines.reserve(newest.size() * (kIdLength + 1));
    for (auto it = newest.rbegin(); it != newest.rend(); ++it) write(*it, lines);
    if (const auto failed = detail::write_anew(journal.path_, lines)) {
        // Lines are still appended to it, the first on a line of its own.
        journal.torn_ = !text->empty() && text->back() != '\n';
        platform::debug_log("the record of races sent at " + where + " cannot be written anew (" +
                            *failed + "); it is used as it is");
    } else {
        // Ids dropped from the file leave the set too, so holds() agrees with what the next start
        // will read.
        journal.ids_ = std::move(kept);
    }
    return journal;
}

// A text that is no valid id counts as not held.
bool DeliveryJournal::holds(std::string_view document_id) const {
    Id id;
    return parse(document_id, id) && ids_.contains(id);
}

void DeliveryJournal::record(std::string_view document_id) {
    Id id;
    // The insert comes before the path check, so holds() knows the race even when no file is kept.
    // An id already in the set adds no second line, which also means that an append that failed is
    // not tried again for that id in this run.
    if (!parse(document_id, id) || !ids_.insert(id).second || path_.empty()) return;
    // The leading line break closes an unfinished last line, which would otherwise swallow this
    // id.
    std::string line = torn_ ? "\n" : "";
    line += document_id;
    line += '\n';
    bool link = false;
    if (platform::append_to_file(path_, line, &link)) {
        torn_ = false;
        return;
    }
    // The failure is logged once, though later calls still try to append.
    if (write_failed_) return;
    write_failed_ = true;
    const std::string where = platform::path_text(path_);
    platform::debug_log(link
                            ? "the record of races sent at " + where + " is a link: " + kLinkRefused
                            : "cannot write the record of races sent at " + where +
                                  ": races sent from now on may be offered again at the next "
                                  "start, and the backend then answers that it holds them");
}

}  // namespace zorvex::watcher
