// The credential store against the system's own: a real Secret Service (gnome-keyring on a
// private session bus, tests/platform/with_session_bus.sh) or the Credential Manager (Windows,
// Wine). ZORVEX_TEST_CREDENTIAL_STORE says what this run has:
//   present  a store that answers: what is kept reads back, and the loader finds it
//   none     nothing answers: no store, and the key stays in the settings file
//   silent   a store that takes the name and never answers: given up on after the deadline
#include "zorvex/platform/credential_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "test_support.hpp"
#include "zorvex/config/key_store.hpp"
#include "zorvex/platform/debug_log.hpp"
#include "zorvex/platform/system.hpp"

namespace zorvex::platform {
namespace {

using namespace zorvex::testing;
namespace fs = std::filesystem;

std::string mode() {
    const char* m = std::getenv("ZORVEX_TEST_CREDENTIAL_STORE");
    return m ? m : "";
}

#define REQUIRE_MODE(m)                                                    \
    if (mode() != (m))                                                     \
    GTEST_SKIP() << "for ZORVEX_TEST_CREDENTIAL_STORE=" << (m) << ", not " \
                 << (mode().empty() ? "unset" : mode())

// Targets of this run only, removed again: a real Credential Manager keeps what it is given.
class Targets {
  public:
    explicit Targets(CredentialStore& store) : store_(store) {}
    ~Targets() {
        for (const auto& t : made_) (void)store_.erase(t);
    }
    std::string operator()(const std::string& name) {
        made_.push_back("zorvex-client-test:" + std::to_string(run_) + ":" + name);
        return made_.back();
    }

  private:
    CredentialStore& store_;
    std::vector<std::string> made_;
    const long long run_ = std::chrono::steady_clock::now().time_since_epoch().count();
};

std::optional<std::string> read_back(CredentialStore& store, const std::string& target) {
    auto r = store.read(target);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r.value() : std::nullopt;
}

TEST(CredentialStore, KeepsReplacesAndRemovesOneSecretPerTarget) {
    REQUIRE_MODE("present");
    auto store = open_credential_store();
    ASSERT_NE(store, nullptr);
    Targets targets(*store);
    const std::string a = targets("a");
    const std::string b = targets("b");

    EXPECT_EQ(read_back(*store, a), std::nullopt);
    ASSERT_TRUE(store->write(a, "Zorvex Client test", "first-secret").ok());
    EXPECT_EQ(read_back(*store, a), "first-secret");
    EXPECT_EQ(read_back(*store, b), std::nullopt);

    ASSERT_TRUE(store->write(a, "Zorvex Client test", "second-secret").ok());
    // The longest label taken, past what the Credential Manager shows.
    const Status long_label = store->write(b, std::string(kMaxTargetBytes, 'l'), "b-secret");
    ASSERT_TRUE(long_label.ok()) << long_label.error();
    EXPECT_EQ(read_back(*store, a), "second-secret");
    EXPECT_EQ(read_back(*store, b), "b-secret");

    // A second store opened meanwhile sees the same entries.
    auto again = open_credential_store();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(read_back(*again, a), "second-secret");

    EXPECT_TRUE(store->erase(a).ok());
    EXPECT_EQ(read_back(*store, a), std::nullopt);
    EXPECT_EQ(read_back(*store, b), "b-secret");
    EXPECT_TRUE(store->erase(a).ok()) << "removing what is not there";
}

TEST(CredentialStore, TakesEveryByteUpToTheLimitAndRefusesWhatCannotBeKept) {
    REQUIRE_MODE("present");
    auto store = open_credential_store();
    ASSERT_NE(store, nullptr);
    Targets targets(*store);

    struct Kept {
        const char* label;
        std::string secret;
    };
    const Kept kept[] = {
        {"an Appwrite key", "standard_" + std::string(256, 'f')},
        {"UTF-8 beyond ASCII", "clé-été-🏁"},
        {"the longest", std::string(kMaxSecretBytes, 'k')},
    };
    for (const auto& k : kept) {
        SCOPED_TRACE(k.label);
        const std::string t = targets(k.label);
        ASSERT_TRUE(store->write(t, "Zorvex Client test", k.secret).ok());
        EXPECT_EQ(read_back(*store, t), k.secret);
    }

    const std::string secret = "do-not-show-this-secret";
    struct Refused {
        const char* label;
        std::string target;
        std::string entry_label;
        std::string secret;
        std::string error;
    };
    const Refused refused[] = {
        {"empty target", "", "l", secret, "the credential target is empty"},
        {"target too long", std::string(kMaxTargetBytes + 1, 't'), "l", secret,
         "the credential target is too long (1025 bytes, at most 1024)"},
        {"target not UTF-8", "zorvex-client-test:\xff", "l", secret,
         "the credential target is not UTF-8 text"},
        {"target with a NUL", std::string("zorvex-client-test:\0x", 21), "l", secret,
         "the credential target is not UTF-8 text"},
        {"label not UTF-8", targets("label"), "\xc3", secret,
         "the credential label is not UTF-8 text"},
        {"empty secret", targets("empty"), "l", "", "an empty secret is not kept"},
        {"secret too long", targets("long"), "l", std::string(kMaxSecretBytes + 1, 's'),
         "the credential secret is too long (2561 bytes, at most 2560)"},
        {"secret not UTF-8", targets("bytes"), "l", secret + "\xfe",
         "the credential secret is not UTF-8 text"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.label);
        const Status written = store->write(r.target, r.entry_label, r.secret);
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error(), r.error);
        EXPECT_EQ(written.error().find(secret), std::string::npos);
        if (!r.target.empty() && r.target.size() <= kMaxTargetBytes &&
            r.error.find("target") == std::string::npos) {
            EXPECT_EQ(read_back(*store, r.target), std::nullopt);
        }
    }
}

// The loader and a save with the system's store, in a temp program folder.
class SettingsWithSystemStore : public ::testing::Test {
  protected:
    void SetUp() override {
        if (debug_log_path(executable_path()).is_absolute()) {
            GTEST_SKIP() << "a watcher.config.json above the test program would receive the log";
        }
        fs::create_directories(bin_);
        fs::create_directories(work_);
        cwd_.emplace(work_);
        settings_.appwrite_endpoint = "https://cloud.example/v1";
        // A project of this run only, so that a real Credential Manager's entries stay apart.
        settings_.appwrite_project =
            "test-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        settings_.appwrite_api_key = "standard_0123456789abcdef";
    }
    void TearDown() override {
        if (mode() != "present") return;
        if (auto store = open_credential_store()) {
            (void)store->erase(config::credential_target(settings_));
        }
    }

