// Drives the running program's tray window the way the notification area and its menu do: it
// posts the icon's mouse notifications and the menu's commands. Steps run in order; the exit
// status is 0 when every step succeeded, 1 at the first that failed (named on stderr).
//
//   wait-window SECONDS   until a tray window exists
//   wait-gone SECONDS     until no tray window exists
//   mouse EVENT           left-down, left-up, left-double, right-down, right-up, middle-up, move
//   command N             the menu's item N (0 = the top one)
//   wait-menu SECONDS     until the tray's popup menu is open, then close it
//   taskbar-created       what Explorer broadcasts after a restart
//   balloon-click         a click on the icon's notification balloon
//   close                 WM_CLOSE, as an uninstaller sends it

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr wchar_t kTrayWindowClass[] = L"ZorvexClientTray";
constexpr UINT kTrayNotifyMessage = WM_APP + 2;
constexpr UINT kFirstMenuCommand = 1000;
constexpr WPARAM kIconId = 1;
// NIN_BALLOONUSERCLICK, as the icon's first version of its notifications delivers it.
constexpr LPARAM kBalloonUserClick = WM_USER + 5;

template <typename Probe>
bool wait_for(const char* seconds, Probe probe) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(seconds) * 1000);
    for (;;) {
        if (probe()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

HWND tray() {
    return ::FindWindowW(kTrayWindowClass, nullptr);
}

bool post(UINT message, WPARAM wparam, LPARAM lparam) {
    HWND window = tray();
    return window != nullptr && ::PostMessageW(window, message, wparam, lparam) != FALSE;
}

bool mouse(const std::string& event) {
    struct Named {
        const char* name;
        UINT message;
    };
    constexpr Named kEvents[] = {{"left-down", WM_LBUTTONDOWN},
                                 {"left-up", WM_LBUTTONUP},
                                 {"left-double", WM_LBUTTONDBLCLK},
                                 {"right-down", WM_RBUTTONDOWN},
                                 {"right-up", WM_RBUTTONUP},
                                 {"middle-up", WM_MBUTTONUP},
                                 {"move", WM_MOUSEMOVE}};
    for (const Named& named : kEvents) {
        if (event == named.name) return post(kTrayNotifyMessage, kIconId, named.message);
    }
    return false;
}

// The popup menu is a window of the system's menu class owned by the tray's thread.
HWND open_menu() {
    HWND window = tray();
    if (window == nullptr) return nullptr;
    const DWORD thread = ::GetWindowThreadProcessId(window, nullptr);
    HWND menu = nullptr;
    while ((menu = ::FindWindowExW(nullptr, menu, L"#32768", nullptr)) != nullptr) {
        if (::IsWindowVisible(menu) && ::GetWindowThreadProcessId(menu, nullptr) == thread) {
            return menu;
        }
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        const char* arg = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = false;
        if (step == "wait-window" && arg != nullptr) {
            ok = wait_for(arg, [] { return tray() != nullptr; });
            ++i;
        } else if (step == "wait-gone" && arg != nullptr) {
            ok = wait_for(arg, [] { return tray() == nullptr; });
            ++i;
        } else if (step == "mouse" && arg != nullptr) {
            ok = mouse(arg);
            ++i;
        } else if (step == "command" && arg != nullptr) {
            ok = post(WM_COMMAND, kFirstMenuCommand + std::atoi(arg), 0);
            ++i;
        } else if (step == "wait-menu" && arg != nullptr) {
            ok = wait_for(arg, [] { return open_menu() != nullptr; });
            // Closing it the way a click elsewhere does.
            if (ok) ok = post(WM_CANCELMODE, 0, 0);
            ++i;
        } else if (step == "taskbar-created") {
            ok = post(::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
        } else if (step == "balloon-click") {
            ok = post(kTrayNotifyMessage, kIconId, kBalloonUserClick);
        } else if (step == "close") {
            ok = post(WM_CLOSE, 0, 0);
        }
        if (!ok) {
            std::fprintf(stderr, "tray_poker: step %s failed\n", step.c_str());
            return 1;
        }
    }
    return 0;
}
