#include "zorvex/watcher/race_document.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace zorvex::watcher {
namespace {

// Compact JSON with members in the object's own (ascending key) order. nlohmann's dump is used
// for everything but doubles: it writes large ones with an exponent, which the document must
// never carry.
void write_json(const nlohmann::json& value, std::string& out) {
    constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
    switch (value.type()) {
        case nlohmann::json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                out += nlohmann::json(it.key()).dump(-1, ' ', false, kReplace);
                out.push_back(':');
                write_json(it.value(), out);
            }
            out.push_back('}');
            break;
        }
        case nlohmann::json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : value) {
                if (!first) out.push_back(',');
                first = false;
                write_json(element, out);
            }
            out.push_back(']');
            break;
        }
        case nlohmann::json::value_t::number_float:
            out += format_json_double(value.get<double>());
            break;
        default:
            out += value.dump(-1, ' ', false, kReplace);
            break;
    }
}

}  // namespace

nlohmann::json to_race_document(const RaceReport& report) {
    nlohmann::json doc = nlohmann::json::object();
    doc["raceKey"] = report.raceKey;
    doc["tournamentId"] = report.tournamentId;
    doc["seasonId"] = report.seasonId;
    doc["playerName"] = report.playerName;
    doc["mode"] = report.mode;
    doc["rule"] = report.rule;
    doc["engine"] = report.engine;
    doc["course"] = report.course;
    doc["raceNo"] = report.raceNo;
    doc["rank"] = report.rank;
    doc["points"] = report.points;
    doc["driver"] = report.driver;
    doc["body"] = report.body;
    doc["tire"] = report.tire;
    doc["wing"] = report.wing;
    doc["finishReason"] = report.finishReason;
    doc["beginTimeRaw"] = report.beginTimeRaw;
    doc["endTimeRaw"] = report.endTimeRaw;
    doc["raceTimeSec"] = report.raceTimeSec;
    doc["raceTimeMs"] = report.raceTimeMs;
    doc["createdAtIso"] = report.createdAtIso;
    return doc;
}

std::string creation_envelope_json(const RaceReport& report) {
    nlohmann::json envelope = nlohmann::json::object();
    envelope["documentId"] = "unique()";
    envelope["data"] = to_race_document(report);
    std::string out;
    out.reserve(768);
    write_json(envelope, out);
    return out;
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

Status push_race(const config::WatchConfig& cfg, const RaceReport& report,
                 const backend::HttpTimeouts& timeouts) {
    return backend::create_document(cfg, creation_envelope_json(report), timeouts);
}

}  // namespace zorvex::watcher
