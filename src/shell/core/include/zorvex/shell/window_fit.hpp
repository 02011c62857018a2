#pragma once
// Where the window "main" opens: the size it asks for where that fits the monitor's work area (the
// screen less the taskbar or panels), smaller where it does not, maximized where even its minimum
// does not. Pure arithmetic, the same on every edition; any thread.

namespace zorvex::shell {

// A rectangle in the back end's unit (physical pixels on Windows, logical ones under GTK).
struct ScreenRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

struct WindowFit {
    ScreenRect frame;  // where the window goes (its restored place when maximized)
    bool maximized = false;
};

// `placed` is where the system would put the window, at the size it asks for; `least_width` and
// `least_height` its minimum. Sizes are of the same kind throughout (frame included or not).
WindowFit fit_window(const ScreenRect& work, const ScreenRect& placed, int least_width,
                     int least_height);

}  // namespace zorvex::shell
