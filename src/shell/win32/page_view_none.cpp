/*
 * The call ignores its arguments and always fails at once, so `failed` is never called.
 */
#include "page_view.hpp"

namespace zorvex::shell::win32 {

Result<std::unique_ptr<PageView>> open_page_view(const AppConfig&, ShellCore&, const ShellOptions&,
                                                 PageViewFailed) {
    return Error{"built without the WebView2 SDK"};
}

}  // namespace zorvex::shell::win32
