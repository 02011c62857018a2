#include "zorvex/config/watch_config.hpp"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <array>
#include <bitset>
#include <cerrno>
#include <system_error>

#include "settings_text.hpp"
#include "zorvex/config/key_store.hpp"
#include "zorvex/platform/debug_log.hpp"
#include "zorvex/platform/find_upward.hpp"
#include "zorvex/platform/single_watcher.hpp"
#include "zorvex/platform/system.hpp"
#include "zorvex/platform/text_file.hpp"

namespace zorvex::config {
namespace {

namespace fs = std::filesystem;

const fs::path settings_name = "watcher.config.json";

// The declared order, which is also the order of the positional (array) form.
constexpr std::size_t field_count = 9;
constexpr std::array<std::string_view, field_count> field_names = {
    "appwrite_endpoint", "appwrite_project", "appwrite_api_key", "db_id",     "collection_id",
    "ryujinx_log_dir",   "player_name",      "tournament_id",    "season_id",
};
constexpr std::array<std::string WatchConfig::*, field_count> field_members = {
    &WatchConfig::appwrite_endpoint, &WatchConfig::appwrite_project,
    &WatchConfig::appwrite_api_key,  &WatchConfig::db_id,
    &WatchConfig::collection_id,     &WatchConfig::ryujinx_log_dir,
    &WatchConfig::player_name,       &WatchConfig::tournament_id,
    &WatchConfig::season_id,
};
// Members an object may leave out: the log folder (then found by the emulator's rules) and the
// season (then its default).
constexpr std::size_t log_dir_field = 5;
constexpr std::size_t season_field = 8;

// Line and column of a byte offset; the column counts characters (UTF-8 lead bytes), so it
// matches what an editor shows. `through` says whether the character at the offset itself is
// counted: a problem found at a token already read is placed at its last character, one met
// at the next unread character is placed on that character.
std::string position(std::string_view text, std::size_t offset, bool through) {
    if (offset > text.size()) offset = text.size();
    std::size_t line = 1;
    std::size_t column = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++line;
            column = 0;
        } else if ((c & 0xC0) != 0x80) {
            ++column;
        }
    }
    if (through && offset < text.size()) ++column;
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// RapidJSON's English descriptions read "Invalid value."; within our sentence form they read
// better as "invalid value".
std::string describe_syntax_error(rapidjson::ParseErrorCode code) {
    std::string s = rapidjson::GetParseError_En(code);
    while (!s.empty() && s.back() == '.') s.pop_back();
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
        s[0] = static_cast<char>(s[0] - 'A' + 'a');
    }
    return s;
}

// Receives the reader's events and fills a WatchConfig; the first problem stops the reader and
// is kept with the byte offset just after the token that caused it.
class SettingsHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, SettingsHandler> {
  public:
    SettingsHandler(const rapidjson::MemoryStream& stream, bool key_optional)
        : stream_(stream), key_optional_(key_optional) {}

    bool Null() { return value(Found::null, {}); }
    bool Bool(bool b) { return value(Found::boolean, b ? "true" : "false"); }
    bool RawNumber(const char* s, rapidjson::SizeType len, bool) {
        const std::string_view text(s, len);
        const bool fractional = text.find_first_of(".eE") != std::string_view::npos;
        return value(fractional ? Found::floating : Found::integer, text);
    }
    bool String(const char* s, rapidjson::SizeType len, bool) {
        const std::string_view text(s, len);
        if (!platform::is_valid_utf8(text)) return lone_surrogate();
        return value(Found::string, text);
    }
    bool StartObject() { return value(Found::map, {}); }
    bool StartArray() { return value(Found::sequence, {}); }

    bool Key(const char* s, rapidjson::SizeType len, bool) {
        const std::string_view key(s, len);
        if (!platform::is_valid_utf8(key)) return lone_surrogate();
        if (skip_depth_ > 0) return true;
        for (std::size_t i = 0; i < field_count; ++i) {
            if (field_names[i] != key) continue;
            if (seen_[i]) return fail("duplicate field `" + std::string(key) + "`");
            seen_.set(i);
            field_ = i;
            return true;
        }
        field_ = unknown_field;
        return true;
    }

    bool EndObject(rapidjson::SizeType) {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        for (std::size_t i = 0; i < field_count; ++i) {
            if (i == log_dir_field || i == season_field) continue;
            if (!seen_[i] && i == key_field && key_optional_) {
                key_missing_at_ = stream_.Tell();
            } else if (!seen_[i]) {
                return fail("missing field `" + std::string(field_names[i]) + "`", at_bracket);
            }
        }
        return true;
    }

    bool EndArray(rapidjson::SizeType count) {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        if (count != field_count && count != field_count - 1) {
            return fail("invalid length " + std::to_string(count) + ", expected 8 or 9 strings",
                        at_bracket);
        }
        return true;
    }

