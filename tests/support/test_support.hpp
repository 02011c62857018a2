#pragma once
// Helpers shared by the tests: temp folders, files, environment variables and the debug log's
// messages.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>
#ifdef _WIN32
#include <random>
#endif

namespace zorvex::testing {

namespace detail {
#ifdef _WIN32
inline std::filesystem::path make_temp_dir() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto path = std::filesystem::temp_directory_path() /
                    ("zorvex-test-" + std::to_string(random() % 1000000000));
        if (std::filesystem::create_directory(path)) return path;
    }
    throw std::runtime_error("cannot make a temp folder");
}
inline void set_env(const char* name, const char* value) {
    ::_putenv_s(name, value);
}
// An empty value removes the variable.
inline void unset_env(const char* name) {
    ::_putenv_s(name, "");
}
#else
inline std::filesystem::path make_temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zorvex-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}
inline void set_env(const char* name, const char* value) {
    ::setenv(name, value, 1);
}
inline void unset_env(const char* name) {
    ::unsetenv(name);
}
#endif
}  // namespace detail

// A fresh folder under the system temp folder, removed with everything in it at the end.
class TempDir {
  public:
    TempDir() : path_(detail::make_temp_dir()) {}
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rest) const {
        return path_ / rest;
    }

  private:
    std::filesystem::path path_;
};

// Writes the bytes, creating missing parent folders.
inline void write_file(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.generic_string());
}

inline void append_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << content;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Sets or removes one environment variable for one scope.
class EnvVar {
  public:
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value) {
            detail::set_env(name, value->c_str());
        } else {
            detail::unset_env(name);
        }
    }
    ~EnvVar() {
        if (saved_) {
            detail::set_env(name_, saved_->c_str());
        } else {
            detail::unset_env(name_);
        }
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

  private:
    const char* name_;
    std::optional<std::string> saved_;
};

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
    WorkingDir(const WorkingDir&) = delete;
    WorkingDir& operator=(const WorkingDir&) = delete;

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

}  // namespace zorvex::testing
