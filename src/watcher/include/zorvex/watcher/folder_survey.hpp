#pragma once
// What a log folder holds now: how many emulator logs and finished races, read within bounds.

#include <cstddef>
#include <filesystem>

namespace zorvex::watcher {

struct FolderSurvey {
    std::size_t logs = 0;   // emulator log files in the folder
    std::size_t races = 0;  // finished races in them
    bool capped = false;    // a bound was reached, so the counts are lower bounds
};

// Counts without following or uploading anything; regular files only, each read bounded, so a
// folder full of strangers costs little. Any thread; a folder that cannot be read counts nothing.
FolderSurvey survey_log_folder(const std::filesystem::path& folder);

}  // namespace zorvex::watcher
