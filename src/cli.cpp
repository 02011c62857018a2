#include "cli.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "zorvex/config/text_file.hpp"
#include "zorvex/config/watch_config.hpp"
#include "zorvex/control/commands.hpp"
#include "zorvex/watcher/play_report.hpp"
#include "zorvex/watcher/race_document.hpp"

namespace zorvex::cli {
namespace {

// Writes each event as one JSON line, flushed at once so a pipe reader sees it immediately.
class StdoutSink final : public watcher::EventSink {
public:
    void emit(std::string_view name, std::string_view payload) noexcept override {
        try {
            nlohmann::json line{{"event", name}, {"payload", payload}};
            const std::string text =
                line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
            std::lock_guard lock(mutex_);
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
        } catch (...) {
            // An event that cannot be written is dropped, like any failed emission.
        }
    }

private:
    std::mutex mutex_;
};

}  // namespace

int parse_log(const char* file) {
    auto cfg = config::load_watch_config();
    if (!cfg) {
        std::cerr << cfg.error() << '\n';
        return 1;
    }
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) {
        std::cerr << "cannot read " << file << ": it is a folder\n";
        return 1;
    }
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) {
        std::cerr << "cannot read " << file << ": " << std::strerror(errno ? errno : EIO) << '\n';
        return 1;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        std::cerr << "cannot read " << file << ": read error\n";
        return 1;
    }
    if (!config::is_valid_utf8(text)) {
        std::cerr << "cannot read " << file << ": not valid UTF-8 text\n";
        return 1;
    }
    const auto entries = watcher::split_play_reports(text);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto [s, race] = watcher::read_entry(entries[i], cfg.value(), cfg.value().season_id);
        if (race) {
            std::cout << watcher::creation_envelope_json(*race) << '\n';
            continue;
        }
        std::cerr << "report #" << i << " filtered: mode=" << s.mode << " course=" << s.course
                  << " finish=" << s.finish_reason << " rank=" << s.rank
                  << " endTime=" << s.end_time << '\n';
    }
    std::cout.flush();
    return std::cout.good() ? 0 : 1;
}

int run_headless() {
    // Signals are taken by sigwait below; every thread started from here inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    auto state = std::make_shared<control::RuntimeState>();
    control::WatcherCommands commands(state, std::make_shared<StdoutSink>());

    std::promise<Status> started;
    commands.start_watcher([&started](Status status) { started.set_value(std::move(status)); });
    const Status status = started.get_future().get();
    if (!status) {
        std::cerr << status.error() << '\n';
        std::fflush(stdout);
        _exit(1);  // the start thread may still be unwinding; nothing else is running
    }

    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    commands.stop_watcher();
    // A second signal ends the process at once: restore the default action and let it through.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);

    commands.wait_idle(std::chrono::hours(1));
    std::fflush(stdout);
    return 0;
}

}  // namespace zorvex::cli
