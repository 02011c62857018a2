#include "single_instance.hpp"

#include <string>
#include <thread>

#include "tray_window.hpp"
#include "zorvex/platform/wide_text.hpp"

namespace zorvex::shell::win32 {

std::unique_ptr<SingleInstance> SingleInstance::claim(std::string_view identifier) {
    // "Local\": one copy per logon session, as each session has its own tray.
    const std::wstring name = L"Local\\" + platform::wide_from_utf8(identifier);
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
    // A copy started with other rights holds it: that is a running copy too.
    if (mutex == nullptr && ::GetLastError() == ERROR_ACCESS_DENIED) return nullptr;
    if (mutex == nullptr) {
        // A name taken by some other kind of object: nobody to hand over to either, so run.
        return std::unique_ptr<SingleInstance>(new SingleInstance(nullptr));
    }
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return nullptr;
    }
    return std::unique_ptr<SingleInstance>(new SingleInstance(mutex));
}

SingleInstance::~SingleInstance() {
    if (mutex_ != nullptr) ::CloseHandle(mutex_);
}

namespace {

// The join file goes first, by WM_COPYDATA (sent, so its data is copied before this returns);
// the show request then brings the panel with the form up.
bool hand_join_file(HWND window, const std::filesystem::path& file) {
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(file, ec);
    const std::wstring& text = ec ? file.native() : full.native();
    if (text.empty() || text.size() > kMaxHandedPath) return false;
    COPYDATASTRUCT data{};
    data.dwData = kJoinFileCopyData;
    data.cbData = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    data.lpData = const_cast<wchar_t*>(text.data());
    DWORD_PTR answer = 0;
    return ::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                 SMTO_ABORTIFHUNG | SMTO_BLOCK, 5000, &answer) != 0 &&
           answer == TRUE;
}

}  // namespace

bool hand_over_to_running_copy(const AppConfig& config, std::chrono::milliseconds patience,
                               const std::optional<std::filesystem::path>& join_file) {
    const UINT show = show_request_message(config);
    if (show == 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (HWND window = ::FindWindowW(kTrayWindowClass, nullptr); window != nullptr) {
            DWORD process = 0;
            ::GetWindowThreadProcessId(window, &process);
            // The running copy opens the browser: let it take the foreground.
            ::AllowSetForegroundWindow(process);
            if (join_file && !hand_join_file(window, *join_file)) {
                // Not taken (still starting, or hung): try again until the patience is spent.
            } else if (::PostMessageW(window, show, 0, 0) != FALSE) {
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace zorvex::shell::win32
