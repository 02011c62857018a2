// tray_window_standin.exe [--ignore-close]: stands in for the desktop program where the installer
// looks for it: a hidden top-level window of class "ZorvexClientTray" that quits with status 0 on
// WM_CLOSE, as the program's tray window does. With --ignore-close it stays, like a copy that
// hangs.
//
// Prints "ready" once the window exists, "closing" or "close ignored" on each WM_CLOSE.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

bool ignore_close = false;

void say(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CLOSE:
            if (ignore_close) {
                say("close ignored");
                return 0;
            }
            say("closing");
            ::DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
        default:
            return ::DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace

int main(int argc, char** argv) {
    ignore_close = argc == 2 && std::strcmp(argv[1], "--ignore-close") == 0;
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = L"ZorvexClientTray";
    if (::RegisterClassW(&window_class) == 0) return 1;
    // Top level and never shown: a message-only window would be invisible to FindWindow.
    const HWND window = ::CreateWindowExW(0, L"ZorvexClientTray", L"Zorvex Client", WS_OVERLAPPED,
                                          0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) return 1;
    say("ready");
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}
