/*
 * Loads the loader, then gets the user data folder, then opens the window with both; the first
 * step to fail ends the call and its error goes back to the caller.
 */
#include "page_view.hpp"
#include "webview2_page_view.hpp"

namespace zorvex::shell::win32 {

Result<std::unique_ptr<PageView>> open_page_view(const AppConfig& config, ShellCore& core,
                                                 const ShellOptions& options,
                                                 PageViewFailed failed) {
    const auto create = load_webview2_loader();
    if (!create) return Error{create.error()};
    const auto folder = webview_user_data_folder();
    if (!folder) return Error{folder.error()};
    auto window = WebView2PageView::open(config, core, options, create.value(), folder.value(),
                                         std::move(failed));
    if (!window) return Error{window.error()};
    // Ownership moves out of the Result to the caller, as a plain PageView.
    return std::unique_ptr<PageView>(std::move(window).value());
}

}  // namespace zorvex::shell::win32
