// The browser panel without a tray, for the page tests: the real configuration, watcher commands,
// shell core and panel server, with a plain task queue as the UI thread. Prints {"url": …} as its
// first line (a test program may show the secret), then one line per address it is asked to open.
// Reads commands from stdin, one per line:
//   tray ID          the tray menu item ID was picked
//   emit EVENT TEXT  the back end emits EVENT with the payload TEXT
// It ends at the end of stdin.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "zorvex/backend/appwrite.hpp"
#include "zorvex/control/commands.hpp"
#include "zorvex/shell/app_config.hpp"
#include "zorvex/shell/large_stack.hpp"
#include "zorvex/shell/panel_server.hpp"
#include "zorvex/shell/shell_core.hpp"
#include "zorvex/shell/tray_menu.hpp"

namespace {

using namespace zorvex;

class UiQueue {
  public:
    UiQueue() : thread_([this] { run(); }) {}
    ~UiQueue() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
    }
    // Runs `task` on the queue's thread and waits for it.
    void run_here(const std::function<void()>& task) {
        std::promise<void> done;
        post([&] {
            task();
            done.set_value();
        });
        done.get_future().wait();
    }

  private:
    void run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return done_ || !tasks_.empty(); });
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool done_ = false;
    std::thread thread_;
};

struct PrintingServices : shell::DesktopServices {
    void open_url(std::string_view url) override {
        std::cout << nlohmann::json{{"open", std::string(url)}}.dump() << std::endl;
    }
    void exit(int code) override {
        std::cout << nlohmann::json{{"exit", code}}.dump() << std::endl;
    }
};

}  // namespace

// panel_host [TOKEN_LIFE_MS]: a shorter life lets a test see an unused address expire.
int main(int argc, char** argv) {
    const backend::TransportScope transport;
    std::optional<Result<shell::AppConfig>> built;
    if (!shell::run_with_stack(
            shell::kStartupStackBytes,
            [&] { built.emplace(shell::build_app_config(shell::build_settings())); }) ||
        !built->ok()) {
        std::cerr << "panel_host: cannot build the configuration\n";
        return 1;
    }
    const shell::AppConfig config = std::move(*built).value();

    UiQueue ui;
    const shell::PostToUi post = [&ui](std::function<void()> task) { ui.post(std::move(task)); };
    auto state = std::make_shared<control::RuntimeState>();
    auto sink = std::make_shared<shell::UiEventSink>(post);
    auto commands = std::make_shared<control::WatcherCommands>(state, sink);
    shell::ShellCore core(config, commands, post);
    const auto token_life =
        argc > 1 ? std::chrono::milliseconds(std::atoll(argv[1])) : shell::kPanelTokenLife;
    auto server = shell::PanelServer::start(config, core, post, token_life);
    if (!server) {
        std::cerr << "panel_host: " << server.error() << "\n";
        return 1;
    }
    PrintingServices services;
    shell::BrowserPanelWindow window(*server.value(), services);
    ui.run_here([&] {
        core.attach(&window, server.value().get(), &services);
        sink->bind([&core](std::string event, std::string payload) { core.emit(event, payload); });
    });
    std::cout << nlohmann::json{{"url", server.value()->url()}}.dump() << std::endl;

    for (std::string line; std::getline(std::cin, line);) {
        if (line.starts_with("tray ")) {
            const std::string id = line.substr(5);
            ui.run_here([&] {
                if (const auto action = shell::tray_action_named(id)) {
                    shell::on_tray_menu(*action, core, config.website_url);
                }
            });
        } else if (line.starts_with("emit ")) {
            const auto space = line.find(' ', 5);
            if (space == std::string::npos) continue;
            sink->emit(line.substr(5, space - 5), line.substr(space + 1));
        }
    }
    commands->shutdown();
    ui.run_here([&] { core.attach(nullptr, nullptr, nullptr); });
    server.value().reset();
    return 0;
}
