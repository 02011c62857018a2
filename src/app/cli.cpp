#include "cli.hpp"

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "stop_requests.hpp"
#include "zorvex/backend/appwrite.hpp"
#include "zorvex/config/watch_config.hpp"
#include "zorvex/control/commands.hpp"
#include "zorvex/control/settings_form.hpp"
#include "zorvex/platform/single_watcher.hpp"
#include "zorvex/platform/system.hpp"
#include "zorvex/platform/text_file.hpp"
#include "zorvex/watcher/log_window.hpp"
#include "zorvex/watcher/play_report.hpp"
#include "zorvex/watcher/race_document.hpp"
#include "zorvex/watcher/watcher.hpp"

namespace zorvex::cli {
namespace {

// Writes each event as one JSON line, flushed at once so a pipe reader sees it immediately.
class StdoutSink final : public watcher::EventSink {
  public:
    // `stopped` hears why a run ended by itself (another copy took the lock).
    explicit StdoutSink(std::function<void(std::string)> stopped) : stopped_(std::move(stopped)) {}

    void emit_watcher_event(const watcher::WatcherEvent& event) noexcept override {
        EventSink::emit_watcher_event(event);
        if (const auto* gone = std::get_if<watcher::WatchingStopped>(&event)) {
            try {
                stopped_(gone->reason);
            } catch (...) {
                // Out of memory: the program goes on without its watcher until it is stopped.
            }
        }
    }

    void emit(std::string_view name, std::string_view payload) noexcept override {
        // Headless output stays the watcher's texts, line for line, for the scripts that read
        // it; the uploads view's statuses are for the page.
        if (name == watcher::kRaceStatusEvent) return;
        try {
            nlohmann::json line{{"event", name}, {"payload", payload}};
            // JSON already escapes C0 controls; DEL and the C1 range are escaped too, so no
            // value from outside can reach a terminal raw.
            const std::string text =
                platform::escape_controls(
                    line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) +
                "\n";
            // Straight to the system, unbuffered: a pipe reader sees each line at once, and no
            // C runtime turns a line feed into a line end of its platform.
            std::lock_guard lock(mutex_);
            (void)platform::write_stdout(text);
        } catch (...) {
            // An event that cannot be written is dropped, like any failed emission.
        }
    }

  private:
    std::function<void(std::string)> stopped_;
    std::mutex mutex_;
};

// Collects output and hands it to the system in large writes: one write per line would cost a
// system call for every few bytes.
class BufferedStream {
  public:
    explicit BufferedStream(bool (*write)(std::string_view)) : write_(write) {
        buffer_.reserve(kChunk);
    }
    ~BufferedStream() { flush(); }
    BufferedStream(const BufferedStream&) = delete;
    BufferedStream& operator=(const BufferedStream&) = delete;

    std::string& text() { return buffer_; }
    // Writes out once enough has gathered.
    void maybe_flush() {
        if (buffer_.size() >= kChunk) flush();
    }
    bool flush() {
        if (!buffer_.empty() && !write_(buffer_)) failed_ = true;
        buffer_.clear();
        return !failed_;
    }

