// The settings form's commands: what the form shows, the check, the save that restarts the
// watcher, the folder picker and the organiser's join file. Reading files, surveying log folders
// and asking the backend take time, so they run off the UI thread; the answer comes back through
// post_ like every watcher command's. The API key never travels towards the page: the form learns
// only whether one is set.

#include <array>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "zorvex/control/settings_form.hpp"
#include "zorvex/platform/system.hpp"
#include "zorvex/shell/shell_core.hpp"

namespace zorvex::shell {

namespace {

// A join file is a few short settings; a page hands the text of one it was given.
constexpr std::size_t kMaxJoinText = 64 * 1024;
// A folder the picker starts in is a path, no more.
constexpr std::size_t kMaxPathText = 4096;
// The form's work off the UI thread at once: a check waits on the network, a survey on the disk.
// A page that asks more is told to wait.
constexpr int kMaxFormJobs = 3;
// How long the end of the program waits for that work.
constexpr std::chrono::seconds kJobPatience{2};
// How long a save waits for the watcher's start to answer (the loader reads one small file).
constexpr std::chrono::seconds kStartPatience{30};

const char* const kBusy = "Réglages occupés : une vérification ou un enregistrement est en cours.";

const nlohmann::json* member(const nlohmann::json& args, const char* key) {
    if (!args.is_object()) return nullptr;
    const auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

nlohmann::json errors_json(const std::vector<control::FieldError>& errors) {
    auto list = nlohmann::json::array();
    for (const auto& error : errors) {
        list.push_back({{"field", error.field}, {"message", error.message}});
    }
    return list;
}

// What the organiser's file sets, as the form shows it: never the key, only whether it holds one.
nlohmann::json join_preview(const control::JoinFile& join) {
    const auto& v = join.draft.values;
    return {
        {"tournament_name",
         join.tournament_name ? nlohmann::json(*join.tournament_name) : nlohmann::json(nullptr)},
        {"host", join.host},
        {"values",
         {{"appwrite_endpoint", v.appwrite_endpoint},
          {"appwrite_project", v.appwrite_project},
          {"db_id", v.db_id},
          {"collection_id", v.collection_id},
          {"tournament_id", v.tournament_id},
          {"season_id", v.season_id}}},
        {"key_given", join.draft.key_given},
    };
}

// A join file dropped on the page arrives as its text, read in memory: it may hold the key, so
// it is never written anywhere.
Result<control::JoinFile> read_join_text(const std::string& text) {
    return control::read_join_text(text, "the dropped file");
}

}  // namespace

struct SettingsFormState {
    // UI thread only.
    std::optional<control::JoinFile> join;
    std::string join_error;
    std::uint64_t join_number = 0;  // grows with every join file offered

    void keep_join(std::optional<control::JoinFile> file, std::string error) {
        join = std::move(file);
        join_error = std::move(error);
        ++join_number;
    }

    // Work under way off the UI thread, counted so the end can wait for it a little.
    std::mutex mutex;
    std::condition_variable idle;
    int jobs = 0;

