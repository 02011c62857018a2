#pragma once
// The DPI of a window and sizes scaled for it. The program is per-monitor aware (its manifest), so
// each window is told its own monitor's DPI and draws at it. The per-DPI calls came with Windows 10
// 1607; where they are missing the system DPI and the unscaled calls stand in. UI thread.

#include <windows.h>

namespace zorvex::shell::win32 {

inline constexpr UINT kBaseDpi = 96;

namespace dpi_detail {

template <typename Function>
Function user32_entry(const char* name) {
    HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(user32, name)));
}

inline UINT system_dpi() {
    HDC screen = ::GetDC(nullptr);
    const int dpi = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSX) : 0;
    if (screen != nullptr) ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : kBaseDpi;
}

}  // namespace dpi_detail

// The DPI the window is drawn at: its monitor's.
inline UINT window_dpi(HWND window) {
    using Function = UINT(WINAPI*)(HWND);
    static const Function get = dpi_detail::user32_entry<Function>("GetDpiForWindow");
    const UINT dpi = get != nullptr && window != nullptr ? get(window) : 0;
    return dpi != 0 ? dpi : dpi_detail::system_dpi();
}

// A size of logical pixels (96 a inch) in pixels at `dpi`.
inline int scaled(int logical, UINT dpi) {
    return ::MulDiv(logical, static_cast<int>(dpi), static_cast<int>(kBaseDpi));
}

// The outer size of a window whose inside is `inner_width` × `inner_height` logical pixels, with
// the frame of `style` as drawn at `dpi`.
inline SIZE outer_size_for_dpi(int inner_width, int inner_height, DWORD style, DWORD ex_style,
                               UINT dpi) {
    using Function = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const Function adjust = dpi_detail::user32_entry<Function>("AdjustWindowRectExForDpi");
    RECT rect{0, 0, scaled(inner_width, dpi), scaled(inner_height, dpi)};
    if (adjust == nullptr || adjust(&rect, style, FALSE, ex_style, dpi) == FALSE) {
        ::AdjustWindowRectEx(&rect, style, FALSE, ex_style);
    }
    return {rect.right - rect.left, rect.bottom - rect.top};
}

// A system metric (an icon's size) as it is at `dpi`.
inline int metric_for_dpi(int index, UINT dpi) {
    using Function = int(WINAPI*)(int, UINT);
    static const Function get = dpi_detail::user32_entry<Function>("GetSystemMetricsForDpi");
    const int value = get != nullptr ? get(index, dpi) : 0;
    return value > 0 ? value : ::GetSystemMetrics(index);
}

}  // namespace zorvex::shell::win32
