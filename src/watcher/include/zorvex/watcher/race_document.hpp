#pragma once
// The JSON document stored for one race, and its upload.

#include <optional>
#include <string>
#include <string_view>

#include "zorvex/backend/appwrite.hpp"
#include "zorvex/backend/backend_error.hpp"
#include "zorvex/platform/result.hpp"
#include "zorvex/watcher/play_report.hpp"

namespace zorvex::watcher {

// The document id of a race: "r" and the first 35 hex digits of the SHA-256 of its raceKey
// (UTF-8), so the same race always gets the same id and a second upload of it is refused as
// already there. 36 characters from [a-f0-9] after a letter: within Appwrite's rules for custom
// ids. Organisers may look a race up by it, so it never changes.
std::string race_document_id(std::string_view race_key);

// The exact request body the upload sends on that API, through the backend's one envelope writer:
// {"data":{...},"rowId":"<race_document_id>"} on the TablesDB routes (Appwrite 1.8 and later),
// "documentId" in its place on the collection routes. The data holds the 21 members, keys in
// ascending byte order, compact, UTF-8 unescaped.
std::string creation_envelope_json(const RaceReport& report,
                                   backend::DatabaseApi api = backend::DatabaseApi::tables);

// The data object alone, as creation_envelope_json holds it.
std::string race_data_json(const RaceReport& report);

// Shortest round-trip decimal, never an exponent, always a digit after the point (60.0, 83.316).
std::string format_json_double(double value);

// Creates the race's document in the race collection; blocks until the reply. Nothing when it is
// stored, else the backend's refusal or the transport's failure.
std::optional<backend::BackendError> push_race(const config::WatchConfig& cfg,
                                               const RaceReport& report,
                                               const backend::HttpTimeouts& timeouts = {});

}  // namespace zorvex::watcher
