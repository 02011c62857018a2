#include "zorvex/watcher/watcher.hpp"

#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "zorvex/backend/appwrite.hpp"
#include "zorvex/config/debug_log.hpp"
#include "zorvex/config/text_file.hpp"
#include "zorvex/watcher/play_report.hpp"
#include "zorvex/watcher/race_document.hpp"

namespace zorvex::watcher {
namespace {

namespace fs = std::filesystem;
using config::debug_log;

// Only names whose part after the last dot is exactly "log"; a leading dot alone is no extension.
// Compared in the platform's own characters, so a name that is not valid text still counts.
bool has_log_extension(const fs::path& file_name) {
    using Char = fs::path::value_type;
    const auto& name = file_name.native();
    const auto dot = name.rfind(Char('.'));
    if (dot == fs::path::string_type::npos || dot == 0) return false;
    return name.size() - dot == 4 && name[dot + 1] == Char('l') && name[dot + 2] == Char('o') &&
           name[dot + 3] == Char('g');
}

std::string describe(const EntrySummary& s) {
    return "mode=" + s.mode + " course=" + s.course + " finish=" + s.finish_reason +
           " rank=" + std::to_string(s.rank) + " endTime=" + std::to_string(s.end_time);
}

class WatcherRun {
public:
    WatcherRun(std::shared_ptr<EventSink> app, config::WatchConfig cfg, RunRefs refs,
               WatcherHooks hooks)
        : app_(std::move(app)), cfg_(std::move(cfg)), refs_(std::move(refs)),
          hooks_(std::move(hooks)) {}

    void run() {
        active_season_ = backend::fetch_active_season(cfg_, hooks_.timeouts);
        if (ending()) return;
        report("active season: " + active_season_, "🏁 saison active: " + active_season_);
        std::uint32_t cycle_count = 0;
        while (!ending() && refs_.running->is_current(refs_.start)) {
            if (++cycle_count >= kSeasonRecheckCycles) {
                cycle_count = 0;
                recheck_season();
            }
            scan();
            first_pass_ = false;
            pause();
        }
    }

private:
    void report(const std::string& line, const std::string& event) {
        debug_log(line);
        app_->emit(kWatcherEvent, event);
    }

    // The program is ending: whatever is under way is abandoned.
    bool ending() const { return hooks_.timeouts.stop.stop_requested(); }

    // A stop request does not cut the pause short; only the end of the program does.
    void pause() {
        if (hooks_.pause) {
            hooks_.pause(kCyclePause);
            return;
        }
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        never.wait_for(lock, hooks_.timeouts.stop, kCyclePause, [] { return false; });
    }

    void recheck_season() {
        std::string season = backend::fetch_active_season(cfg_, hooks_.timeouts);
        if (ending() || season == active_season_) return;
        debug_log("season switch: " + active_season_ + " -> " + season);
        app_->emit(kWatcherEvent, "🏁 changement de saison: " + active_season_ + " → " + season);
        active_season_ = std::move(season);
    }

    void scan() {
        std::error_code ec;
        // An entry that cannot be read ends the listing there; what was read so far is kept.
        const std::vector<fs::path> entries =
            config::list_folder(config::path_from_text(cfg_.ryujinx_log_dir), ec);
        if (ec) {
            const std::string text = "❌ cannot read log dir: " + ec.message();
            report(text, text);
            return;
        }
        if (first_pass_) {
            const std::string text = "scan: " + std::to_string(entries.size()) + " entries in log dir";
            report(text, text);
        }
        bool read_any = false;
        for (const auto& entry : entries) {
            if (ending()) return;
            try {
                read_any |= scan_file(entry);
            } catch (const std::exception&) {
                // Out of memory for a huge file, most likely: it is skipped like a file that
                // cannot be read, and its size stays recorded.
                read_buffer_.release();
            }
        }
        // A quiet cycle gives the read buffer back; while files keep growing it is reused, so
        // re-reading a large log does not fault in fresh pages every time.
        if (!read_any) read_buffer_.release();
        if (hooks_.after_scan) hooks_.after_scan(ScanReport{read_any, read_buffer_.capacity()});
    }

    // True when the file was read.
    bool scan_file(const fs::path& path) {
        if (!has_log_extension(path.filename())) return false;
        std::error_code ec;
        const std::uint64_t size = config::query_file_size(path, ec).value_or(0);
        // Keyed by the path's own bytes: two names that are not valid text would otherwise
        // both become the same "\uFFFD.log".
        auto& known = file_sizes_[path.native()];
        if (size <= known) return false;
        // Recorded before reading, so a file that cannot be read waits until it grows again.
        known = size;

        const auto text = config::read_utf8_file(path, read_buffer_, kMaxLogBytes);
        if (!text) return true;
        const auto reports = split_play_reports(*text);
        if (first_pass_ && !reports.empty()) {
            const std::string line = "file " + config::path_text(path.filename()) +
                                     " → " + std::to_string(reports.size()) + " PlayReports";
            report(line, line);
        }
        for (std::size_t i = 0; i < reports.size() && !ending(); ++i) handle_entry(reports[i], i);
        return true;
    }

    void handle_entry(std::string_view entry, std::size_t index) {
        auto [summary, race] = read_entry(entry, cfg_, active_season_);
        const std::string index_text = std::to_string(index);
        if (first_pass_) debug_log("  report #" + index_text + ": " + describe(summary));

        if (!race) {
            if (first_pass_ && index < kFilteredNoticeLimit) {
                debug_log("  → filtered: " + describe(summary));
                app_->emit(kWatcherEvent,
                           "⚠ report #" + index_text + " filtered: " + describe(summary));
            }
            return;
        }
        // The key is taken before the upload, so a race is offered at most once per process.
        if (!refs_.sent_keys->insert(race->raceKey)) {
            debug_log("  → already sent: " + race->raceKey);
            return;
        }
        debug_log("  → pushing: " + race->raceKey);
        const Status pushed = push_race(cfg_, *race, hooks_.timeouts);
        if (pushed) {
            refs_.sent_count->increment();
            debug_log("  → ✅ sent!");
            app_->emit(kWatcherEvent, "✅ sent " + race->raceKey);
        } else if (ending()) {
            // Abandoned because the program is ending, which is no failure: the next start
            // uploads it again.
            return;
        } else {
            debug_log("  → ❌ push error: " + pushed.error());
            app_->emit(kWatcherEvent, "❌ push error: " + pushed.error());
        }
    }

    std::shared_ptr<EventSink> app_;
    const config::WatchConfig cfg_;
    const RunRefs refs_;
    const WatcherHooks hooks_;
    std::string active_season_;
    std::unordered_map<fs::path::string_type, std::uint64_t> file_sizes_;
    config::ReadBuffer read_buffer_;
    bool first_pass_ = true;
};

}  // namespace

void run_watcher(std::shared_ptr<EventSink> app, config::WatchConfig cfg, RunRefs refs,
                 WatcherHooks hooks) noexcept {
    const auto running = refs.running;
    const auto start = refs.start;
    try {
        WatcherRun(std::move(app), std::move(cfg), std::move(refs), std::move(hooks)).run();
    } catch (...) {
        // Only running out of memory gets here. The run is over, so the flag must not claim
        // otherwise; the next start begins afresh.
        running->clear_if_current(start);
    }
}

}  // namespace zorvex::watcher
