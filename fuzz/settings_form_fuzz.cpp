// libFuzzer target for the settings form's hostile input: any bytes as a join file, and any JSON
// value as a draft. Neither may throw or crash, and whatever either accepts must be settings the
// watcher can use: text without controls or invisible characters, an http(s) endpoint with a
// host, Appwrite ids, a key long enough to mask or none, and a key never sent readable off this
// machine.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "zorvex/control/settings_form.hpp"
#include "zorvex/platform/text_file.hpp"

namespace {

using zorvex::config::WatchConfig;

// Aborting makes libFuzzer report the current input as a crash. The detail is printed with an
// explicit length because a string_view need not end in a NUL.
[[noreturn]] void fail(const char* why, std::string_view detail = {}) {
    std::fprintf(stderr, "settings_form_fuzz: %s %.*s\n", why, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

// Valid UTF-8 comes first, then no control may start at any byte offset. The last comparison
// catches whatever else escape_controls rewrites: text it returns unchanged had nothing to escape.
bool is_clean(std::string_view text) {
    if (!zorvex::platform::is_valid_utf8(text)) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (zorvex::platform::control_length(text, i, zorvex::platform::Controls::c0_del_and_c1)) {
            return false;
        }
    }
    return zorvex::platform::escape_controls(text) == text;
}

// Holds the rules shared by both ways in; `join` picks the one that differs. A join file must
// leave the player name and log folder empty, while a draft must name a player.
void check_values(const zorvex::control::SettingsDraft& draft, bool join) {
    const WatchConfig& v = draft.values;
    for (const std::string* value :
         {&v.appwrite_endpoint, &v.appwrite_project, &v.appwrite_api_key, &v.db_id,
          &v.collection_id, &v.ryujinx_log_dir, &v.player_name, &v.tournament_id, &v.season_id}) {
        if (!is_clean(*value)) fail("accepted an unclean value", *value);
    }
    const std::string& e = v.appwrite_endpoint;
    if (!(e.starts_with("https://") || e.starts_with("http://"))) fail("endpoint", e);
    if (e.ends_with('/')) fail("endpoint ends with /", e);
    if (!zorvex::control::endpoint_host(e)) fail("endpoint without a host", e);
    if (v.db_id.empty() || v.collection_id.empty() || v.appwrite_project.empty() ||
        v.tournament_id.empty() || v.season_id.empty()) {
        fail("a required setting is empty");
    }
    // The flag must be true exactly when the key is non-empty, so the length check below applies
    // only to a key that is there and an absent key passes.
    if (draft.key_given != !v.appwrite_api_key.empty()) fail("key_given disagrees with the key");
    if (draft.key_given && v.appwrite_api_key.size() < zorvex::config::kShortestApiKey) {
        fail("a key too short to mask");
    }
    if (join) {
        if (!v.player_name.empty() || !v.ryujinx_log_dir.empty()) fail("a join file set a player");
    } else if (v.player_name.empty()) {
        fail("a draft without a player");
    }
}

// The process id keeps fuzzers running side by side from overwriting each other's file. The path
// is built once, and each input reuses it.
std::filesystem::path join_path() {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("settings_form_fuzz-" + std::to_string(::getpid()) + ".zorvex");
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    {
        // The inner scope closes the stream, and so flushes it, before read_join_file opens the
        // same path. Truncating drops the tail of a longer earlier input.
        std::ofstream out(join_path(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Refusing the bytes is a fine outcome; only an accepted file is checked.
    if (const auto join = zorvex::control::read_join_file(join_path())) {
        const auto& j = join.value();
        check_values(j.draft, true);
        if (j.host.empty()) fail("a join file without a host");
        if (j.tournament_name && !is_clean(*j.tournament_name)) fail("tournament_name");
        const bool loopback =
            j.host == "localhost" || j.host == "[::1]" || j.host.starts_with("127.");
        // An https endpoint does not match this prefix, since it has an "s" where the ":" is
        // expected.
        if (j.draft.key_given && j.draft.values.appwrite_endpoint.starts_with("http://") &&
            !loopback) {
            fail("a key over plain http", j.host);
        }
    }
    // With exceptions turned off, malformed JSON comes back as a discarded value and skips the
    // draft check.
    const auto value = nlohmann::json::parse(bytes, nullptr, false);
    if (!value.is_discarded()) {
        const auto read = zorvex::control::read_draft(value);
        // The result holds either a draft or a list of field errors, and a refusal must list at
        // least one.
        if (const auto* draft = std::get_if<zorvex::control::SettingsDraft>(&read)) {
            check_values(*draft, false);
        } else if (std::get<std::vector<zorvex::control::FieldError>>(read).empty()) {
            fail("refused without a reason");
        }
    }
    return 0;
}
