/*
 * Moves the API key between the settings and a credential store. Reading and writing both use the
 * target text built from the project and the normalized endpoint, so a saved key is found again
 * only while both sides build the same text. Loading fills an empty key or decides whether its
 * absence is an error; saving tells the caller whether the settings file must hold the key. An
 * empty opener and an opener that returns null both count as no store.
 */
#include "zorvex/config/key_store.hpp"

#include "zorvex/platform/debug_log.hpp"

namespace zorvex::config {
namespace {

// Changes ASCII letters only and ignores the locale, so the same endpoint gives the same target
// under any language setting.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The endpoint as a server is named: scheme and host without case (the user's part before an @
// keeps its case), no trailing slash.
std::string endpoint_name(std::string endpoint) {
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    const std::size_t scheme_end = endpoint.find("://");
    // Without a scheme there is no telling where the host starts, so the case is left alone and
    // only the trailing slashes are gone.
    if (scheme_end == std::string::npos) return endpoint;
    for (std::size_t i = 0; i < scheme_end; ++i) endpoint[i] = lower(endpoint[i]);
    const std::size_t host_start = scheme_end + 3;
    std::size_t host_end = endpoint.find_first_of("/?#", host_start);
    if (host_end == std::string::npos) host_end = endpoint.size();
    // The search runs backwards from the end of the host, so an @ in the path or query is not
    // seen. The last @ before that point ends the user's part, and lowercasing starts after it.
    const std::size_t at = endpoint.rfind('@', host_end);
    const std::size_t from = at != std::string::npos && at >= host_start ? at + 1 : host_start;
    for (std::size_t i = from; i < host_end; ++i) endpoint[i] = lower(endpoint[i]);
    return endpoint;
}

}  // namespace

CredentialStoreOpener system_credential_store() {
    return [] { return platform::open_credential_store(); };
}

std::string credential_target(const WatchConfig& settings) {
    // Keys already stored are looked up by this exact text; changing its form would leave them
    // unfound.
    return "zorvex-client:" + settings.appwrite_project + "@" +
           endpoint_name(settings.appwrite_endpoint);
}

std::string credential_label(const WatchConfig& settings) {
    return "Zorvex Client: Appwrite API key of project " + settings.appwrite_project + " at " +
           endpoint_name(settings.appwrite_endpoint);
}

Status take_stored_key(WatchConfig& settings, const std::optional<std::string>& key_missing,
                       const CredentialStoreOpener& open_store) {
    // A key from the file wins, and the store is not even opened.
    if (!settings.appwrite_api_key.empty()) return success();
    auto store = open_store ? open_store() : nullptr;
    if (!store) {
        if (key_missing) return Error{*key_missing + ", and no credential store answers here"};
        return success();
    }
    auto read = store->read(credential_target(settings));
    if (!read) {
        if (key_missing) {
            return Error{*key_missing +
                         ", and the credential store cannot be read: " + read.error()};
        }
        platform::debug_log("credential store not read, the empty API key is kept: " +
                            read.error());
        return success();
    }
    if (!read.value() || read.value()->empty()) {
        if (key_missing) {
            return Error{*key_missing +
                         ", and the credential store holds none for this server and project"};
        }
        return success();
    }
    // Checked before the assignment, so a refused key never reaches the settings.
    if (auto refused = short_api_key(*read.value())) {
        return Error{"the credential store's key: " + *refused};
    }
    settings.appwrite_api_key = std::move(*read.value());
    // Setting values stay out of the debug log, the target included (it names the endpoint).
    platform::debug_log("API key taken from the credential store");
    return success();
}

KeyHome keep_api_key(const WatchConfig& settings, const CredentialStoreOpener& open_store) {
    if (settings.appwrite_api_key.empty()) return KeyHome::file;
    auto store = open_store ? open_store() : nullptr;
    if (!store) {
        platform::debug_log(
            "no credential store answers here: the API key stays in the settings "
            "file");
        return KeyHome::file;
    }
    const std::string target = credential_target(settings);
    // The file is the fallback for a failed write, so store may be returned only after the write
    // succeeded; otherwise the caller would drop the key from the file with no copy elsewhere.
    if (auto written = store->write(target, credential_label(settings), settings.appwrite_api_key);
        !written) {
        platform::debug_log(
            "the credential store did not take the API key, it stays in the "
            "settings file: " +
            written.error());
        return KeyHome::file;
    }
    platform::debug_log("API key kept in the credential store");
    return KeyHome::store;
}

}  // namespace zorvex::config
