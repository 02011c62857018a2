// libFuzzer target for the settings reader. nlohmann's reader is the oracle: it must accept
// every text ours accepts, with the same values, and ours must accept every text that
// nlohmann reads as a well-typed settings value (apart from the byte-order mark and repeated
// keys, which only ours refuses, and raw NUL bytes, where nlohmann stops reading).

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "zorvex/config/watch_config.hpp"
#include "zorvex/platform/text_file.hpp"

namespace {

using zorvex::config::WatchConfig;
using json = nlohmann::json;

constexpr std::array<std::pair<const char*, std::string WatchConfig::*>, 9> fields = {{
    {"appwrite_endpoint", &WatchConfig::appwrite_endpoint},
    {"appwrite_project", &WatchConfig::appwrite_project},
    {"appwrite_api_key", &WatchConfig::appwrite_api_key},
    {"db_id", &WatchConfig::db_id},
    {"collection_id", &WatchConfig::collection_id},
    {"ryujinx_log_dir", &WatchConfig::ryujinx_log_dir},
    {"player_name", &WatchConfig::player_name},
    {"tournament_id", &WatchConfig::tournament_id},
    {"season_id", &WatchConfig::season_id},
}};

[[noreturn]] void fail(const char* why, std::string_view detail = {}) {
    std::fprintf(stderr, "settings_fuzz: %s %.*s\n", why, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

bool is_known(const std::string& key) {
    for (const auto& f : fields) {
        if (key == f.first) return true;
    }
    return false;
}

// What the oracle makes of the text: a WatchConfig when nlohmann reads it as a good settings
// value, nothing otherwise; `readable` says whether nlohmann read it at all.
struct Oracle {
    bool readable = false;
    bool repeated_known_key = false;
    std::optional<WatchConfig> config;
};

Oracle ask_oracle(std::string_view text) {
    Oracle o;
    std::set<std::string> top_keys;
    const json::parser_callback_t note_keys = [&](int depth, json::parse_event_t event,
                                                  json& parsed) {
        if (event == json::parse_event_t::key && depth == 1) {
            const auto key = parsed.get<std::string>();
            if (!top_keys.insert(key).second && is_known(key)) o.repeated_known_key = true;
        }
        return true;
    };
    const json j = json::parse(text.begin(), text.end(), note_keys, /*allow_exceptions=*/false);
    if (j.is_discarded()) return o;
    o.readable = true;
    WatchConfig c;
    if (j.is_object()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const auto it = j.find(fields[i].first);
            if (it == j.end()) {
                // Only the log folder (then found) and season_id may be absent.
                const std::string_view name = fields[i].first;
                if (name != "ryujinx_log_dir" && name != "season_id") {
                    return o;
                }
                continue;
            }
            if (!it->is_string()) return o;
            c.*fields[i].second = it->get<std::string>();
        }
    } else if (j.is_array()) {
        if (j.size() != 8 && j.size() != 9) return o;
        for (std::size_t i = 0; i < j.size(); ++i) {
            if (!j[i].is_string()) return o;
            c.*fields[i].second = j[i].get<std::string>();
        }
    } else {
        return o;
    }
    o.config = c;
    return o;
}

// A plain decoder, written for clarity rather than speed: the oracle for the word-at-a-time
// UTF-8 check.
bool reference_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t len;
        char32_t cp;
        if (b < 0x80) {
            len = 1;
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
            cp = b & 0x07;
        } else
            return false;
        if (s.size() - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// Errors end with " at line N column M".
bool has_position(const std::string& error) {
    const auto at = error.rfind(" at line ");
    if (at == std::string::npos) return false;
    unsigned long line = 0, column = 0;
    char tail = 0;
    return std::sscanf(error.c_str() + at, " at line %lu column %lu%c", &line, &column, &tail) ==
               2 &&
           line >= 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const bool valid = zorvex::platform::is_valid_utf8(text);
    if (valid != reference_utf8(text)) fail("UTF-8 check disagrees with the plain decoder");
    const std::string repaired = zorvex::platform::to_utf8_lossy(text);
    if (!zorvex::platform::is_valid_utf8(repaired)) fail("lossy conversion left bad bytes");
    if (valid != (repaired == text)) fail("lossy conversion changed valid text or kept bad text");

    const auto ours = zorvex::config::parse_watch_config(text);
    const Oracle oracle = ask_oracle(text);
    const bool bom = text.substr(0, 3) == "\xEF\xBB\xBF";

    if (!ours.ok()) {
        if (!has_position(ours.error())) fail("error without a position:", ours.error());
        // nlohmann stops at a NUL byte as if the text ended there.
        const bool nul = text.find('\0') != std::string_view::npos;
        if (oracle.config && !bom && !nul && !oracle.repeated_known_key) {
            fail("refused a text the oracle reads as good settings:", ours.error());
        }
        return 0;
    }

    const WatchConfig& config = ours.value();
    if (!oracle.readable || bom) fail("accepted a text that is not one JSON value");
    if (!oracle.config || !(*oracle.config == config)) fail("values differ from the oracle's");

    // Written back in both forms and read again, the settings must not change.
    json object = json::object();
    json array = json::array();
    for (const auto& f : fields) {
        object[f.first] = config.*f.second;
        array.push_back(config.*f.second);
    }
    for (const auto& written : {object.dump(), object.dump(2), array.dump()}) {
        const auto again = zorvex::config::parse_watch_config(written);
        if (!again.ok()) fail("round trip refused:", again.error());
        if (!(again.value() == config)) fail("round trip changed the settings");
    }
    return 0;
}
