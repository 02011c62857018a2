// Where the window "main" opens on the common displays: whole on the work area, above the taskbar.

#include "zorvex/shell/window_fit.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorvex::shell {
namespace {

// Rectangles are written left, top, width, height: work is the usable area, placed the window
// before fitting, expected the frame after it.
struct Case {
    std::string name;
    ScreenRect work;
    ScreenRect placed;
    ScreenRect expected;
    bool maximized;
};

// Outer sizes at 100 %: 1400 × 900 inside a frame of 16 × 39 is 1416 × 939; the minimum
// 900 × 600 is 916 × 639.
constexpr int kWantW = 1416, kWantH = 939, kLeastW = 916, kLeastH = 639;

// Position gives way before size: with a work height of 1040 and a window of 939, top 200 becomes
// 1040 - 939 = 101. Only a side longer than the work area is cut, as at 125 %, where 900 × 1.25 +
// 39 = 1164 becomes 1032 and top goes to 0 while the width stays 1766. On the second monitor, left
// and top are clamped to its own origin, 1920 and 48, not to zero.
TEST(WindowFit, OnTheCommonDisplays) {
    const Case cases[] = {
        {"1920 × 1080, taskbar below: as asked, where the system put it",
         {0, 0, 1920, 1040},
         {26, 26, kWantW, kWantH},
         {26, 26, kWantW, kWantH},
         false},
        {"placed too low: moved up, not shrunk",
         {0, 0, 1920, 1040},
         {300, 200, kWantW, kWantH},
         {300, 101, kWantW, kWantH},
         false},
        {"1366 × 768, taskbar below: shrunk to the work area's height and width",
         {0, 0, 1366, 728},
         {26, 26, kWantW, kWantH},
         {0, 0, 1366, 728},
         false},
        {"1920 × 1080 at 125 %: the same inner size is 1.25 times more pixels",
         {0, 0, 1920, 1032},
         {26, 26, 1766, 1164},
         {26, 0, 1766, 1032},
         false},
        {"taskbar on the left: never under it",
         {62, 0, 1858, 1080},
         {0, 0, kWantW, kWantH},
         {62, 0, kWantW, kWantH},
         false},
        {"taskbar on top of a second monitor on the right",
         {1920, 48, 1280, 976},
         {1930, 10, kWantW, kWantH},
         {1920, 48, 1280, 939},
         false},
        {"1024 × 600: the minimum does not fit, so maximized",
         {0, 0, 1024, 560},
         {10, 10, kWantW, kWantH},
         {0, 0, 1024, 560},
         true},
        {"just the minimum fits",
         {0, 0, kLeastW, kLeastH},
         {5, 5, kWantW, kWantH},
         {0, 0, kLeastW, kLeastH},
         false},
        {"nothing known of the monitor: left to the system",
         {0, 0, 0, 0},
         {26, 26, kWantW, kWantH},
         {26, 26, kWantW, kWantH},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The minimum is the same in each case, 125 % included. One side too short is enough to
        // maximize: 1024 × 560 has the width for 916 but not the height for 639.
        const WindowFit fit = fit_window(c.work, c.placed, kLeastW, kLeastH);
        EXPECT_EQ(fit.maximized, c.maximized);
        // The frame is checked for the maximized case too, where it must equal the work area.
        EXPECT_EQ(fit.frame.left, c.expected.left);
        EXPECT_EQ(fit.frame.top, c.expected.top);
        EXPECT_EQ(fit.frame.width, c.expected.width);
        EXPECT_EQ(fit.frame.height, c.expected.height);
    }
}

}  // namespace
}  // namespace zorvex::shell
