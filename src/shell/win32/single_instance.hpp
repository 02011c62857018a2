#pragma once
// One copy of the desktop program per session: the first start holds a named mutex, and a later
// start hands over to it (the running copy shows its panel) and ends.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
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
// still be starting), and hands it `join_file` when given. False when no copy answered.
bool hand_over_to_running_copy(const AppConfig& config, std::chrono::milliseconds patience,
                               const std::optional<std::filesystem::path>& join_file = {});

// WM_COPYDATA's tag for a join file handed over: the data is the file's full path in UTF-16,
// without its terminating zero.
inline constexpr ULONG_PTR kJoinFileCopyData = 0x5a4a4f49;  // "ZJOI"
// The longest path a hand-over carries, in UTF-16 units.
inline constexpr std::size_t kMaxHandedPath = 32767;

}  // namespace zorvex::shell::win32
