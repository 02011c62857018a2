// The Windows back end's primitives: one copy per session, the hidden tray window whose message
// loop is the UI thread, the notification-area icon, ShellExecute for addresses, PostQuitMessage
// to end. The start-up itself is the shell core's run_shell.

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "page_view.hpp"
#include "single_instance.hpp"
#include "tray_window.hpp"
#include "ui_thread.hpp"
#include "zorvex/platform/debug_log.hpp"
#include "zorvex/platform/wide_text.hpp"
#include "zorvex/shell/app.hpp"
#include "zorvex/shell/desktop_backend.hpp"

namespace zorvex::shell {

namespace {

// How long a second start waits for the running copy's tray window, which may still be starting.
constexpr std::chrono::seconds kHandOverPatience{10};

// A program without a console has nowhere to print a fatal error: it says so in a message box.
void fatal(const std::string& text) {
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (err != nullptr && err != INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return;
    }
    ::MessageBoxW(nullptr, platform::wide_from_utf8(text).c_str(),
                  platform::wide_from_utf8(kProductName).c_str(), MB_OK | MB_ICONERROR);
}

// COM on the UI thread, which ShellExecute's handlers may need.
class ComScope {
  public:
    ComScope()
        : ok_(SUCCEEDED(
              ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComScope() {
        if (ok_) ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

  private:
    bool ok_;
};

class WindowsBackend final : public DesktopBackend {
  public:
    explicit WindowsBackend(const ShellOptions& options) : join_file_(options.join_file) {}
    ~WindowsBackend() override { release(); }

    PostToUi poster() override { return win32::post_to_ui; }

    Result<bool> claim_session(const AppConfig& config) override {
        instance_ = win32::SingleInstance::claim(config.identifier);
        if (instance_) return true;
        if (win32::hand_over_to_running_copy(config, kHandOverPatience, join_file_)) return false;
        return Error{"another copy is running but does not answer"};
    }

    // The tray window carries the UI thread's tasks, so it comes before anything may post.
    Status prepare(const AppConfig& config, const ShellOptions&) override {
        // The taskbar groups the window, its pins and its notifications under this id, the one
        // the installer's shortcut carries, rather than one made up from the program's path.
        ::SetCurrentProcessExplicitAppUserModelID(
            platform::wide_from_utf8(config.identifier).c_str());
        auto tray = win32::TrayWindow::create(config, tray_router_);
        if (!tray) return Error{tray.error()};
        tray_ = std::move(tray).value();
        win32::bind_ui_thread(tray_->handle());
        return success();
    }

    Result<int> run_loop(std::function<void()> activated) override {
        activated();
        // This start's own join file, then those later starts hand over.
        if (join_file_) hand_join_file(*join_file_);
        tray_->on_join_file([this](const std::filesystem::path& file) { hand_join_file(file); });
        MSG message;
        for (;;) {
            const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
            if (got == 0) return static_cast<int>(message.wParam);
            if (got == -1) return Error{"GetMessage failed"};
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }

    Result<std::unique_ptr<PageView>> open_page_view(const AppConfig& config, ShellCore& core,
                                                     const ShellOptions& options,
                                                     PageViewFailed failed) override {
        return win32::open_page_view(config, core, options, std::move(failed));
    }

    // Before Explorer is up (a start at logon) the icon comes with its "TaskbarCreated".
    Status create_tray(const AppConfig&, TrayActions& actions) override {
        tray_router_.route_to(&actions);
        tray_->show_icon();
        return success();
    }

    void set_tray_tooltip(const std::string& text) override {
        if (tray_) tray_->set_tooltip(text);
    }

    void notify(const Notification& notification) override {
        // The notifier logged it as sent; the log says when nobody could see it.
        if (!tray_ || !tray_->notify(notification.title, notification.body)) {
            platform::debug_log("notification not shown (no tray icon in the notification area): " +
                                notification.title);
        }
    }

    void open_url(std::string_view url) override {
        // Only web addresses: ShellExecute would run a program named by anything else.
        if (!url.starts_with("http://") && !url.starts_with("https://")) return;
        const std::wstring address = platform::wide_from_utf8(url);
        ::ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }

    void exit(int code) override { ::PostQuitMessage(code); }  // the loop returns the code

    // The common item dialog, picking folders, over the program's window when it shows. Modal:
    // its own loop keeps the UI thread's tasks running while it is open. Opened from a posted
    // task, never from inside the call that asked: that call comes from a web view's event
    // handler, and a modal loop there is re-entrancy the web view does not support.
    void pick_folder(std::string_view start, FolderPicked done) override {
        if (picking_) {
            done(Error{"a folder picker is already open"});
            return;
        }
        picking_ = true;
        win32::post_to_ui([this, start = std::string(start), done = std::move(done)] {
            auto picked = pick_folder_now(start);
            picking_ = false;
            done(std::move(picked));
        });
    }

    void release() override {
        tray_router_.route_to(nullptr);
        if (!tray_) return;
        tray_->on_join_file(nullptr);
        win32::unbind_ui_thread();
        tray_.reset();
    }

  private:
    static Result<std::optional<std::string>> pick_folder_now(std::string_view start) {
        Microsoft::WRL::ComPtr<IFileOpenDialog> dialog;
        HRESULT hr = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_PPV_ARGS(&dialog));
        if (FAILED(hr)) return Error{"no common item dialog (" + hex(hr) + ")"};
        FILEOPENDIALOGOPTIONS options = 0;
        if (SUCCEEDED(dialog->GetOptions(&options))) {
            dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
        }
        dialog->SetTitle(L"Dossier des logs de Ryujinx");
        if (!start.empty()) {
            Microsoft::WRL::ComPtr<IShellItem> folder;
            const std::wstring wide = platform::wide_from_utf8(start);
            if (SUCCEEDED(
                    ::SHCreateItemFromParsingName(wide.c_str(), nullptr, IID_PPV_ARGS(&folder)))) {
                dialog->SetFolder(folder.Get());
            }
        }
        hr = dialog->Show(own_window());
        if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<std::string>();
        if (FAILED(hr)) return Error{"the folder picker failed (" + hex(hr) + ")"};
        Microsoft::WRL::ComPtr<IShellItem> chosen;
        if (FAILED(hr = dialog->GetResult(&chosen))) {
            return Error{"the folder picker gave nothing (" + hex(hr) + ")"};
        }
        PWSTR path = nullptr;
        if (FAILED(hr = chosen->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
            return Error{"the chosen folder has no path (" + hex(hr) + ")"};
        }
        std::string text = platform::utf8_from_wide(path);
        ::CoTaskMemFree(path);
        return std::optional<std::string>(std::move(text));
    }

    // The window "main" of this process, when it exists, so the dialog sits over it.
    static HWND own_window() {
        HWND window = ::FindWindowW(L"ZorvexClientMain", nullptr);
        DWORD process = 0;
        if (window != nullptr) ::GetWindowThreadProcessId(window, &process);
        return process == ::GetCurrentProcessId() ? window : nullptr;
    }

    static std::string hex(HRESULT hr) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
        return text;
    }

    std::optional<std::filesystem::path> join_file_;
    bool picking_ = false;
    std::unique_ptr<win32::SingleInstance> instance_;
    std::unique_ptr<win32::TrayWindow> tray_;
    // The tray window's handlers go to the program's tray actions once the tray is made; before
    // that only an end request (WM_CLOSE, the session ending) means anything.
    TrayRouter tray_router_{nullptr, this};
};

}  // namespace

int run_desktop(int, char**, const ShellOptions& options) {
    const ComScope com;
    WindowsBackend backend(options);
    return run_shell(backend, options, fatal);
}

}  // namespace zorvex::shell
