/*
 * Reads a bridge message into a command name and arguments, runs the matching handler and writes
 * the outcome as JSON for the page. A streaming reader builds the message's value and gives up at
 * the first repeated key or excess depth. The dispatcher then checks the grant for its window,
 * looks up the table row and hands the reply to the handler; a call that ends earlier answers
 * through the same reply.
 */
#include "zorvex/shell/dispatcher.hpp"

#include <algorithm>
#include <vector>

#include "zorvex/shell/command_table.hpp"
#include "zorvex/shell/event_script.hpp"
#include "zorvex/shell/shell_core.hpp"

namespace zorvex::shell {

namespace {

// Everything a page legitimately sends is small, and no call nests deeper than this.
constexpr std::size_t kMaxCallDepth = 32;

constexpr std::string_view kMalformed = "malformed bridge message";

// Builds the message's value while it reads it, refusing a repeated key or a deep nesting on the
// way, so the message is read once.
class CallReader final : public nlohmann::json_sax<nlohmann::json> {
  public:
    using json = nlohmann::json;
    bool null() override { return add(json()); }
    bool boolean(bool v) override { return add(json(v)); }
    bool number_integer(number_integer_t v) override { return add(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return add(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return add(json(v)); }
    bool string(string_t& v) override { return add(json(std::move(v))); }
    // JSON text has no binary values, but the library's interface requires this override.
    bool binary(binary_t&) override { return fail(kMalformed); }
    bool start_object(std::size_t) override { return open(json::object()); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        if (open_.back()->contains(name)) return fail("a key is given twice in the call");
        key_ = std::move(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return fail(kMalformed);
    }

    json message;
    std::string refusal;

  private:
    // Where the next value goes in the innermost open object or array. Only the last member of
    // an array is ever open, so the pointers held stay good.
    json* place(json v) {
        // key_ is used up here, before a nested object can overwrite it with its own keys.
        json& parent = *open_.back();
        if (parent.is_object()) return &(parent[key_] = std::move(v));
        parent.push_back(std::move(v));
        return &parent.back();
    }
    bool add(json v) {
        if (open_.empty()) return fail(kMalformed);  // a message is an object
        place(std::move(v));
        return true;
    }
    bool open(json empty) {
        // The message object itself is the first level, so 32 levels are accepted and opening the
        // 33rd is refused.
        if (open_.size() >= kMaxCallDepth) return fail("the call is nested too deeply");
        if (open_.empty()) {
            if (!empty.is_object()) return fail(kMalformed);
            message = std::move(empty);
            open_.push_back(&message);
        } else {
            open_.push_back(place(std::move(empty)));
        }
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }
    bool fail(std::string_view why) {
        // The first reason is kept. Returning false makes sax_parse stop and return false as well,
        // which is how read_call learns of the refusal.
        if (refusal.empty()) refusal = why;
        return false;
    }

    // The containers not yet closed, outermost first. They point into message, so the reader must
    // stay where it is while parsing.
    std::vector<json*> open_;
    std::string key_;
};

// Gives nullptr only for an absent key; a member whose value is JSON null still gives a pointer.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

Result<Call> read_call(std::string_view message) {
    CallReader reader;
    // Text left over after the closing brace also counts as a parse error, so one message holds
    // exactly one object.
    if (!nlohmann::json::sax_parse(message, &reader)) {
        return Error{reader.refusal.empty() ? std::string(kMalformed) : reader.refusal};
    }
    Call call;
    if (const auto* command = member(reader.message, "command");
        command != nullptr && command->is_string()) {
        call.command = command->get<std::string>();
    }
    if (const auto args = reader.message.find("args"); args != reader.message.end()) {
        call.args = std::move(*args);
    }
    // An absent command compares unequal to any name, so a message without one leaves
    // subscribes_to unset.
    if (call.command == command_name(Command::event_listen)) {
        const auto* event = call.args.is_object() ? member(call.args, "event") : nullptr;
        call.subscribes_to =
            event != nullptr && event->is_string() ? event->get<std::string>() : "";
    }
    return call;
}

std::string CallOutcome::envelope() const {
    nlohmann::json out = nlohmann::json::object();
    if (kind == Kind::value) {
        out["ok"] = true;
        // Written even when the result is null, so a handler with nothing to return gives
        // "value":null.
        out["value"] = result;
    } else {
        out["ok"] = false;
        out["refused"] = kind == Kind::refused;
        out["error"] = text;
    }
    return script_safe_json(out);
}

// The core is held by reference and must outlive the dispatcher.
Dispatcher::Dispatcher(Capability capability, std::string window, ShellCore& core)
    : capability_(std::move(capability)), window_(std::move(window)), core_(core) {}

namespace {

const ShellCore::CommandRow* row_named(std::string_view name) {
    const auto table = ShellCore::command_table();
    const auto it = std::ranges::find(table, name, &ShellCore::CommandRow::name);
    return it == table.end() ? nullptr : &*it;
}

}  // namespace

// Looks at the table alone, not at the grants, so true does not mean that a call would be allowed.
bool Dispatcher::has(std::string_view name) const {
    return row_named(name) != nullptr;
}

void Dispatcher::call(std::string_view name, const nlohmann::json& args, CallReply reply) const {
    // The grant is checked before the table, so a refusal says nothing about what exists.
    if (!capability_.allows(window_, name)) {
        reply(CallOutcome::refused(name));
        return;
    }
    // A name can be granted and still have no row, since the capability text is not checked
    // against the table when it is parsed.
    const auto* row = row_named(name);
    if (row == nullptr) {
        reply(CallOutcome::failure("Command " + std::string(name) + " not found"));
        return;
    }
    (core_.*row->run)(args, std::move(reply));
}

}  // namespace zorvex::shell
