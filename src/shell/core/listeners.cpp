/*
 * Keeps the page's subscriptions by id rather than by event name, so two subscriptions to one
 * event stay separate and the event counts as listened for until both are removed.
 */
#include "zorvex/shell/listeners.hpp"

namespace zorvex::shell {

std::uint64_t EventListeners::add(std::string event) {
    const auto id = next_++;
    by_id_.emplace(id, std::move(event));
    return id;
}

bool EventListeners::remove(std::uint64_t id) {
    return by_id_.erase(id) == 1;
}

bool EventListeners::any_for(std::string_view event) const {
    for (const auto& [id, name] : by_id_) {
        if (name == event) return true;
    }
    return false;
}

void EventListeners::clear() {
    by_id_.clear();
}

}  // namespace zorvex::shell
