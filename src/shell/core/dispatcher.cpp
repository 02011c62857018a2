#include "zorvex/shell/dispatcher.hpp"

#include "zorvex/shell/event_script.hpp"

namespace zorvex::shell {

std::string CallOutcome::envelope() const {
    nlohmann::json out = nlohmann::json::object();
    if (kind == Kind::value) {
        out["ok"] = true;
        out["value"] = result;
    } else {
        out["ok"] = false;
        out["refused"] = kind == Kind::refused;
        out["error"] = text;
    }
    return script_safe_json(out);
}

Dispatcher::Dispatcher(Capability capability, std::string window)
    : capability_(std::move(capability)), window_(std::move(window)) {}

void Dispatcher::add(std::string name, CallHandler handler) {
    handlers_.insert_or_assign(std::move(name), std::move(handler));
}

bool Dispatcher::has(std::string_view name) const {
    return handlers_.find(name) != handlers_.end();
}

std::vector<std::string> Dispatcher::names() const {
    std::vector<std::string> out;
    for (const auto& [name, handler] : handlers_) out.push_back(name);
    return out;
}

void Dispatcher::call(std::string_view name, const nlohmann::json& args, CallReply reply) const {
    // The grant is checked before the table, so a refusal says nothing about what exists.
    if (!capability_.allows(window_, name)) {
        reply(CallOutcome::refused(name));
        return;
    }
    const auto it = handlers_.find(name);
    if (it == handlers_.end()) {
        reply(CallOutcome::failure("Command " + std::string(name) + " not found"));
        return;
    }
    it->second(args, std::move(reply));
}

}  // namespace zorvex::shell
