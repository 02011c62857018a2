#pragma once
// The JSON document stored for one race, and its upload.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "zorvex/backend/appwrite.hpp"
#include "zorvex/backend/backend_error.hpp"
#include "zorvex/platform/result.hpp"
#include "zorvex/watcher/play_report.hpp"

namespace zorvex::watcher {

// The 21 members, keys in ascending byte order.
nlohmann::json to_race_document(const RaceReport& report);

// The document id of a race: "r" and the first 35 hex digits of the SHA-256 of its raceKey
// (UTF-8), so the same race always gets the same id and a second upload of it is refused as
// already there. 36 characters from [a-f0-9] after a letter: within Appwrite's rules for custom
// ids. Organisers may look a race up by it, so it never changes.
std::string race_document_id(std::string_view race_key);

// The exact request body: {"data":{...},"documentId":"<race_document_id>"}, compact, UTF-8
// unescaped. `id_member` names the id: "documentId" for a collection, "rowId" for a table.
std::string creation_envelope_json(const RaceReport& report,
                                   std::string_view id_member = "documentId");

// Shortest round-trip decimal, never an exponent, always a digit after the point (60.0, 83.316).
std::string format_json_double(double value);

// Creates the race's document in the race collection; blocks until the reply. Nothing when it is
// stored, else the backend's refusal or the transport's failure.
std::optional<backend::BackendError> push_race(const config::WatchConfig& cfg,
                                               const RaceReport& report,
                                               const backend::HttpTimeouts& timeouts = {});

}  // namespace zorvex::watcher
