#include "zorvex/watcher/race_document.hpp"

#include <charconv>
#include <cmath>
#include <new>
#include <nlohmann/json.hpp>
#include <string_view>

#include "zorvex/platform/sha256.hpp"
#include "zorvex/platform/text_file.hpp"

namespace zorvex::watcher {
namespace {

// A JSON string as nlohmann writes it (UTF-8 kept, invalid bytes replaced): most values need no
// escaping at all and are copied as they are; the rest go through the library.
void write_string(std::string_view text, std::string& out) {
    bool plain = true;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') {
            plain = false;
            break;
        }
    }
    if (plain && platform::is_valid_utf8(text)) {
        out.push_back('"');
        out.append(text);
        out.push_back('"');
        return;
    }
    out += nlohmann::json(std::string(text))
               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <class Int>
void write_int(Int value, std::string& out) {
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, static_cast<std::size_t>(end - buf));
}

}  // namespace

std::string race_document_id(std::string_view race_key) {
    const auto digest = platform::sha256(race_key);
    if (!digest) throw std::bad_alloc();  // the system's library fails only for want of memory
    return "r" + platform::hex_digits(*digest, 35);
}

namespace {

// The data object alone, written member by member, in ascending key order, without building a
// JSON tree first: a dry run over a large log writes tens of thousands of these.
void write_race_data(const RaceReport& report, std::string& out) {
    auto text = [&out](std::string_view key, std::string_view value) {
        out += key;
        write_string(value, out);
    };
    auto number = [&out](std::string_view key, auto value) {
        out += key;
        write_int(value, out);
    };
    text(R"({"beginTimeRaw":)", report.beginTimeRaw);
    text(R"(,"body":)", report.body);
    text(R"(,"course":)", report.course);
    text(R"(,"createdAtIso":)", report.createdAtIso);
    text(R"(,"driver":)", report.driver);
    text(R"(,"endTimeRaw":)", report.endTimeRaw);
    text(R"(,"engine":)", report.engine);
    text(R"(,"finishReason":)", report.finishReason);
    text(R"(,"mode":)", report.mode);
    text(R"(,"playerName":)", report.playerName);
    number(R"(,"points":)", report.points);
    text(R"(,"raceKey":)", report.raceKey);
    number(R"(,"raceNo":)", report.raceNo);
    number(R"(,"raceTimeMs":)", report.raceTimeMs);
    out += R"(,"raceTimeSec":)";
    out += format_json_double(report.raceTimeSec);
    number(R"(,"rank":)", report.rank);
    text(R"(,"rule":)", report.rule);
    text(R"(,"seasonId":)", report.seasonId);
    text(R"(,"tire":)", report.tire);
    text(R"(,"tournamentId":)", report.tournamentId);
    text(R"(,"wing":)", report.wing);
    out += '}';
}

}  // namespace

std::string race_data_json(const RaceReport& report) {
    std::string data;
    data.reserve(768);
    write_race_data(report, data);
    return data;
}

std::string creation_envelope_json(const RaceReport& report, backend::DatabaseApi api) {
    return backend::creation_envelope(api, race_data_json(report),
                                      race_document_id(report.raceKey));
}

std::string format_json_double(double value) {
    // JSON has no spelling for these; a race time is always finite.
    if (!std::isfinite(value)) return "null";
    // Fixed notation with no precision is the shortest text that reads back as the same double;
    // it holds at most 309 integer digits and 1074 fraction digits.
    char buf[1100];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc{}) return "null";
    std::string out(buf, static_cast<std::size_t>(end - buf));
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

std::optional<backend::BackendError> push_race(const config::WatchConfig& cfg,
                                               const RaceReport& report,
                                               const backend::HttpTimeouts& timeouts) {
    return backend::create_document(cfg, race_data_json(report), race_document_id(report.raceKey),
                                    timeouts);
}

}  // namespace zorvex::watcher