    WatchConfig& config() { return config_; }
    const std::string& problem() const { return problem_; }
    // Where the object without a key ended, when an absent key was taken.
    std::optional<std::size_t> key_missing_at() const { return key_missing_at_; }
    std::size_t problem_offset() const { return problem_offset_; }
    // True when the problem's token is the bracket at the offset rather than the text before it.
    bool problem_at_bracket() const { return problem_at_bracket_; }

  private:
    enum class Found { string, integer, floating, boolean, null, sequence, map };
    enum class Mode { top, object, array };
    static constexpr std::size_t unknown_field = field_count;
    static constexpr std::size_t key_field = 2;
    // The reader reports brackets before it moves past them, every other token after.
    static constexpr bool at_bracket = true;

    static std::string describe(Found found, std::string_view text) {
        switch (found) {
            case Found::string:
                return "string";
            case Found::integer:
                return "integer `" + std::string(text) + "`";
            case Found::floating:
                return "floating point `" + std::string(text) + "`";
            case Found::boolean:
                return "boolean `" + std::string(text) + "`";
            case Found::null:
                return "null";
            case Found::sequence:
                return "sequence";
            case Found::map:
                return "map";
        }
        return "value";
    }

    bool value(Found found, std::string_view text) {
        const bool compound = found == Found::map || found == Found::sequence;
        if (skip_depth_ > 0) {
            if (compound) ++skip_depth_;
            return true;
        }
        switch (mode_) {
            case Mode::top:
                if (found == Found::map)
                    mode_ = Mode::object;
                else if (found == Found::sequence)
                    mode_ = Mode::array;
                else
                    return invalid_type(found, text, "an object or an array of strings", false);
                return true;
            case Mode::object:
                if (field_ == unknown_field) {
                    // Members we do not know are read over, but must still be well-formed.
                    if (compound) skip_depth_ = 1;
                    return true;
                }
                if (found != Found::string) return invalid_type(found, text, "a string", compound);
                config_.*field_members[field_] = std::string(text);
                return true;
            case Mode::array:
                if (found != Found::string) return invalid_type(found, text, "a string", compound);
                if (elements_ < field_count) config_.*field_members[elements_] = std::string(text);
                ++elements_;
                return true;
        }
        return true;
    }

    bool invalid_type(Found found, std::string_view text, std::string_view expected, bool bracket) {
        return fail(
            "invalid type: " + describe(found, text) + ", expected " + std::string(expected),
            bracket);
    }

    // The reader decodes a lone low-surrogate escape such as \udc00 into bytes that are not
    // UTF-8; such a string cannot be carried further, so it is refused wherever it appears.
    bool lone_surrogate() { return fail("the surrogate pair in string is invalid"); }

    bool fail(std::string problem, bool bracket = false) {
        problem_ = std::move(problem);
        problem_offset_ = stream_.Tell();
        problem_at_bracket_ = bracket;
        return false;
    }

    const rapidjson::MemoryStream& stream_;
    bool key_optional_;
    std::optional<std::size_t> key_missing_at_;
    WatchConfig config_;
    Mode mode_ = Mode::top;
    int skip_depth_ = 0;  // nesting inside a compound value of an unknown member
    std::size_t field_ = unknown_field;
    std::bitset<field_count> seen_;
    std::size_t elements_ = 0;
    std::string problem_;
    std::size_t problem_offset_ = 0;
    bool problem_at_bracket_ = false;
};

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string join_paths(const std::vector<fs::path>& paths) {
    std::string out;
    for (const auto& p : paths) {
        if (!out.empty()) out += ", ";
        out += platform::path_text(p);
    }
    return out;
}

}  // namespace

Result<WatchConfig> parse_watch_config(std::string_view text) {
    std::optional<std::string> key_missing;
    auto parsed = parse_watch_config(text, &key_missing);
    if (parsed && key_missing) return Error{std::move(*key_missing)};
    return parsed;
}

Result<WatchConfig> parse_watch_config(std::string_view text,
                                       std::optional<std::string>* key_missing) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        return Error{"byte-order mark is not allowed" + position(text, 0, true)};
    }
    // Numbers arrive as text so that an error can quote them as written; iterative parsing
    // keeps deeply nested unknown members from exhausting the stack.
    constexpr unsigned flags = rapidjson::kParseValidateEncodingFlag |
                               rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag |
                               rapidjson::kParseNumbersAsStringsFlag;
    rapidjson::MemoryStream stream(text.data(), text.size());
    SettingsHandler handler(stream, key_missing != nullptr);
    rapidjson::Reader reader;
    const rapidjson::ParseResult result = reader.Parse<flags>(stream, handler);
    if (result.IsError()) {
        if (result.Code() == rapidjson::kParseErrorTermination && !handler.problem().empty()) {
            return Error{handler.problem() +
                         position(text, handler.problem_offset(), handler.problem_at_bracket())};
        }
        return Error{describe_syntax_error(result.Code()) + position(text, result.Offset(), true)};
    }
    std::size_t rest = stream.Tell();
    while (rest < text.size() && is_json_space(text[rest])) ++rest;
    if (rest < text.size()) return Error{"trailing characters" + position(text, rest, true)};
    if (const auto at = handler.key_missing_at()) {
        *key_missing = "missing field `appwrite_api_key`" + position(text, *at, true);
    }
    return std::move(handler.config());
}

