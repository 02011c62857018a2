#pragma once
// The one door from page script to the back end: a bridge message read once, then run by the
// command table behind a grant check. What comes back is typed, so a carrier (the window's
// relay, the browser panel's server) needs to know nothing of particular commands.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "zorvex/platform/result.hpp"
#include "zorvex/shell/capabilities.hpp"

namespace zorvex::shell {

class ShellCore;

// A bridge message, {"command": name, "args": value}, read once.
struct Call {
    std::optional<std::string> command;  // none when the message names none, or not as a text
    nlohmann::json args;                 // null when the message gives none
    // The event the call asks to hear, when it subscribes ("" when it names none as a text): a
    // carrier that ties subscriptions to a channel of its own checks them before the call runs.
    std::optional<std::string> subscribes_to;
};

// Reads a bridge message. A JSON reader keeps the last of two equal keys, so a message that gives
// one twice could show one command to a check and run another: such a message is refused, as is
// one nested deeper than any call needs and one that is not a JSON object. Fails with the text
// the page is told.
Result<Call> read_call(std::string_view message);

// How a call ends, as the page sees it, and what it did to the page's subscriptions.
struct CallOutcome {
    enum class Kind { value, failure, refused };
    Kind kind;
    std::string text;                 // failure: the error text; refused: the refusal
    nlohmann::json result = nullptr;  // value: the result, encoded once, in the envelope
    // A subscription the call made or ended, for a carrier that keeps each with a channel of its
    // own; the page reads the id made in the value.
    std::optional<std::uint64_t> subscribed;
    std::optional<std::uint64_t> unsubscribed;

    static CallOutcome value(nlohmann::json answer) {
        return {Kind::value, std::string(), std::move(answer), std::nullopt, std::nullopt};
    }
    static CallOutcome failure(std::string error) {
        return {Kind::failure, std::move(error), nullptr, std::nullopt, std::nullopt};
    }
    static CallOutcome refused(std::string_view function) {
        return {Kind::refused, refusal_text(function), nullptr, std::nullopt, std::nullopt};
    }

    // The JSON text the bridge scripts read: {"ok":true,"value":…} or
    // {"ok":false,"refused":bool,"error":"…"}. A refusal becomes an Error on the page, a failure
    // a plain string.
    std::string envelope() const;
};

using CallReply = std::function<void(CallOutcome)>;

// Runs calls by ShellCore::command_table(), the one list of what the page may call.
class Dispatcher {
  public:
    // `window` is the label of the window whose page the calls come from; `core` runs the
    // table's handlers.
    Dispatcher(Capability capability, std::string window, ShellCore& core);

    bool has(std::string_view name) const;

    // Checks the grant first: a function not granted is refused (reply called at once) and never
    // runs, whether or not the table has it. A granted call runs its handler, which replies once,
    // on any thread.
    void call(std::string_view name, const nlohmann::json& args, CallReply reply) const;

  private:
    Capability capability_;
    std::string window_;
    ShellCore& core_;
};

}  // namespace zorvex::shell
