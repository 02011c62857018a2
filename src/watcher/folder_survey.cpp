/*
 * Measures a log folder and judges whether it has gone quiet. The full survey reads the logs,
 * within an entry and a byte limit, to count distinct races; the lighter newest-time query looks
 * only at file metadata. The warning step does no file access: it works from a newest time, the
 * emulator environment and a clock value passed in. The two folder queries turn standard
 * exceptions into a plain result.
 */
#include "zorvex/watcher/folder_survey.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <system_error>

#include "zorvex/platform/system.hpp"
#include "zorvex/platform/text_file.hpp"
#include "zorvex/watcher/play_report.hpp"
#include "zorvex/watcher/watcher.hpp"

namespace zorvex::watcher {
namespace {

namespace fs = std::filesystem;

FolderSurvey survey(const fs::path& folder) {
    FolderSurvey result;
    std::error_code ec;
    const auto entries = platform::list_folder(folder, ec);
    if (ec) return result;
    if (entries.size() > kSurveyMaxEntries) result.capped = true;
    // A race's key is made of its own values and the settings' constant ones: any settings
    // count each race once.
    const config::WatchConfig any_settings;
    // A set, so a race whose key turns up in several logs counts once.
    std::set<std::string> races;
    std::uint64_t read = 0;
    platform::ReadBuffer buffer;
    // Entries that are not logs use up the limit too.
    for (std::size_t i = 0; i < std::min(entries.size(), kSurveyMaxEntries); ++i) {
        const fs::path& path = entries[i];
        if (!is_log_file_name(path.filename())) continue;
        std::error_code meta_error;
        const auto size = platform::query_file_size(path, meta_error);
        if (!size) continue;  // not a regular file, or gone
        ++result.logs;
        std::error_code time_error;
        const auto written = fs::last_write_time(platform::system_path(path), time_error);
        if (!time_error && (!result.newest || written > *result.newest)) result.newest = written;
        // Checked before reading, so an oversized log is still counted and dated but its races are
        // not. The loop goes on, since a smaller log later may still fit.
        if (read + *size > kSurveyMaxBytes) {
            result.capped = true;
            continue;
        }
        try {
            const auto text = platform::read_regular_file(path, buffer, kMaxLogBytes);
            if (!text) continue;
            // Adds the bytes actually read, which can differ from the size queried above if the
            // log was being written.
            read += text->size();
            for (const auto entry : split_play_reports(*text)) {
                if (auto key = race_key_of(summarize_entry(entry), any_settings)) {
                    races.insert(std::move(*key));
                }
            }
        } catch (const std::exception&) {
            buffer.release();  // out of memory for one file: its races are not counted
            result.capped = true;
        }
    }
    result.races = races.size();
    return result;
}

}  // namespace

FolderSurvey survey_log_folder(const fs::path& folder) {
    try {
        return survey(folder);
    } catch (const std::exception&) {
        // Zero counts marked as capped, so the result does not pass for a complete survey of an
        // empty folder.
        return FolderSurvey{0, 0, true, std::nullopt};
    }
}

std::optional<fs::file_time_type> newest_log_time(const fs::path& folder) {
    try {
        std::error_code ec;
        const auto entries = platform::list_folder(folder, ec);
        std::optional<fs::file_time_type> newest;
        for (std::size_t i = 0; i < std::min(entries.size(), kSurveyMaxEntries); ++i) {
            if (!is_log_file_name(entries[i].filename())) continue;
            std::error_code time_error;
            const auto path = platform::system_path(entries[i]);
            if (!fs::is_regular_file(path, time_error)) continue;
            const auto written = fs::last_write_time(path, time_error);
            if (!time_error && (!newest || written > *newest)) newest = written;
        }
        return newest;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> quiet_folder_warning(const std::optional<fs::file_time_type>& newest,
                                                const config::EmulatorEnvironment& env,
                                                fs::file_time_type now) {
    if (env.running_program_dirs.empty()) return std::nullopt;
    // A time later than now gives a negative age and counts as recent; an age of exactly the limit
    // already warns.
    if (newest && now - *newest < kQuietFolderLimit) return std::nullopt;
    return std::string(newest ? "no new log here for more than a day" : "no log here at all") +
           " while the emulator runs: it writes its logs elsewhere, or its file log is off";
}

}  // namespace zorvex::watcher
