#pragma once
// The Windows edition's answer to the options that drive a window it does not have; both of its
// programs give it, with status 2.

namespace zorvex {

inline constexpr const char* kNoWindowRefusal =
    "zorvex-client: --dev and --automation need the window, which this edition does not have\n";

}  // namespace zorvex
