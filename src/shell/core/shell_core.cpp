#include "zorvex/shell/shell_core.hpp"

#include <array>

#include "zorvex/platform/text_file.hpp"

namespace zorvex::shell {

UiEventSink::UiEventSink(PostToUi post) : post_(std::move(post)) {}

void UiEventSink::bind(Deliver deliver, DeliverWatcherEvent watcher_event) {
    deliver_ = std::move(deliver);
    deliver_watcher_event_ = std::move(watcher_event);
}

void UiEventSink::emit(std::string_view name, std::string_view payload) noexcept {
    try {
        post_([deliver = deliver_, event = std::string(name), text = std::string(payload)] {
            if (deliver) deliver(event, text);
        });
    } catch (...) {
        // An event that cannot be queued is dropped; emitters never hear of it.
    }
}

void UiEventSink::emit_watcher_event(const watcher::WatcherEvent& event) noexcept {
    try {
        // What the page shows is escaped like every text that leaves the program.
        post_([deliver = deliver_, typed = deliver_watcher_event_, event,
               text = platform::escape_controls(watcher::page_text(event))] {
            if (deliver) deliver(std::string(watcher::kWatcherEvent), text);
            if (typed) typed(event);
        });
    } catch (...) {
        // As above: dropped.
    }
}

namespace {

constexpr std::array kWatcherCommands = {"start_watcher", "stop_watcher", "watcher_status",
                                         "get_sent_count"};

const nlohmann::json* member(const nlohmann::json& args, const char* key) {
    if (!args.is_object()) return nullptr;
    const auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

std::string json_text(const nlohmann::json& value) { return value.dump(); }

}  // namespace

ShellCore::ShellCore(const AppConfig& config, std::shared_ptr<control::WatcherCommands> commands,
                     PostToUi post)
    : config_(config),
      commands_(std::move(commands)),
      post_(std::move(post)),
      dispatcher_(config.capability, config.window.label) {
    add_functions();
}

void ShellCore::attach(MainWindow* window, PageChannel* page, DesktopServices* services) {
    window_ = window;
    page_ = page;
    services_ = services;
}

void ShellCore::add_functions() {
    for (const char* name : kWatcherCommands) {
        dispatcher_.add(name, [this, name](const nlohmann::json&, CallReply reply) {
            // start_watcher answers from a worker thread; the page is only touched on the UI
            // thread, so every answer goes through post_.
            auto on_ui = [post = post_, reply](Result<std::string> result) {
                post([reply, result = std::move(result)] {
                    reply(result ? CallOutcome::value(result.value())
                                 : CallOutcome::failure(result.error()));
                });
            };
            if (!commands_ || !commands_->dispatch(name, on_ui)) {
                reply(CallOutcome::failure("Command " + std::string(name) + " not found"));
            }
        });
    }

    dispatcher_.add(std::string(kEventListen), [this](const nlohmann::json& args, CallReply reply) {
        const auto* event = member(args, "event");
        if (event == nullptr || !event->is_string()) {
            reply(CallOutcome::failure("event_listen needs an event name"));
            return;
        }
        reply(CallOutcome::value(json_text(listeners_.add(event->get<std::string>()))));
    });
    dispatcher_.add(std::string(kEventUnlisten), [this](const nlohmann::json& args, CallReply reply) {
        const auto* id = member(args, "id");
        if (id == nullptr || !id->is_number_unsigned()) {
            reply(CallOutcome::failure("event_unlisten needs a subscription id"));
            return;
        }
        listeners_.remove(id->get<std::uint64_t>());
        reply(CallOutcome::value("null"));
    });
    dispatcher_.add(std::string(kEventEmit), [this](const nlohmann::json& args, CallReply reply) {
        const auto* event = member(args, "event");
        const auto* payload = member(args, "payload");
        if (event == nullptr || !event->is_string() || payload == nullptr || !payload->is_string()) {
            reply(CallOutcome::failure("event_emit needs an event name and a text payload"));
            return;
        }
        emit(event->get<std::string>(), payload->get<std::string>());
        reply(CallOutcome::value("null"));
    });

    auto window_function = [this](void (MainWindow::*op)()) {
        return [this, op](const nlohmann::json&, CallReply reply) {
            if (window_ != nullptr) (window_->*op)();
            reply(CallOutcome::value("null"));
        };
    };
    dispatcher_.add(std::string(kWindowShow), window_function(&MainWindow::show));
    dispatcher_.add(std::string(kWindowHide), window_function(&MainWindow::hide));
    dispatcher_.add(std::string(kWindowSetSize), [this](const nlohmann::json& args, CallReply reply) {
        const auto* width = member(args, "width");
        const auto* height = member(args, "height");
        if (width == nullptr || height == nullptr || !width->is_number_integer() ||
            !height->is_number_integer()) {
            reply(CallOutcome::failure("window_set_size needs a width and a height"));
            return;
        }
        if (window_ != nullptr) window_->set_size(width->get<int>(), height->get<int>());
        reply(CallOutcome::value("null"));
    });
    dispatcher_.add(std::string(kAppName), [this](const nlohmann::json&, CallReply reply) {
        reply(CallOutcome::value(json_text(config_.product_name)));
    });
    dispatcher_.add(std::string(kAppVersion), [this](const nlohmann::json&, CallReply reply) {
        reply(CallOutcome::value(json_text(config_.version)));
    });
}

void ShellCore::handle_message(std::string_view message, std::function<void(std::string)> reply) {
    auto answer = [reply = std::move(reply)](CallOutcome outcome) { reply(outcome.envelope()); };
    const auto doc = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
    const auto* command = doc.is_discarded() ? nullptr : member(doc, "command");
    if (command == nullptr || !command->is_string()) {
        answer(CallOutcome::failure("malformed bridge message"));
        return;
    }
    const auto& name = command->get_ref<const std::string&>();
    // The relay only runs in packaged documents; this is the second lock on the same door.
    if (page_ != nullptr && !page_->showing_packaged_page()) {
        answer(CallOutcome::refused(name));
        return;
    }
    const auto* args = member(doc, "args");
    dispatcher_.call(name, args != nullptr ? *args : nlohmann::json(), std::move(answer));
}

void ShellCore::emit(std::string_view event, std::string_view payload) {
    if (page_ == nullptr || !listeners_.any_for(event) || !page_->showing_packaged_page()) return;
    page_->deliver_event(event, payload);
}

void ShellCore::page_replaced() { listeners_.clear(); }

void ShellCore::show_main_window() {
    if (window_ == nullptr) return;
    window_->show();
    window_->focus();
}

void ShellCore::open_url(std::string_view url) {
    if (services_ != nullptr) services_->open_url(url);
}

void ShellCore::exit(int code) {
    if (services_ != nullptr) services_->exit(code);
}

}  // namespace zorvex::shell
