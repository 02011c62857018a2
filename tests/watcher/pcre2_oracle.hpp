#pragma once
// An independent reference for the PlayReport reader: the field patterns run by PCRE2 in UTF
// mode, one match per lookup, with the reading algorithm written out step by step on top.
// Shared by the reader tests, the benchmark and the fuzzer. Not thread-safe (one match block).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zorvex/config/watch_config.hpp"
#include "zorvex/watcher/play_report.hpp"

namespace zorvex::test {

class Pcre2Oracle {
  public:
    struct Options {
        // Off only when the caller has checked the text is valid UTF-8 itself.
        bool check_utf = true;
        bool jit = false;
        // Off to build every pattern anew for each lookup and keep nothing between lookups.
        bool cache_patterns = true;
    };
    Pcre2Oracle();
    explicit Pcre2Oracle(Options options);
    ~Pcre2Oracle();
    Pcre2Oracle(const Pcre2Oracle&) = delete;
    Pcre2Oracle& operator=(const Pcre2Oracle&) = delete;

    // PCRE2's own verdict on the bytes.
    bool valid_utf8(std::string_view text);

    std::string extract_text(std::string_view entry, std::string_view name);
    std::int64_t extract_i64(std::string_view entry, std::string_view name);
    std::int32_t extract_i32(std::string_view entry, std::string_view name);

    watcher::EntrySummary summarize_entry(std::string_view entry);
    // The documented reading order with one lookup per test; createdAtIso is left empty.
    std::optional<watcher::RaceReport> parse_race_report(std::string_view entry,
                                                         const config::WatchConfig& cfg,
                                                         std::string_view season_id);

  private:
    struct Code;
    enum class Kind { text, number };
    // The captured group of the leftmost match, or nothing.
    std::optional<std::string_view> capture(std::string_view entry, std::string_view name,
                                            Kind kind);
    const Code& code_for(std::string_view name, Kind kind);

    Options options_;
    std::unordered_map<std::string, std::unique_ptr<Code>> codes_;
    void* match_data_ = nullptr;
    std::unique_ptr<Code> any_;
};

// Splitting written the plain way, with string_view::find.
std::vector<std::string_view> naive_split(std::string_view file_text);

}  // namespace zorvex::test
