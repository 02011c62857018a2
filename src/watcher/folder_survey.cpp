#include "zorvex/watcher/folder_survey.hpp"

namespace zorvex::watcher {

FolderSurvey survey_log_folder(const std::filesystem::path&) {
    return {};
}

}  // namespace zorvex::watcher
