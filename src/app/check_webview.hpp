#pragma once
// --check's line about the window's web view: which runtime the window would run on, or that
// there is none and the panel opens in the browser. Informational: it never fails the check.

namespace zorvex::cli {

// Writes the line to stdout where the edition has a web-view runtime to look for; nothing
// elsewhere.
void check_web_view_runtime();

}  // namespace zorvex::cli
