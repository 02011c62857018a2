#pragma once
// A race's data object as a JSON tree, for tests that compare documents member by member. The
// program itself writes the data without building a tree (race_data_json).

#include <nlohmann/json.hpp>

#include "zorvex/watcher/play_report.hpp"

namespace zorvex::watcher {

// The 21 members, keys in ascending byte order.
inline nlohmann::json to_race_document(const RaceReport& report) {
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

}  // namespace zorvex::watcher
