// The PlayReport reader against the PCRE2 oracle: for any valid UTF-8 entry text, every lookup,
// the summary, the race parse and the split must give exactly the oracle's results.
// The first input byte picks the field name looked up on its own; the rest is the text.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pcre2_oracle.hpp"
#include "zorvex/watcher/play_report.hpp"

namespace {

using namespace zorvex;

constexpr std::array<std::string_view, 22> kNames = {
    "Mode",   "FinishReason", "BeginTime", "EndTime", "RunTimeFrame", "Course", "Rank", "RaceNo",
    "Points", "Rule",         "Engine",    "Driver",  "Body",         "Tire",   "Wing", "",
    "\"",     "a\"b",         "Mod",       "Rank ",   "\xC3\xA9",     "R.nk",
};

[[noreturn]] void mismatch(const char* what, std::string_view text) {
    std::fprintf(stderr, "scanner and oracle disagree on %s for a text of %zu bytes\n", what,
                 text.size());
    std::abort();
}

template <class T>
void check(const char* what, const T& got, const T& want, std::string_view text) {
    if (!(got == want)) mismatch(what, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static test::Pcre2Oracle oracle;
    const std::string_view name = kNames[data[0] % kNames.size()];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    // The last entry of a growing log is read piece by piece from where it settled; after every
    // piece it must give what a whole read of the text so far gives, whatever the bytes.
    watcher::EntryProgress progress;
    for (std::size_t end = 0, step = 1 + data[0] % 7; end < text.size();) {
        end = std::min(text.size(), end + step);
        const std::string_view prefix = text.substr(0, end);
        check("follow_entry", watcher::follow_entry(progress, prefix.substr(progress.resume)),
              watcher::summarize_entry(prefix), prefix);
        check("open after follow_entry", progress.open, watcher::value_runs_into_end(prefix),
              prefix);
        // A complete entry has no value running into its end, and stays complete while the text
        // appended to it runs into none either.
        const bool complete = watcher::entry_is_complete(prefix);
        if (complete)
            check("complete yet open", watcher::value_runs_into_end(prefix), false, prefix);
        if (complete && end < text.size() && !watcher::value_runs_into_end(text)) {
            check("complete no longer", watcher::entry_is_complete(text), true, text);
        }
    }

    // The oracle reads UTF-8 text; the watcher's reading of other bytes as U+FFFD is checked
    // against a read of the replaced text by the watcher's own tests.
    if (!oracle.valid_utf8(text)) return 0;

    check("extract_text", watcher::extract_text(text, name), oracle.extract_text(text, name), text);
    check("extract_i64", watcher::extract_i64(text, name), oracle.extract_i64(text, name), text);
    check("extract_i32", watcher::extract_i32(text, name), oracle.extract_i32(text, name), text);

    const watcher::EntrySummary got = watcher::summarize_entry(text);
    const watcher::EntrySummary want = oracle.summarize_entry(text);
    check("summary Mode", got.mode, want.mode, text);
    check("summary Course", got.course, want.course, text);
    check("summary FinishReason", got.finish_reason, want.finish_reason, text);
    check("summary Rank", got.rank, want.rank, text);
    check("summary EndTime", got.end_time, want.end_time, text);

    config::WatchConfig cfg;
    cfg.tournament_id = "T1";
    cfg.player_name = "P";
    auto report = watcher::parse_race_report(text, cfg, "S1");
    const auto expected = oracle.parse_race_report(text, cfg, "S1");
    check("acceptance", report.has_value(), expected.has_value(), text);
    if (report) {
        report->createdAtIso.clear();
        check("report", *report, *expected, text);
    }

    check("split", watcher::split_play_reports(text), test::naive_split(text), text);

    // An entry whose values do not run into its end keeps every value it has, whatever is
    // appended: text that goes on, closes, or opens a name at the end.
    if (!watcher::value_runs_into_end(text)) {
        const std::string appended[] = {"0", "\"", "\": 7,", "ank\": 9", "\xC2\xA0:\"x\""};
        for (const auto& tail : appended) {
            const std::string grown = std::string(text) + tail;
            for (std::size_t f = 0; f < 15; ++f) {
                const std::string_view field = kNames[f];
                const bool number = field.ends_with("Time") || field.ends_with("Frame") ||
                                    field == "Rank" || field == "RaceNo" || field == "Points";
                if (number) {
                    const auto before = oracle.extract_i64(text, field);
                    if (before != 0) {
                        check("settled number", oracle.extract_i64(grown, field), before, text);
                    }
                } else {
                    const auto before = oracle.extract_text(text, field);
                    if (before != "Unknown") {
                        check("settled text", oracle.extract_text(grown, field), before, text);
                    }
                }
            }
        }
    }
    return 0;
}
