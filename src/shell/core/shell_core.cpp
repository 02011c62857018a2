/*
 * Answers the calls that a page sends over the bridge and carries events back to it.
 * handle_message parses the text, call checks the result, and the dispatcher gets the command with
 * its arguments and a CallReply. The run_ handlers answer through that reply; those that use
 * commands_ send their results through on_ui, so these are posted rather than given on the spot.
 * Events go the other way: UiEventSink posts them from the emitter's thread, and ShellCore::emit
 * passes them on only while the page has a listener for them. Window, page and services come from
 * attach.
 */
#include "zorvex/shell/shell_core.hpp"

#include <array>

#include "zorvex/platform/text_file.hpp"

namespace zorvex::shell {

UiEventSink::UiEventSink(PostToUi post) : post_(std::move(post)) {}

// Plain assignments with no lock, so this has to happen before another thread can emit.
void UiEventSink::bind(Deliver deliver, DeliverWatcherEvent watcher_event) {
    deliver_ = std::move(deliver);
    deliver_watcher_event_ = std::move(watcher_event);
}

void UiEventSink::emit(std::string_view name, std::string_view payload) noexcept {
    try {
        // The task owns copies of everything it uses, because the views may point at text that is
        // gone when it runs. The delivery function is copied now too: an event emitted before bind
        // carries an empty one and does nothing, even if bind comes before the task runs.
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
            // One event, two forms: the page gets the escaped text under a fixed name, then the
            // typed handler gets the event itself, without escaping. Either may be unbound without
            // stopping the other.
            if (deliver) deliver(std::string(watcher::kWatcherEvent), text);
            if (typed) typed(event);
        });
    } catch (...) {
        // As above: dropped.
    }
}

