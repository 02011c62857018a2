#include "zorvex/shell/window_fit.hpp"

#include <algorithm>

namespace zorvex::shell {

WindowFit fit_window(const ScreenRect& work, const ScreenRect& placed, int least_width,
                     int least_height) {
    if (work.width <= 0 || work.height <= 0) return {placed, false};  // nothing known to fit
    if (least_width > work.width || least_height > work.height) {
        // Smaller than its minimum the page's panel would not fit; maximized, the frame at least
        // stays above the taskbar.
        return {work, true};
    }
    WindowFit fit;
    fit.frame.width = std::clamp(placed.width, least_width, work.width);
    fit.frame.height = std::clamp(placed.height, least_height, work.height);
    // Moved only as far as needed to come whole onto the work area.
    fit.frame.left = std::clamp(placed.left, work.left, work.left + work.width - fit.frame.width);
    fit.frame.top = std::clamp(placed.top, work.top, work.top + work.height - fit.frame.height);
    return fit;
}

}  // namespace zorvex::shell
