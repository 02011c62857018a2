#pragma once
// UTF-8 ⇄ UTF-16 for the Windows edition's system calls (built only there). Ill-formed input
// becomes U+FFFD both ways; text past what an int can count is cut.

#include <string>
#include <string_view>

namespace zorvex::platform {

std::string utf8_from_wide(std::wstring_view wide);
std::wstring wide_from_utf8(std::string_view text);

}  // namespace zorvex::platform
