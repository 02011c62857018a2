#include "zorvex/config/key_store.hpp"

namespace zorvex::config {

std::string credential_target(const WatchConfig& settings) {
    return "zorvex-client:" + settings.appwrite_project + "@" + settings.appwrite_endpoint;
}

std::string credential_label(const WatchConfig& settings) {
    return "Zorvex Client API key (" + settings.appwrite_project + ")";
}

}  // namespace zorvex::config
