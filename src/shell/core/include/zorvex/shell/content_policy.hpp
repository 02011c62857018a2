#pragma once
// The content security policy of the packaged page.

#include <string>

namespace zorvex::shell {

struct PolicyOrigins {
    std::string website;    // e.g. "https://stats.example.gg"
    std::string backend;    // the Appwrite server's origin
    std::string font_css;   // web-font style-sheet host
    std::string font_file;  // web-font file host
};

// The seven directives, in their fixed order, "; "-separated. Origins are used as given, so pass
// them without path or trailing slash (origin_of does that).
std::string content_security_policy(const PolicyOrigins& origins);

}  // namespace zorvex::shell
