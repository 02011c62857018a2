#pragma once
// The page's event subscriptions. Used on the UI thread only.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace zorvex::shell {

class EventListeners {
  public:
    std::uint64_t add(std::string event);  // ids start at 1 and are never reused
    bool remove(std::uint64_t id);         // false when no such subscription exists
    bool any_for(std::string_view event) const;
    void clear();  // the page was replaced: its subscriptions went with it
    std::size_t size() const { return by_id_.size(); }

  private:
    std::uint64_t next_ = 1;
    std::map<std::uint64_t, std::string> by_id_;
};

}  // namespace zorvex::shell
