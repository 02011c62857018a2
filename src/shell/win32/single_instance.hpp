#pragma once
// One copy of the desktop program per session: the first start holds a named mutex, and a later
// start hands over to it (the running copy shows its panel) and ends.

#include <windows.h>

#include <chrono>
#include <memory>
#include <string_view>

#include "zorvex/shell/app_config.hpp"

namespace zorvex::shell::win32 {

class SingleInstance {
  public:
    // The guard of the first copy, or null when another copy of this session holds it.
    static std::unique_ptr<SingleInstance> claim(std::string_view identifier);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

  private:
    explicit SingleInstance(HANDLE mutex) : mutex_(mutex) {}
    HANDLE mutex_;
};

// Asks the running copy to show its panel, waiting up to `patience` for its tray window (it may
// still be starting). False when no copy answered.
bool hand_over_to_running_copy(const AppConfig& config, std::chrono::milliseconds patience);

}  // namespace zorvex::shell::win32
