#pragma once
// What a windowing back end does for the desktop program, and nothing more: post to the UI
// thread, one copy per session, the tray, the page in a web view, the loop, opening an address
// and ending the loop. The start-up and the teardown that use these live once, in run_shell, so
// every back end starts and ends in the same order.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "zorvex/platform/result.hpp"
#include "zorvex/shell/app.hpp"
#include "zorvex/shell/app_config.hpp"
#include "zorvex/shell/notifier.hpp"
#include "zorvex/shell/page_host.hpp"
#include "zorvex/shell/shell_core.hpp"
#include "zorvex/shell/tray_menu.hpp"

namespace zorvex::shell {

// The window "main" with its web view: the page's carrier when the back end has a web view.
class PageView : public MainWindow, public PageChannel {};

// Called on the UI thread when a web view that was opened cannot carry the page after all (its
// runtime refused it after the fact); the program then serves the page to the browser.
using PageViewFailed = std::function<void(std::string why)>;

class DesktopBackend : public DesktopServices {
  public:
    // The shell's PostToUi: any thread may call it.
    virtual PostToUi poster() = 0;

    // Before the program's parts exist: one copy per session. False when another copy runs and
    // has been asked to show its window (this start then ends with 0); fails when it does not
    // answer. A back end whose loop hands a second start over by itself answers true.
    virtual Result<bool> claim_session(const AppConfig& config) = 0;

    // What the loop and post_to_ui need before it runs. Fails with a sentence.
    virtual Status prepare(const AppConfig& config, const ShellOptions& options) = 0;

    // Runs the loop on the calling thread. `activated` runs on the UI thread once the loop is
    // ready, and again whenever a second start of the program hands over through the loop. Returns
    // the code exit() asked for, or fails when the loop ended for another reason.
    virtual Result<int> run_loop(std::function<void()> activated) = 0;

    // UI thread. The window "main" with the page in a web view, or an error when the back end
    // has none here (the page then goes to the browser). `failed` may be called later, at most
    // once, when the web view gives up after this returned.
    virtual Result<std::unique_ptr<PageView>> open_page_view(const AppConfig& config,
                                                             ShellCore& core,
                                                             const ShellOptions& options,
                                                             PageViewFailed failed) = 0;

    // UI thread. The tray icon with its menu, kept by the back end until release(). `actions`
    // outlives it.
    virtual Status create_tray(const AppConfig& config, TrayActions& actions) = 0;

    // UI thread, once the tray exists. A system notification; a click on it shows the panel as
    // the tray's "Afficher" does. Where no notification service answers, nothing shows and
    // nothing fails.
    virtual void notify(const Notification& notification) = 0;

    // UI thread. The tray icon's tooltip (the title where the tray has no tooltip); kept for a
    // tray made later.
    virtual void set_tray_tooltip(const std::string& text) = 0;

    // After the loop: the tray and whatever prepare() made go; posted tasks are dropped from now.
    virtual void release() = 0;

    // Set by run_shell before run_loop: where an organiser's join file goes, on the UI thread,
    // once the loop has called `activated`. A back end hands over the file of its own start
    // (ShellOptions::join_file) and those a later start hands over through it.
    void on_join_file(std::function<void(const std::filesystem::path&)> handler) {
        join_handler_ = std::move(handler);
    }

  protected:
    void hand_join_file(const std::filesystem::path& file) {
        if (join_handler_) join_handler_(file);
    }

  private:
    std::function<void(const std::filesystem::path&)> join_handler_;
};

// The desktop program over a back end: the state and the commands, the configuration built on
// the start-up stack, one copy per session, the page carried in the back end's web view (or in
// the user's browser when options.browser asks for it or no web view is to be had), the setup
// step (tray, "app-ready"), the loop, and the teardown with the watcher ended first. Returns the
// process's exit code; a fatal error is reported through `fatal` first.
using FatalReport = std::function<void(const std::string& text)>;
int run_shell(DesktopBackend& backend, const ShellOptions& options, const FatalReport& fatal);

}  // namespace zorvex::shell
