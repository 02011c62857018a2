#pragma once
// The Windows edition's answer to --automation: its window runs on the system's web view, which
// no WebDriver here can drive. Both of its programs give it, with status 2.

namespace zorvex {

inline constexpr const char* kNoWindowRefusal =
    "zorvex-client: --automation needs a WebDriver for the window's web view, which this "
    "edition does not have\n";

}  // namespace zorvex
