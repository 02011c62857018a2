// Placeholder bodies: the interface first, so the shell can build against it.
#include "zorvex/control/settings_form.hpp"

namespace zorvex::control {

DraftRead read_draft(const nlohmann::json& /*draft*/) {
    return std::vector<FieldError>{{"", "not built yet"}};
}

nlohmann::json settings_form_json() {
    return nlohmann::json::object();
}

nlohmann::json check_draft(const SettingsDraft& /*draft*/) {
    return {{"ok", false}, {"lines", nlohmann::json::array()}};
}

std::vector<FieldError> save_draft(const SettingsDraft& /*draft*/) {
    return {{"", "not built yet"}};
}

Result<JoinFile> read_join_file(const std::filesystem::path& /*file*/) {
    return Error{"not built yet"};
}

}  // namespace zorvex::control
