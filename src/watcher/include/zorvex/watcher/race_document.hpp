#pragma once
// The JSON document stored for one race, and its upload.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "zorvex/backend/appwrite.hpp"
#include "zorvex/config/result.hpp"
#include "zorvex/watcher/play_report.hpp"

namespace zorvex::watcher {

// The 21 members, keys in ascending byte order.
nlohmann::json to_race_document(const RaceReport& report);

// The exact request body: {"data":{...},"documentId":"unique()"}, compact, UTF-8 unescaped.
std::string creation_envelope_json(const RaceReport& report);

// Shortest round-trip decimal, never an exponent, always a digit after the point (60.0, 83.316).
std::string format_json_double(double value);

// Creates the race's document in the race collection; blocks until the reply. Nothing when it is
// stored, else the backend's refusal or the transport's failure.
std::optional<backend::BackendError> push_race(const config::WatchConfig& cfg,
                                               const RaceReport& report,
                                               const backend::HttpTimeouts& timeouts = {});

}  // namespace zorvex::watcher