std::optional<std::string> short_api_key(std::string_view key) {
    if (key.empty() || key.size() >= kShortestApiKey) return std::nullopt;
    return "appwrite_api_key is too short to be hidden in messages (" + std::to_string(key.size()) +
           (key.size() == 1 ? " byte" : " bytes") + ", at least " +
           std::to_string(kShortestApiKey) + "): copy the whole key from the Appwrite console";
}

ConfigEnvironment current_config_environment() {
    return ConfigEnvironment{platform::per_user_dir(), platform::executable_path(),
                             system_credential_store()};
}

std::vector<std::filesystem::path> config_search_list(const ConfigEnvironment& env) {
    std::vector<fs::path> list;
    if (env.per_user_dir) list.push_back(*env.per_user_dir / settings_name);
    const bool have_folder = env.executable && env.executable->has_parent_path();
    if (have_folder) {
        const fs::path folder = env.executable->parent_path();
        list.push_back(folder / settings_name);
        list.push_back(folder / "resources" / settings_name);
    }
    list.push_back(settings_name);
    if (have_folder) {
        if (auto above = platform::find_upward(env.executable->parent_path(), settings_name, 5)) {
            list.push_back(std::move(*above));
        }
    }
    return list;
}

FoundSettings find_watch_config(const ConfigEnvironment& env) {
    FoundSettings found;
    found.searched = config_search_list(env);
    platform::ReadBuffer buffer;
    for (const auto& candidate : found.searched) {
        platform::ReadFailure why;
        const auto read = platform::read_regular_file(candidate, buffer, kMaxSettingsBytes, &why);
        if (read) {
            found.path = candidate;
            auto decoded = detail::settings_text(*read);
            if (!decoded) {
                found.unreadable = decoded.error();
                return found;
            }
            found.bytes.assign(*read);
            found.text = std::move(decoded.value());
            return found;
        }
        // A settings file that is there but cannot be read (a FIFO, a device, a huge file, one
        // that another program holds locked or that we may not read) is a mistake to report,
        // not a file to pass over: it would hide every place after it, and "not found" would
        // send the user looking for a file that is right there. Only a name that leads nowhere
        // (or to a folder) is passed over.
        if (why.kind == platform::ReadFailure::Kind::folder) continue;
        if (why.kind == platform::ReadFailure::Kind::cannot_open) {
            std::error_code ec;
            const auto status = fs::status(candidate, ec);
            if (ec || !fs::exists(status) || fs::is_directory(status)) continue;
        }
        found.path = candidate;
        found.unreadable = platform::describe(why);
        return found;
    }
    return found;
}

Result<WatchConfig> load_watch_config(const ConfigEnvironment& env) {
    const FoundSettings settings = find_watch_config(env);
    if (!settings.path) {
        return Error{"watcher.config.json not found. Searched: " + join_paths(settings.searched)};
    }
    const fs::path* const found = &*settings.path;
    if (!settings.unreadable.empty()) {
        return Error{"bad watcher.config.json at " + platform::path_text(*found) + ": " +
                     settings.unreadable};
    }
    const std::string_view bytes = settings.bytes;
    const std::string& text = settings.text;
    platform::debug_log("loaded config from: " + platform::path_text(*found));

    // The copy is made before the text is examined, so a bad file is kept too: the user fixes
    // the copy that is read first from then on.
    if (env.per_user_dir) {
        const fs::path destination = *env.per_user_dir / settings_name;
        std::error_code ec;
        if (!fs::exists(destination, ec) && *found != destination) {
            fs::create_directories(*env.per_user_dir, ec);
            if (platform::create_private_file(destination, bytes)) {
                platform::debug_log("copied config to: " + platform::path_text(destination));
            }
        }
    }

    std::optional<std::string> key_missing;
    auto parsed = parse_watch_config(text, &key_missing);
    if (!parsed)
        return Error{"bad watcher.config.json at " + platform::path_text(*found) + ": " +
                     parsed.error()};
    // A key too short to mask would show wherever a server echoes it.
    if (auto refused = short_api_key(parsed.value().appwrite_api_key)) {
        return Error{"bad watcher.config.json at " + platform::path_text(*found) + ": " + *refused};
    }
    // A file without a key takes the one kept for its server in the credential store.
    if (auto taken = take_stored_key(parsed.value(), key_missing, env.credential_store); !taken) {
        return Error{"bad watcher.config.json at " + platform::path_text(*found) + ": " +
                     taken.error()};
    }
    return parsed;
}

Result<WatchConfig> load_watch_config() {
    return load_watch_config(current_config_environment());
}

Result<WatchConfig> load_watch_config_for_watching() {
    if (auto claimed = platform::claim_single_watcher(); !claimed) return Error{claimed.error()};
    return load_watch_config();
}

}  // namespace zorvex::config