    bool try_begin() {
        std::lock_guard lock(mutex);
        if (jobs >= kMaxFormJobs) return false;
        ++jobs;
        return true;
    }
    void end() {
        std::lock_guard lock(mutex);
        --jobs;
        idle.notify_all();
    }
};

namespace {

// Runs `work` on a thread of its own, counted in `state`; false when too much runs already. No
// exception leaves the thread: one becomes the page's failure.
template <class Work>
bool run_off_ui(const std::shared_ptr<SettingsFormState>& state, CallReply reply, Work work) {
    if (!state->try_begin()) return false;
    try {
        std::thread([state, reply, work = std::move(work)]() mutable {
            try {
                reply(work());
            } catch (const std::exception& e) {
                reply(CallOutcome::failure(std::string("erreur interne : ") + e.what()));
            } catch (...) {
                reply(CallOutcome::failure("erreur interne"));
            }
            state->end();
        }).detach();
    } catch (...) {
        state->end();
        return false;
    }
    return true;
}

// The page's draft, read as hostile, with the organiser's join file laid over it when the page
// confirms it: the join file's backend wins over what the fields say, so a key it brings only
// ever goes to the host the form showed.
std::variant<control::SettingsDraft, nlohmann::json> draft_of(const nlohmann::json& args,
                                                              const SettingsFormState& state) {
    const auto* given = member(args, "draft");
    if (given == nullptr || !given->is_object()) {
        return nlohmann::json::array({{{"field", ""}, {"message", "Aucun réglage reçu."}}});
    }
    auto read = control::read_draft(*given);
    if (auto* errors = std::get_if<std::vector<control::FieldError>>(&read)) {
        return errors_json(*errors);
    }
    auto draft = std::get<control::SettingsDraft>(std::move(read));
    const auto* use_join = member(args, "join");
    if (use_join != nullptr && use_join->is_boolean() && use_join->get<bool>()) {
        if (!state.join) {
            return nlohmann::json::array(
                {{{"field", ""}, {"message", "Le fichier d’inscription n’est plus disponible."}}});
        }
        const auto& from = state.join->draft;
        draft.values.appwrite_endpoint = from.values.appwrite_endpoint;
        draft.values.appwrite_project = from.values.appwrite_project;
        draft.values.db_id = from.values.db_id;
        draft.values.collection_id = from.values.collection_id;
        draft.values.tournament_id = from.values.tournament_id;
        draft.values.season_id = from.values.season_id;
        if (from.key_given && !draft.key_given) {
            draft.values.appwrite_api_key = from.values.appwrite_api_key;
            draft.key_given = true;
        }
    }
    return draft;
}

}  // namespace

std::shared_ptr<SettingsFormState> make_settings_form_state() {
    return std::make_shared<SettingsFormState>();
}

ShellCore::~ShellCore() {
    if (!form_) return;
    std::unique_lock lock(form_->mutex);
    form_->idle.wait_for(lock, kJobPatience, [this] { return form_->jobs == 0; });
}

void ShellCore::offer_join_file(const std::filesystem::path& file) {
    auto read = control::read_join_file(file);
    if (read) {
        form_->keep_join(std::move(read).value(), "");
    } else {
        form_->keep_join(std::nullopt, read.error());
    }
    show_main_window();
    emit(kJoinFileEvent, "");
}

void ShellCore::run_settings_form(const nlohmann::json&, CallReply reply) {
    auto answer = on_ui([reply, form = form_](CallOutcome outcome) {
        // The join file is the UI thread's: added here, once the survey is back.
        if (outcome.kind == CallOutcome::Kind::value) {
            outcome.result["join"] =
                form->join ? join_preview(*form->join) : nlohmann::json(nullptr);
            outcome.result["join_error"] = form->join_error.empty()
                                               ? nlohmann::json(nullptr)
                                               : nlohmann::json(form->join_error);
        }
        reply(std::move(outcome));
    });
    if (!run_off_ui(form_, answer,
                    [] { return CallOutcome::value(control::settings_form_json()); })) {
        reply(CallOutcome::failure(kBusy));
    }
}

void ShellCore::run_check_settings(const nlohmann::json& args, CallReply reply) {
    auto draft = draft_of(args, *form_);
    if (auto* errors = std::get_if<nlohmann::json>(&draft)) {
        reply(CallOutcome::value({{"errors", std::move(*errors)}}));
        return;
    }
    auto work = [draft = std::get<control::SettingsDraft>(std::move(draft))] {
        return CallOutcome::value(control::check_draft(draft));
    };
    if (!run_off_ui(form_, on_ui(reply), std::move(work))) reply(CallOutcome::failure(kBusy));
}

void ShellCore::run_save_settings(const nlohmann::json& args, CallReply reply) {
    if (!have_commands(Command::save_settings, reply)) return;
    auto draft = draft_of(args, *form_);
    if (auto* errors = std::get_if<nlohmann::json>(&draft)) {
        reply(CallOutcome::value({{"saved", false}, {"errors", std::move(*errors)}}));
        return;
    }
    const auto* use_join = member(args, "join");
    const bool joined = use_join != nullptr && use_join->is_boolean() && use_join->get<bool>();
    // Once saved, the join file has served: the form forgets it (unless a newer one came).
    auto answer =
        on_ui([reply, form = form_, joined, offered = form_->join_number](CallOutcome outcome) {
            if (joined && outcome.kind == CallOutcome::Kind::value &&
                outcome.result.value("saved", false) && form->join_number == offered) {
                form->keep_join(std::nullopt, "");
            }
            reply(std::move(outcome));
        });
    auto work = [draft = std::get<control::SettingsDraft>(std::move(draft)),
                 commands = commands_]() -> CallOutcome {
        const auto errors = control::save_draft(draft);
        if (!errors.empty())
            return CallOutcome::value({{"saved", false}, {"errors", errors_json(errors)}});
        // The watcher reads its settings when it starts: a stop, then a start, takes the new
        // ones. The answer waits for the start's own answer, bounded by the loader.
        commands->stop_watcher();
        struct Started {
            std::mutex mutex;
            std::condition_variable done;
            std::optional<Status> status;
        };
        auto started = std::make_shared<Started>();
        commands->start_watcher([started](Status status) {
            std::lock_guard lock(started->mutex);
            started->status = std::move(status);
            started->done.notify_all();
        });
        std::unique_lock lock(started->mutex);
        if (!started->done.wait_for(lock, kStartPatience,
                                    [&] { return started->status.has_value(); })) {
            return CallOutcome::value(
                {{"saved", true}, {"started", false}, {"start_error", "le watcher ne répond pas"}});
        }
        const Status& status = *started->status;
        nlohmann::json result = {{"saved", true}, {"started", status.ok()}};
        if (!status.ok()) result["start_error"] = status.error();
        return CallOutcome::value(std::move(result));
    };
    if (!run_off_ui(form_, answer, std::move(work))) reply(CallOutcome::failure(kBusy));
}

void ShellCore::run_pick_folder(const nlohmann::json& args, CallReply reply) {
    std::string start;
    if (const auto* given = member(args, "start"); given != nullptr && given->is_string()) {
        start = given->get<std::string>();
        if (start.size() > kMaxPathText) start.clear();
    }
    if (services_ == nullptr) {
        reply(CallOutcome::failure("pas de sélecteur de dossier ici"));
        return;
    }
    services_->pick_folder(start, [reply](Result<std::optional<std::string>> picked) {
        if (!picked) {
            reply(CallOutcome::failure("pas de sélecteur de dossier ici : " + picked.error()));
        } else if (picked.value()) {
            reply(CallOutcome::value(*picked.value()));
        } else {
            reply(CallOutcome::value(nullptr));
        }
    });
}

void ShellCore::run_open_join_file(const nlohmann::json& args, CallReply reply) {
    const auto* text = member(args, "text");
    if (text == nullptr || !text->is_string()) {
        reply(CallOutcome::failure("open_join_file needs the file's text"));
        return;
    }
    if (text->get_ref<const std::string&>().size() > kMaxJoinText) {
        reply(CallOutcome::failure("fichier trop grand pour un fichier d’inscription"));
        return;
    }
    auto read = read_join_text(text->get_ref<const std::string&>());
    if (!read) {
        reply(CallOutcome::failure(read.error()));
        return;
    }
    form_->keep_join(std::move(read).value(), "");
    reply(CallOutcome::value(join_preview(*form_->join)));
}

void ShellCore::run_discard_join_file(const nlohmann::json&, CallReply reply) {
    form_->keep_join(std::nullopt, "");
    reply(CallOutcome::value(nullptr));
}

}  // namespace zorvex::shell
