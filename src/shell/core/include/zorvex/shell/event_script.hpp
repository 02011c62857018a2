#pragma once
// How an event's name and payload are written into the script that delivers them to the page.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zorvex::shell {

// The function the relay script defines in the bridge's script world.
inline constexpr std::string_view kRelayDeliverFunction = "__zorvexDeliver";

// Compact JSON that is also safe inside any script text: "</" is written "<\/", U+2028 and U+2029
// as escapes, and bytes that are not UTF-8 become U+FFFD instead of failing.
std::string script_safe_json(const nlohmann::json& value);

// {"event":"…","payload":"…"}, script-safe.
std::string event_envelope_json(std::string_view event, std::string_view payload);

// The script that hands one event to the relay: __zorvexDeliver({...});
std::string event_delivery_script(std::string_view event, std::string_view payload);

}  // namespace zorvex::shell
