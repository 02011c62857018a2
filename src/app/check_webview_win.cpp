// The window runs on the system's WebView2 runtime, which Windows 11 carries and Windows 10 may
// lack. The loader beside the program says which runtime it would use, without starting it.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "check_webview.hpp"
#include "zorvex/platform/system.hpp"
#include "zorvex/platform/text_file.hpp"
#include "zorvex/platform/wide_text.hpp"

namespace zorvex::cli {

namespace {

using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);

std::string hresult_text(HRESULT code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(code));
    return text;
}

struct CoTaskFree {
    void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};

constexpr char kWhere[] =
    " — the panel opens in the browser instead; the WebView2 Runtime comes from "
    "https://developer.microsoft.com/microsoft-edge/webview2/";

std::string runtime_line() {
    const auto exe = platform::executable_path();
    if (!exe) return "⚠ window: the program's own folder is unknown" + std::string(kWhere);
    const std::filesystem::path loader_path = exe->parent_path() / "WebView2Loader.dll";
    // By full path, as the window loads it: never a copy from the current folder or PATH.
    HMODULE loader =
        ::LoadLibraryExW(loader_path.c_str(), nullptr,
                         LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (loader == nullptr) {
        return "⚠ window: WebView2Loader.dll could not be loaded from " +
               platform::path_text(exe->parent_path()) + " (" +
               hresult_text(HRESULT_FROM_WIN32(::GetLastError())) +
               ") — the panel opens in the browser instead; install the program again";
    }
    const auto get = reinterpret_cast<GetVersion>(reinterpret_cast<void*>(
        ::GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
    LPWSTR raw = nullptr;
    const HRESULT found = get != nullptr ? get(nullptr, &raw) : E_NOINTERFACE;
    const std::unique_ptr<wchar_t, CoTaskFree> version(raw);
    ::FreeLibrary(loader);
    if (FAILED(found) || !version || *version == L'\0') {
        return "⚠ window: no WebView2 Runtime found (" +
               hresult_text(FAILED(found) ? found : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) +
               ")" + kWhere;
    }
    std::wstring text(version.get());
    if (text.size() > 64) text.resize(64);  // a version, not a story
    return "✅ window: WebView2 Runtime " + platform::utf8_from_wide(text);
}

}  // namespace

void check_web_view_runtime() {
    (void)platform::write_stdout(platform::escape_controls(runtime_line()) + "\n");
}

}  // namespace zorvex::cli
