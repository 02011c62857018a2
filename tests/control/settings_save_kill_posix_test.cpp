// A save killed at any moment leaves the settings as they were or as saved, never a mix.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "test_support.hpp"
#include "zorvex/control/settings_form.hpp"

namespace zorvex::control {
namespace {

namespace fs = std::filesystem;

SettingsDraft draft_for(const std::string& player) {
    SettingsDraft draft;
    draft.values.appwrite_endpoint = "https://cloud.example.com/v1";
    draft.values.appwrite_project = "proj";
    draft.values.appwrite_api_key = "k3y-of-the-tournament";
    draft.values.db_id = "db";
    draft.values.collection_id = "races";
    draft.values.ryujinx_log_dir = "/logs";
    draft.values.player_name = player;
    draft.values.tournament_id = "T1";
    draft.key_given = true;
    return draft;
}

TEST(SaveKilled, LeavesTheOldFileOrTheNewOne) {
    zorvex::testing::TempDir tmp;
    config::ConfigEnvironment env;
    env.per_user_dir = tmp / "user";
    const fs::path file = tmp / "user" / "watcher.config.json";
    // A long note the save must carry over whole: each write takes a while, so kills land inside.
    const std::string note(512 * 1024, 'n');
    zorvex::testing::write_file(file, nlohmann::json{{"_comment_note", note}}.dump());
    ASSERT_TRUE(save_draft(draft_for("A"), env, nullptr).empty());

    std::mt19937 random(12345);
    int interrupted = 0;  // kills that left a save half-done: the case under test
    // Each round lets the copy get past its first read of the file, then kills it at random.
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) {
                (void)save_draft(draft_for(i % 2 ? "A" : "B"), env, nullptr);
            }
        }
        // Wide enough that a build several times slower (the sanitizers') is caught mid-write too.
        std::this_thread::sleep_for(std::chrono::microseconds(30'000 + random() % 270'000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        for (const auto& entry : fs::directory_iterator(tmp / "user")) {
            if (entry.path().extension() == ".saving") ++interrupted;
        }
        const auto loaded = config::load_watch_config(env);
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        EXPECT_TRUE(loaded.value().player_name == "A" || loaded.value().player_name == "B");
        const auto json = nlohmann::json::parse(zorvex::testing::read_file(file));
        EXPECT_EQ(json.at("_comment_note"), note);
    }
#if defined(__SANITIZE_ADDRESS__)
    // A forked copy under AddressSanitizer may not reach its first write before the kill; each
    // round above still checked the file whole.
    if (interrupted == 0) GTEST_SKIP() << "no kill landed inside a save under AddressSanitizer";
#endif
    EXPECT_GT(interrupted, 0);
    // The next save sweeps what a killed one left.
    ASSERT_TRUE(save_draft(draft_for("A"), env, nullptr).empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "user"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace zorvex::control
