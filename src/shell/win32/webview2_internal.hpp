#pragma once
// What the two source files of the WebView2 window share: the SDK's handlers as small COM
// objects, the runtime's strings, and the view's objects. Private to the window.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "webview2_page_view.hpp"
#include "zorvex/platform/wide_text.hpp"

namespace zorvex::shell::win32 {

using Microsoft::WRL::ComPtr;

// A completion or event handler of the SDK as a small COM object around a std::function. The
// web view holds the references; a ComPtr holds ours.
template <typename Interface, typename... Args>
class Handler final : public Interface {
  public:
    using Function = std::function<HRESULT(Args...)>;
    static ComPtr<Interface> make(const IID& iid, Function function) {
        ComPtr<Interface> handler;
        handler.Attach(new Handler(iid, std::move(function)));
        return handler;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        try {
            return function_(args...);
        } catch (...) {
            return E_UNEXPECTED;  // nothing may unwind into the web view
        }
    }

  private:
    Handler(const IID& iid, Function function) : iid_(iid), function_(std::move(function)) {}
    const IID& iid_;
    Function function_;
    ULONG references_ = 1;
};

// A string the web view allocated for us.
struct CoTaskFree {
    void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};
using CoText = std::unique_ptr<wchar_t, CoTaskFree>;

inline std::string take_text(wchar_t* raw) {
    const CoText text(raw);
    return text ? platform::utf8_from_wide(text.get()) : std::string();
}

// "what failed (0x80070002)" for a failed call, success otherwise.
inline Status checked(HRESULT result, const char* what) {
    if (SUCCEEDED(result)) return success();
    return Error{std::string(what) + " failed (" + hresult_text(result) + ")"};
}

// A newer interface of a runtime object, or null where the runtime predates it.
template <typename Interface, typename From>
ComPtr<Interface> newer(const ComPtr<From>& object, const IID& iid) {
    ComPtr<Interface> found;
    if (object) object->QueryInterface(iid, reinterpret_cast<void**>(found.GetAddressOf()));
    return found;
}

inline bool is_web_address(std::string_view uri) {
    return uri.starts_with("https://") || uri.starts_with("http://");
}

// A handler that reaches the window only while it exists: the runtime may answer after the
// window is gone (its completions come through the message loop), and then nothing happens.
template <typename Interface, typename... Args, typename Function>
ComPtr<Interface> guarded(const IID& iid, std::weak_ptr<void> life, Function function) {
    return Handler<Interface, Args...>::make(
        iid, [life = std::move(life), function = std::move(function)](Args... args) -> HRESULT {
            if (life.expired()) return S_OK;
            return function(args...);
        });
}

class WebView2PageView::Parts {
  public:
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> view;
};

}  // namespace zorvex::shell::win32
