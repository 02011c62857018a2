/*
 * Each guard class makes its change in the constructor and undoes it in the destructor, so a test
 * that returns early on a fatal assertion still cleans up. The guards cannot be copied, since a
 * second copy would undo the same change again. Locals are destroyed in reverse order: declare a
 * WorkingDir after the TempDir it enters, so that the folder is left before it is removed. The
 * file helpers work on raw bytes, which lets tests compare encodings exactly.
 */
#pragma once
// Temp folders, file helpers and a working-directory guard for the config tests.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace zorvex::config::test_support {

namespace fs = std::filesystem;

// A fresh folder under the system temp folder, removed with everything in it at the end.
class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the six X's in place, so it needs a writable buffer.
        std::string tmpl = (fs::temp_directory_path() / "zorvex-config-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        // With an error code a failed removal is ignored instead of throwing from a destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& rest) const { return path_ / rest; }

  private:
    fs::path path_;
};

// Changes the working directory for one scope.
class WorkingDir {
  public:
    explicit WorkingDir(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
    ~WorkingDir() {
        std::error_code ec;
        fs::current_path(saved_, ec);
    }
    WorkingDir(const WorkingDir&) = delete;
    WorkingDir& operator=(const WorkingDir&) = delete;

  private:
    fs::path saved_;
};

// Sets or removes one environment variable for one scope.
class EnvVar {
  public:
    // Only the pointer to the name is kept, so it must outlive the guard, as a literal does.
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied before setenv can invalidate it. If there was none, saved_ stays
        // empty and the destructor unsets the variable.
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvVar() {
        if (saved_)
            ::setenv(name_, saved_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

  private:
    const char* name_;
    std::optional<std::string> saved_;
};

inline void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A missing file reads as an empty string.
inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A final line break adds no empty line: "a\nb\n" gives "a" and "b".
inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace zorvex::config::test_support