namespace {

// Null stands for both "not an object" and "no such key", so callers need one test before they
// check the type. The pointer leads into args and is good only while args lives unchanged.
const nlohmann::json* member(const nlohmann::json& args, const char* key) {
    if (!args.is_object()) return nullptr;
    const auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

}  // namespace

// Every function the page may call, once, in the order of Command. "granted" is what
// capabilities/main.json lets the main window call; the shell's own functions exist whatever it
// grants.
std::span<const ShellCore::CommandRow> ShellCore::command_table() {
    static constexpr std::array<CommandRow, 20> table = {{
        {Command::start_watcher, "start_watcher", true, &ShellCore::run_start_watcher},
        {Command::stop_watcher, "stop_watcher", true, &ShellCore::run_stop_watcher},
        {Command::watcher_status, "watcher_status", true, &ShellCore::run_watcher_status},
        {Command::get_sent_count, "get_sent_count", true, &ShellCore::run_get_sent_count},
        {Command::settings_form, "settings_form", true, &ShellCore::run_settings_form},
        {Command::check_settings, "check_settings", true, &ShellCore::run_check_settings},
        {Command::save_settings, "save_settings", true, &ShellCore::run_save_settings},
        {Command::pick_folder, "pick_folder", true, &ShellCore::run_pick_folder},
        {Command::open_join_file, "open_join_file", true, &ShellCore::run_open_join_file},
        {Command::discard_join_file, "discard_join_file", true, &ShellCore::run_discard_join_file},
        {Command::retry_now, "retry_now", true, &ShellCore::run_retry_now},
        {Command::race_history, "race_history", true, &ShellCore::run_race_history},
        {Command::event_listen, "event_listen", true, &ShellCore::run_event_listen},
        {Command::event_unlisten, "event_unlisten", true, &ShellCore::run_event_unlisten},
        {Command::event_emit, "event_emit", false, &ShellCore::run_event_emit},
        {Command::window_show, "window_show", false, &ShellCore::run_window_show},
        {Command::window_hide, "window_hide", false, &ShellCore::run_window_hide},
        {Command::window_set_size, "window_set_size", false, &ShellCore::run_window_set_size},
        {Command::app_name, "app_name", false, &ShellCore::run_app_name},
        {Command::app_version, "app_version", false, &ShellCore::run_app_version},
    }};
    // command_name uses a command's value as its row index, so a row out of place would give a
    // command another's name. With the first two rows swapped, row 0 would hold value 1 and the
    // build would stop.
    static_assert(
        [] {
            for (std::size_t i = 0; i < table.size(); ++i) {
                if (static_cast<std::size_t>(table[i].command) != i) return false;
            }
            return true;
        }(),
        "the rows follow Command's order");
    return table;
}

std::string_view command_name(Command command) {
    return ShellCore::command_table()[static_cast<std::size_t>(command)].name;
}

ShellCore::ShellCore(const AppConfig& config, std::shared_ptr<control::WatcherCommands> commands,
                     PostToUi post)
    : config_(config),
      commands_(std::move(commands)),
      post_(std::move(post)),
      dispatcher_(config.capability, config.window.label, *this),
      form_(make_settings_form_state()) {}

// Plain pointers, not owned: each object must stay alive until another attach replaces it. Null is
// allowed, and the uses below test for it.
void ShellCore::attach(MainWindow* window, PageChannel* page, DesktopServices* services) {
    window_ = window;
    page_ = page;
    services_ = services;
}

// Wraps a reply so that its outcome is posted through post_. The wrapper holds its own copies of
// post_ and the reply and not this object, so it can be kept and called later.
CallReply ShellCore::on_ui(CallReply reply) const {
    return [post = post_, reply = std::move(reply)](CallOutcome outcome) {
        post([reply, outcome = std::move(outcome)] { reply(outcome); });
    };
}

// On false the reply has already been given, so the caller must return without answering again.
// The reply is taken by reference so that the caller can still move it on when this returns true.
bool ShellCore::have_commands(Command command, const CallReply& reply) const {
    if (commands_) return true;
    reply(CallOutcome::failure("Command " + std::string(command_name(command)) + " not found"));
    return false;
}

void ShellCore::run_start_watcher(const nlohmann::json&, CallReply reply) {
    if (!have_commands(Command::start_watcher, reply)) return;
    // Whatever thread the callback comes on, on_ui takes the answer back to where post_ runs its
    // tasks. Success is a JSON null, failure the status's own error text.
    commands_->start_watcher([answer = on_ui(std::move(reply))](Status status) {
        answer(status ? CallOutcome::value(nullptr) : CallOutcome::failure(status.error()));
    });
}

void ShellCore::run_stop_watcher(const nlohmann::json&, CallReply reply) {
    if (!have_commands(Command::stop_watcher, reply)) return;
    commands_->stop_watcher();
    on_ui(std::move(reply))(CallOutcome::value(nullptr));
}

void ShellCore::run_watcher_status(const nlohmann::json&, CallReply reply) {
    if (!have_commands(Command::watcher_status, reply)) return;
    on_ui(std::move(reply))(CallOutcome::value(commands_->watcher_status()));
}

void ShellCore::run_get_sent_count(const nlohmann::json&, CallReply reply) {
    if (!have_commands(Command::get_sent_count, reply)) return;
    on_ui(std::move(reply))(CallOutcome::value(commands_->get_sent_count()));
}

void ShellCore::run_retry_now(const nlohmann::json&, CallReply reply) {
    if (!have_commands(Command::retry_now, reply)) return;
    on_ui(std::move(reply))(CallOutcome::value(commands_->retry_now()));
}

void ShellCore::run_race_history(const nlohmann::json&, CallReply reply) {
    if (!have_commands(Command::race_history, reply)) return;
    // Started as an array, so an empty history reaches the page as [] and not as null.
    nlohmann::json races = nlohmann::json::array();
    for (const auto& fate : commands_->race_history()) races.push_back(watcher::to_json(fate));
    on_ui(std::move(reply))(CallOutcome::value(std::move(races)));
}

void ShellCore::run_event_listen(const nlohmann::json& args, CallReply reply) {
    const auto* event = member(args, "event");
    if (event == nullptr || !event->is_string()) {
        reply(CallOutcome::failure("event_listen needs an event name"));
        return;
    }
    auto outcome = CallOutcome::value(nullptr);
    // The new id goes out twice: in subscribed, for the code that receives the outcome, and as the
    // result, which the page must send back as "id" to unlisten.
    outcome.subscribed = listeners_.add(event->get<std::string>());
    outcome.result = *outcome.subscribed;
    reply(std::move(outcome));
}

void ShellCore::run_event_unlisten(const nlohmann::json& args, CallReply reply) {
    const auto* id = member(args, "id");
    // The JSON library reads a whole number without a sign as unsigned, so 7 passes while -1, 7.0
    // and "7" are turned down.
    if (id == nullptr || !id->is_number_unsigned()) {
        reply(CallOutcome::failure("event_unlisten needs a subscription id"));
        return;
    }
    auto outcome = CallOutcome::value(nullptr);
    outcome.unsubscribed = id->get<std::uint64_t>();
    // What remove finds is not looked at: an id without a listener gets the same answer as a live
    // one.
    listeners_.remove(*outcome.unsubscribed);
    reply(std::move(outcome));
}

void ShellCore::run_event_emit(const nlohmann::json& args, CallReply reply) {
    const auto* event = member(args, "event");
    const auto* payload = member(args, "payload");
    // The payload has to be text already; a page that wants to send an object must serialise it
    // first.
    if (event == nullptr || !event->is_string() || payload == nullptr || !payload->is_string()) {
        reply(CallOutcome::failure("event_emit needs an event name and a text payload"));
        return;
    }
    emit(event->get<std::string>(), payload->get<std::string>());
    reply(CallOutcome::value(nullptr));
}

void ShellCore::run_window_show(const nlohmann::json&, CallReply reply) {
    if (window_ != nullptr) window_->show();
    reply(CallOutcome::value(nullptr));
}

void ShellCore::run_window_hide(const nlohmann::json&, CallReply reply) {
    if (window_ != nullptr) window_->hide();
    reply(CallOutcome::value(nullptr));
}

void ShellCore::run_window_set_size(const nlohmann::json& args, CallReply reply) {
    const auto* width = member(args, "width");
    const auto* height = member(args, "height");
    // Checked before the window is looked at, so bad arguments fail even when there is no window.
    // 800 passes, 800.0 does not.
    if (width == nullptr || height == nullptr || !width->is_number_integer() ||
        !height->is_number_integer()) {
        reply(CallOutcome::failure("window_set_size needs a width and a height"));
        return;
    }
    if (window_ != nullptr) window_->set_size(width->get<int>(), height->get<int>());
    reply(CallOutcome::value(nullptr));
}

void ShellCore::run_app_name(const nlohmann::json&, CallReply reply) {
    reply(CallOutcome::value(config_.product_name));
}

void ShellCore::run_app_version(const nlohmann::json&, CallReply reply) {
    reply(CallOutcome::value(config_.version));
}

void ShellCore::handle_message(std::string_view message, CallReply reply) {
    auto read = read_call(message);
    if (!read) {
        reply(CallOutcome::failure(read.error()));
        return;
    }
    call(std::move(read).value(), std::move(reply));
}

void ShellCore::call(Call asked, CallReply reply) {
    // A message can be read without error and still name no command. This test must come first,
    // since both lines below dereference the command.
    if (!asked.command) {
        reply(CallOutcome::failure("malformed bridge message"));
        return;
    }
    // The relay only runs in packaged documents; this is the second lock on the same door.
    if (page_ != nullptr && !page_->showing_packaged_page()) {
        reply(CallOutcome::refused(*asked.command));
        return;
    }
    dispatcher_.call(*asked.command, asked.args, std::move(reply));
}

// Drops several subscriptions at once, without a reply; the ids are those that event_listen gave
// out.
void ShellCore::unlisten(std::span<const std::uint64_t> ids) {
    for (const auto id : ids) listeners_.remove(id);
}

void ShellCore::emit(std::string_view event, std::string_view payload) {
    // Nothing is kept for later: an event without a listener at this moment is lost, and a page
    // that starts listening afterwards does not get it.
    if (page_ == nullptr || !listeners_.any_for(event) || !page_->showing_packaged_page()) return;
    page_->deliver_event(event, payload);
}

void ShellCore::page_replaced() {
    // The subscriptions belonged to the document that is gone. Kept, they would make any_for
    // answer for listeners that no longer exist; the new page has to listen again.
    listeners_.clear();
}

void ShellCore::show_main_window() {
    if (window_ == nullptr) return;
    window_->show();
    window_->focus();
}

void ShellCore::ask_page(Command command) {
    // Runs nothing here: the page gets the command's name as the payload, such as "start_watcher",
    // and nothing happens unless it listens for tray actions.
    emit(kTrayAction, command_name(command));
}

void ShellCore::open_url(std::string_view url) {
    if (services_ != nullptr) services_->open_url(url);
}

void ShellCore::exit(int code) {
    if (services_ != nullptr) services_->exit(code);
}

}  // namespace zorvex::shell