  private:
    static constexpr std::size_t kChunk = 1 << 20;
    bool (*write_)(std::string_view);
    std::string buffer_;
    bool failed_ = false;
};

bool write_err(std::string_view text) {
    platform::write_stderr(text);
    return true;
}

void print_error(const std::string& text) {
    write_err(platform::escape_controls(text) + "\n");
}

}  // namespace

int parse_log(const std::string& file) {
    auto cfg = config::load_watch_config();
    if (!cfg) {
        print_error(cfg.error());
        return 1;
    }
    platform::ReadBuffer buffer;
    platform::ReadFailure why;
    const auto path = platform::path_from_text(file);
    BufferedStream out(platform::write_stdout);
    BufferedStream err(write_err);
    auto print = [&](std::string_view entry, std::size_t i) {
        const auto [s, race] = watcher::read_entry(entry, cfg.value(), cfg.value().season_id);
        if (race) {
            // The body the TablesDB routes of Appwrite 1.8 and later receive (the id in rowId).
            out.text() += watcher::creation_envelope_json(*race, backend::DatabaseApi::tables);
            out.text() += '\n';
            out.maybe_flush();
            return true;
        }
        err.text() += platform::escape_controls(
            "report #" + std::to_string(i) + " filtered: mode=" + s.mode + " course=" + s.course +
            " finish=" + s.finish_reason + " rank=" + std::to_string(s.rank) +
            " endTime=" + std::to_string(s.end_time));
        err.text() += '\n';
        err.maybe_flush();
        return true;
    };
    // Read as the watcher reads, a window at a time so that memory does not follow the log's
    // size: a byte that is not text is a U+FFFD in the values.
    const auto last = watcher::read_in_windows(
        [&](std::uint64_t head, std::uint64_t from, std::uint64_t length) {
            return platform::read_file_slice(path, head, from, buffer, watcher::kMaxLogBytes, &why,
                                             length);
        },
        watcher::kReadWindow, 0, print);
    if (!last) {
        print_error("cannot read " + file + ": " + platform::describe(why));
        return 1;
    }
    const auto entries = watcher::split_play_reports(last->slice.body.substr(last->skip));
    for (std::size_t i = 0; i < entries.size(); ++i) print(entries[i], last->next_index + i);
    err.flush();
    return out.flush() ? 0 : 1;
}

int run_join(const std::string& file, const std::string& player) {
    const auto join = control::read_join_file(platform::path_from_text(file));
    if (!join) {
        print_error("zorvex-client: " + join.error());
        return 1;
    }
    const auto draft = control::join_draft(join.value(), player);
    if (const auto* errors = std::get_if<std::vector<control::FieldError>>(&draft)) {
        for (const auto& e : *errors) print_error("zorvex-client: " + e.message);
        return 1;
    }
    control::SavedSettings saved;
    if (const auto errors = control::save_draft(std::get<control::SettingsDraft>(draft), &saved);
        !errors.empty()) {
        for (const auto& e : errors) print_error("zorvex-client: not saved: " + e.message);
        return 1;
    }
    const config::WatchConfig& values = std::get<control::SettingsDraft>(draft).values;
    const std::string lines[] = {
        "✅ joined " + join.value().tournament_name.value_or("tournament " + values.tournament_id) +
            " on " + join.value().host + " as " + values.player_name,
        "✅ settings saved to " + platform::path_text(saved.path) +
            (saved.key_in_store ? "; the API key is kept in the system's credential store"
                                : "; the API key is in that file (no credential store answers "
                                  "here)"),
        "zorvex-client --check checks them against the backend",
    };
    std::string text;
    for (const auto& line : lines) text += platform::escape_controls(line) + "\n";
    return platform::write_stdout(text) ? 0 : 1;
}

int run_headless() {
    // Two copies would upload every race twice: this one stays out while another one watches.
    if (const Status claimed = platform::claim_single_watcher(); !claimed) {
        print_error(claimed.error());
        return kAnotherCopyStatus;
    }
    // What the main thread waits for: a stop request, or a start that failed.
    std::mutex mutex;
    std::condition_variable wake;
    bool stop_requested = false;
    std::optional<std::string> start_error;
    std::optional<std::string> lock_lost;

    StopRequests requests([&] {
        std::lock_guard lock(mutex);
        stop_requested = true;
        wake.notify_all();
    });
    const backend::TransportScope transport;
    control::WatcherCommands commands(std::make_shared<control::RuntimeState>(),
                                      std::make_shared<StdoutSink>([&](std::string reason) {
                                          std::lock_guard lock(mutex);
                                          lock_lost = std::move(reason);
                                          wake.notify_all();
                                      }),
                                      nullptr, control::program_hooks());
    commands.start_watcher([&](Status status) {
        if (status) return;
        std::lock_guard lock(mutex);
        start_error = status.error();
        wake.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] {
            return stop_requested || start_error.has_value() || lock_lost.has_value();
        });
    }
    // An upload in flight is abandoned here; the next start uploads that race again.
    commands.shutdown();
    std::fflush(stdout);
    if (start_error && !stop_requested) {
        print_error(*start_error);
        return 1;
    }
    if (lock_lost && !stop_requested) {
        print_error(*lock_lost);
        return kAnotherCopyStatus;
    }
    return 0;
}

}  // namespace zorvex::cli
