#pragma once
// Helpers shared by the tests: temp folders, a recording event sink, debug-log capture.

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "zorvex/watcher/event_sink.hpp"

namespace zorvex::testing {

// A fresh folder under the system temp folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("zorvex-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline void append_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << content;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the test from a temp working folder, so the debug log (which falls back to the relative
// watcher_debug.log when no settings file lies above the executable) is written there.
class WorkingDir {
public:
    explicit WorkingDir(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~WorkingDir() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
    }

private:
    std::filesystem::path old_;
};

// The messages of watcher_debug.log in the working folder, without their time prefix.
inline std::vector<std::string> debug_log_messages() {
    std::vector<std::string> lines;
    std::ifstream in("watcher_debug.log");
    for (std::string line; std::getline(in, line);) {
        // "[hh:mm:ss.mmm] " is 15 characters
        lines.push_back(line.size() >= 15 && line[0] == '[' ? line.substr(15) : line);
    }
    return lines;
}

struct Event {
    std::string name;
    std::string payload;
    bool operator==(const Event&) const = default;
};

class RecordingSink final : public watcher::EventSink {
public:
    void emit(std::string_view name, std::string_view payload) noexcept override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(name), std::string(payload)});
    }
    std::vector<std::string> payloads() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& e : events_) out.push_back(e.payload);
        return out;
    }
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::size_t count(std::string_view payload) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count_if(
            events_.begin(), events_.end(), [&](const Event& e) { return e.payload == payload; }));
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

}  // namespace zorvex::testing
