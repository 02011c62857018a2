#pragma once
// What the shell needs from whatever hosts its page: a windowing back end (GTK on Linux, Win32 and
// WebView2 on Windows) or the browser panel implements these few operations. All of them are
// called on the UI thread, and each ignores its own failure, as the handlers that call them do.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zorvex/platform/result.hpp"

namespace zorvex::shell {

// Runs a task on the UI thread: at once when called there, otherwise queued. Any thread may call.
using PostToUi = std::function<void(std::function<void()> task)>;

class MainWindow {
  public:
    virtual ~MainWindow() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void focus() = 0;
    virtual void set_size(int width, int height) = 0;
};

// The main view's packaged page, seen from the bridge.
class PageChannel {
  public:
    virtual ~PageChannel() = default;
    // True while the main view shows a document of the packaged origin.
    virtual bool showing_packaged_page() const = 0;
    // Hands an event to the page's bridge, which passes it to the page's listeners.
    virtual void deliver_event(std::string_view event, std::string_view payload) = 0;
};

// What a folder picker gives back: the folder chosen, nothing when the user cancelled, or an error
// when there is no picker here.
using FolderPicked = std::function<void(Result<std::optional<std::string>>)>;

class DesktopServices {
  public:
    virtual ~DesktopServices() = default;
    virtual void open_url(std::string_view url) = 0;  // in the user's default browser
    virtual void exit(int code) = 0;                  // ends the event loop; the run returns code
    // The system's folder picker, opened at `start` when that is a folder. `done` is called
    // exactly once, on the UI thread, possibly before this returns. Without a picker (the default)
    // the page's text field is the way to name a folder.
    virtual void pick_folder(std::string_view start, FolderPicked done) {
        (void)start;
        done(Error{"no folder picker here"});
    }
};

}  // namespace zorvex::shell
