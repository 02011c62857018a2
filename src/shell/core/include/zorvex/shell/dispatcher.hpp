#pragma once
// The one door from page script to the back end: a table of named functions behind a grant check.

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "zorvex/shell/capabilities.hpp"

namespace zorvex::shell {

// How a call ends, as the page sees it.
struct CallOutcome {
    enum class Kind { value, failure, refused };
    Kind kind;
    std::string text;                 // failure: the error text; refused: the refusal
    nlohmann::json result = nullptr;  // value: the result, encoded once, in the envelope

    static CallOutcome value(nlohmann::json answer) {
        return {Kind::value, std::string(), std::move(answer)};
    }
    static CallOutcome failure(std::string error) {
        return {Kind::failure, std::move(error), nullptr};
    }
    static CallOutcome refused(std::string_view function) {
        return {Kind::refused, refusal_text(function), nullptr};
    }

    // The JSON text the bridge scripts read: {"ok":true,"value":…} or
    // {"ok":false,"refused":bool,"error":"…"}. A refusal becomes an Error on the page, a failure
    // a plain string.
    std::string envelope() const;
};

using CallReply = std::function<void(CallOutcome)>;
using CallHandler = std::function<void(const nlohmann::json& args, CallReply reply)>;

class Dispatcher {
  public:
    // `window` is the label of the window whose page the calls come from.
    Dispatcher(Capability capability, std::string window);

    void add(std::string name, CallHandler handler);
    bool has(std::string_view name) const;
    std::vector<std::string> names() const;

    // Checks the grant first: a function not granted is refused (reply called at once) and never
    // runs, whether or not the table has it. A granted call runs its handler, which replies once,
    // on any thread.
    void call(std::string_view name, const nlohmann::json& args, CallReply reply) const;

  private:
    Capability capability_;
    std::string window_;
    std::map<std::string, CallHandler, std::less<>> handlers_;
};

}  // namespace zorvex::shell