    // The settings file as a save writes it when the store took the key: no key member.
    void write_keyless_settings() {
        write_file(bin_ / "watcher.config.json",
                   "{\"appwrite_endpoint\": \"" + settings_.appwrite_endpoint +
                       "\", \"appwrite_project\": \"" + settings_.appwrite_project +
                       "\", \"db_id\": \"db\", \"collection_id\": \"races\", "
                       "\"ryujinx_log_dir\": \"/logs\", \"player_name\": \"Zoe\", "
                       "\"tournament_id\": \"cup\"}");
    }

    TempDir root_;
    fs::path bin_ = root_ / "app/bin";
    fs::path work_ = root_ / "work";
    config::ConfigEnvironment env_{std::nullopt, bin_ / "zorvex-client",
                                   config::system_credential_store()};
    config::WatchConfig settings_;
    std::optional<WorkingDir> cwd_;
};

TEST_F(SettingsWithSystemStore, ASavedKeyIsFoundByTheLoaderAndNeverLogged) {
    REQUIRE_MODE("present");
    ASSERT_EQ(config::keep_api_key(settings_, config::system_credential_store()),
              config::KeyHome::store);
    write_keyless_settings();
    const auto loaded = config::load_watch_config(env_);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded.value().appwrite_api_key, settings_.appwrite_api_key);
    const std::string log = read_file(work_ / "watcher_debug.log");
    EXPECT_NE(log.find("API key taken from the credential store"), std::string::npos) << log;
    EXPECT_EQ(log.find(settings_.appwrite_api_key), std::string::npos) << log;
}

TEST_F(SettingsWithSystemStore, WithoutAStoreTheKeyStaysInTheFile) {
    REQUIRE_MODE("none");
    EXPECT_EQ(open_credential_store(), nullptr);
    EXPECT_EQ(config::keep_api_key(settings_, config::system_credential_store()),
              config::KeyHome::file);
    EXPECT_EQ(debug_log_messages(),
              std::vector<std::string>{"no credential store answers here: the API key stays "
                                       "in the settings file"});
    write_keyless_settings();
    const auto loaded = config::load_watch_config(env_);
    ASSERT_FALSE(loaded.ok());
    const std::string& error = loaded.error();
    EXPECT_EQ(error.rfind("bad watcher.config.json at ", 0), 0u) << error;
    EXPECT_NE(error.find(": missing field `appwrite_api_key` at line 1 column "), std::string::npos)
        << error;
    const std::string end = ", and no credential store answers here";
    EXPECT_EQ(error.substr(error.size() - std::min(error.size(), end.size())), end) << error;
}

TEST(CredentialStore, OneThatNeverAnswersIsGivenUpOn) {
    REQUIRE_MODE("silent");
    // The probe's own deadline ends the wait; ctest's time-out catches a wait that never ends.
    EXPECT_EQ(open_credential_store(std::chrono::milliseconds(300)), nullptr);
}

}  // namespace
}  // namespace zorvex::platform
