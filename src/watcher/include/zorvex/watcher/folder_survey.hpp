#pragma once
// What a log folder holds now: how many emulator logs and finished races, read within bounds.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "zorvex/config/log_folders.hpp"

namespace zorvex::watcher {

struct FolderSurvey {
    std::size_t logs = 0;   // emulator log files in the folder
    std::size_t races = 0;  // finished races in them, each race once
    bool capped = false;    // a bound was reached, so the counts are lower bounds
    // When the newest log was last written; none without a log.
    std::optional<std::filesystem::file_time_type> newest;
};

// Past these a survey stops and says it is capped: a folder full of strangers costs little.
inline constexpr std::size_t kSurveyMaxEntries = 10'000;
inline constexpr std::uint64_t kSurveyMaxBytes = std::uint64_t{256} << 20;

// Counts without following or uploading anything; regular files only, each read bounded. Any
// thread; never throws; a folder that cannot be read counts nothing.
FolderSurvey survey_log_folder(const std::filesystem::path& folder);

// The emulator writes a log at each start, so a running emulator whose folder has had no new log
// for this long most likely writes somewhere else, or not at all.
inline constexpr std::chrono::hours kQuietFolderLimit{24};

// When the newest log in `folder` was last written, without reading any: none without a log or
// when the folder cannot be listed. Bounded as the survey is.
std::optional<std::filesystem::file_time_type> newest_log_time(const std::filesystem::path& folder);

// The warning for a folder with no log newer than kQuietFolderLimit (`newest`, none without a
// log) while the emulator runs; nothing otherwise (no emulator known to run, or a recent log).
std::optional<std::string> quiet_folder_warning(
    const std::optional<std::filesystem::file_time_type>& newest,
    const config::EmulatorEnvironment& env, std::filesystem::file_time_type now);

}  // namespace zorvex::watcher
