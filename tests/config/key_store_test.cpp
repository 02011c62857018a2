// The loader's rule for the key and where a save puts it, against a store kept in memory; the
// real stores are tested in tests/platform/credential_store_test.cpp.
#include "zorvex/config/key_store.hpp"

#include <gtest/gtest.h>

#include <map>

#include "test_support.hpp"
#include "zorvex/platform/debug_log.hpp"
#include "zorvex/platform/system.hpp"

namespace zorvex::config {
namespace {

using namespace zorvex::testing;
namespace fs = std::filesystem;

// Well above the four bytes that the loader asks of a stored key, and distinctive enough to search
// a log for.
const std::string key = "secret-key-4242";

// What the store holds and how it answers, shared by every store the opener hands out.
struct Keeper {
    // Both maps go by target, so a test can look up a secret and its label with the same text.
    std::map<std::string, std::string> secrets;
    std::map<std::string, std::string> labels;
    // While a failure text is set, the matching call returns it as its error and does not touch
    // the maps.
    std::optional<std::string> read_failure;
    std::optional<std::string> write_failure;
    // Counts calls of the opener, which lets a test prove that the store was not even asked.
    int opens = 0;
};

// Has no data of its own: each instance works on the Keeper it was given, so a key written through
// one store is found through a later one. The Keeper must outlive them.
class MemoryStore final : public platform::CredentialStore {
  public:
    explicit MemoryStore(Keeper& keeper) : keeper_(keeper) {}
    Result<std::optional<std::string>> read(std::string_view target) override {
        if (keeper_.read_failure) return Error{*keeper_.read_failure};
        const auto it = keeper_.secrets.find(std::string(target));
        // A target without a secret is a success holding an empty optional, not an error; the
        // loader's messages tell the two apart.
        if (it == keeper_.secrets.end()) return std::optional<std::string>{};
        return std::optional<std::string>(it->second);
    }
    Status write(std::string_view target, std::string_view label,
                 std::string_view secret) override {
        // The failure is returned before either map changes, so a refused write leaves nothing
        // behind.
        if (keeper_.write_failure) return Error{*keeper_.write_failure};
        keeper_.secrets[std::string(target)] = secret;
        keeper_.labels[std::string(target)] = label;
        return success();
    }
    Status erase(std::string_view target) override {
        // Erasing an absent target does nothing in a std::map, so this succeeds as well.
        keeper_.secrets.erase(std::string(target));
        return success();
    }

  private:
    Keeper& keeper_;
};

// The function returned refers to the keeper and must not outlive it. Each call counts one open
// and gives the caller a new store to own.
CredentialStoreOpener opener(Keeper& keeper) {
    return [&keeper]() -> std::unique_ptr<platform::CredentialStore> {
        ++keeper.opens;
        return std::make_unique<MemoryStore>(keeper);
    };
}

// A null pointer is how an opener says that no store answers. The counter tells a store that was
// asked in vain from one never asked.
CredentialStoreOpener no_store(int& opens) {
    return [&opens]() -> std::unique_ptr<platform::CredentialStore> {
        ++opens;
        return nullptr;
    };
}

// Sets just the endpoint and the project; tests that need a key add it to the result.
WatchConfig settings_at(std::string endpoint, std::string project) {
    WatchConfig s;
    s.appwrite_endpoint = std::move(endpoint);
    s.appwrite_project = std::move(project);
    return s;
}

TEST(CredentialTarget, OnePerServerAndProject) {
    const std::string base = credential_target(settings_at("https://cloud.example/v1", "proj-1"));
    // The exact text matters: a key saved under one target is found again only if the loader
    // builds the same one.
    EXPECT_EQ(base, "zorvex-client:proj-1@https://cloud.example/v1");
    struct Case {
        const char* label;
        const char* endpoint;
        const char* project;
        bool same;
    };
    const Case cases[] = {
        {"trailing slashes", "https://cloud.example/v1//", "proj-1", true},
        {"scheme and host in capitals", "HTTPS://Cloud.Example/v1", "proj-1", true},
        {"another tournament's settings", "https://cloud.example/v1", "proj-1", true},
        {"path keeps its case", "https://cloud.example/V1", "proj-1", false},
        {"another project", "https://cloud.example/v1", "proj-2", false},
        {"project case", "https://cloud.example/v1", "Proj-1", false},
        {"another server", "https://other.example/v1", "proj-1", false},
        {"another port", "https://cloud.example:8443/v1", "proj-1", false},
        {"plain http", "http://cloud.example/v1", "proj-1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string target = credential_target(settings_at(c.endpoint, c.project));
        EXPECT_EQ(target == base, c.same) << target;
    }
    // The user's part before an @ is not a host: its case stays.
    EXPECT_NE(credential_target(settings_at("https://Ann@cloud.example/v1", "p")),
              credential_target(settings_at("https://ann@cloud.example/v1", "p")));
}

// The loader with a settings file beside the program, the debug log in the working folder.
class LoadWithStore : public ::testing::Test {
  protected:
    void SetUp() override {
        // The log path comes from the running test program, not from env_, so the settings file
        // under bin_ does not draw the log to itself.
        if (platform::debug_log_path(platform::executable_path()).is_absolute()) {
            GTEST_SKIP() << "a watcher.config.json above the test program would receive the log";
        }
        fs::create_directories(bin_);
        fs::create_directories(work_);
        cwd_.emplace(work_);
    }

    // The settings with `key_member` as the key's member line ("" leaves it out).
    void write_settings(const std::string& key_member) {
        write_file(bin_ / "watcher.config.json",
                   "{\n  \"appwrite_endpoint\": \"https://cloud.example/v1\",\n"
                   "  \"appwrite_project\": \"proj-1\",\n" +
                       key_member +
                       "  \"db_id\": \"races-db\",\n  \"collection_id\": \"races\",\n"
                       "  \"ryujinx_log_dir\": \"/logs\",\n  \"player_name\": \"Zoe\",\n"
                       "  \"tournament_id\": \"cup-7\"\n}\n");
    }

    std::string target() const {
        // Uses the endpoint and project that write_settings puts in the file; change them
        // together, or the loader looks under another target.
        return credential_target(settings_at("https://cloud.example/v1", "proj-1"));
    }
    std::string path_text() const { return platform::path_text(bin_ / "watcher.config.json"); }

    Result<WatchConfig> load(CredentialStoreOpener open) {
        // Each call replaces the opener, so one test can load several times with different stores.
        env_.credential_store = std::move(open);
        return load_watch_config(env_);
    }

    // Members are initialised in the order declared: root_ must precede the paths made from it,
    // and bin_ must precede env_.
    TempDir root_;
    // Six folders counted upwards from bin end at root_ itself, so a search of that length stays
    // inside the temporary tree.
    fs::path bin_ = root_ / "a/b/c/app/bin";
    fs::path work_ = root_ / "work";
    ConfigEnvironment env_{std::nullopt, bin_ / "zorvex-client"};
    std::optional<WorkingDir> cwd_;
};

TEST_F(LoadWithStore, AKeyInTheFileWinsAndTheStoreIsNotAsked) {
    write_settings("  \"appwrite_api_key\": \"" + key + "\",\n");
    Keeper keeper;
    // The two keys differ, so the loaded value shows which one won.
    keeper.secrets[target()] = "the-store-key";
    const auto r = load(opener(keeper));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().appwrite_api_key, key);
    // The value alone would not reveal a store that was opened and then overruled, hence the
    // count.
    EXPECT_EQ(keeper.opens, 0);
}

TEST_F(LoadWithStore, AFileWithoutKeyTakesTheStoresForItsTarget) {
    for (const char* member : {"", "  \"appwrite_api_key\": \"\",\n"}) {
        SCOPED_TRACE(*member ? "empty member" : "no member");
        write_settings(member);
        // The log is appended to, so a line left from the first round would satisfy the search in
        // the second. On the first round there is no file, which fs::remove accepts.
        fs::remove(work_ / "watcher_debug.log");
        Keeper keeper;
        keeper.secrets[target()] = key;
        // A key for another project on the same server must not be taken instead.
        keeper.secrets["zorvex-client:proj-2@https://cloud.example/v1"] = "another-projects";
        const auto r = load(opener(keeper));
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value().appwrite_api_key, key);
        const auto log = read_file(work_ / "watcher_debug.log");
        EXPECT_NE(log.find("API key taken from the credential store"), std::string::npos) << log;
        // The log may say where the key came from, but must not contain the key.
        EXPECT_EQ(log.find(key), std::string::npos) << log;
    }
}

TEST_F(LoadWithStore, NoKeyAnywhere) {
    // The member absent: refused, with the parser's old text first. The member empty: loaded
    // with the empty key, as such files always were.
    const std::string missing = "bad watcher.config.json at " + path_text() +
                                ": missing field `appwrite_api_key` at line 9 column 1, and ";
    // Openers are built inside the loop, so that each case works on its own Keeper and counter,
    // which live through both loads.
    struct Case {
        const char* label;
        std::function<CredentialStoreOpener(Keeper&, int&)> open;
        std::string error;
    };
    const Case cases[] = {
        {"no store answers", [](Keeper&, int& opens) { return no_store(opens); },
         missing + "no credential store answers here"},
        {"the store holds none for this target",
         [](Keeper& k, int&) {
             // The project matches and only the server differs, so a lookup by project alone would
             // wrongly find this key.
             k.secrets["zorvex-client:proj-1@https://elsewhere.example/v1"] = key;
             return opener(k);
         },
         missing + "the credential store holds none for this server and project"},
        {"the store fails",
         [](Keeper& k, int&) {
             // The store's own text must come through whole, after the loader's words that the
             // store cannot be read.
             k.read_failure = "the Secret Service did not answer to look the key up within 20 ms";
             return opener(k);
         },
         missing + "the credential store cannot be read: the Secret Service did not answer to "
                   "look the key up within 20 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Keeper keeper;
        int opens = 0;
        write_settings("");
        auto absent = load(c.open(keeper, opens));
        ASSERT_FALSE(absent.ok());
        EXPECT_EQ(absent.error(), c.error);

        // The same store again, now with the member present but empty: even a failing store no
        // longer makes the load fail.
        write_settings("  \"appwrite_api_key\": \"\",\n");
        auto empty = load(c.open(keeper, opens));
        ASSERT_TRUE(empty.ok()) << empty.error();
        EXPECT_EQ(empty.value().appwrite_api_key, "");
    }
}

TEST_F(LoadWithStore, AStoredKeyTooShortToMaskIsRefused) {
    write_settings("");
    Keeper keeper;
    // Three bytes, one short of the minimum. The error gives the length and names the store as the
    // source, without showing the key.
    keeper.secrets[target()] = "k3y";
    const auto r = load(opener(keeper));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "bad watcher.config.json at " + path_text() +
                             ": the credential store's key: appwrite_api_key is too short to be "
                             "hidden in messages (3 bytes, at least 4): copy the whole key from "
                             "the Appwrite console");
}

TEST_F(LoadWithStore, TheParserStillNamesAMissingKeyWhereTheFileIsAllThereIs) {
    write_settings("");
    const auto text = read_file(bin_ / "watcher.config.json");
    const auto plain = parse_watch_config(text);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error(), "missing field `appwrite_api_key` at line 9 column 1");
    // Another field missing as well is named first, as the store cannot supply it.
    std::string without_db = text;
    without_db.erase(without_db.find("  \"db_id\""),
                     std::string("  \"db_id\": \"races-db\",\n").size());
    std::optional<std::string> key_missing;
    // The text now lacks two fields, and passing key_missing does not excuse the absent db_id.
    const auto r = parse_watch_config(without_db, &key_missing);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "missing field `db_id` at line 8 column 1");
}

TEST_F(LoadWithStore, ASaveKeepsTheKeyInTheStoreWhenOneTakesIt) {
    // The endpoint ends in a slash and the one in target() does not, so finding the key there
    // shows that both forms lead to one target.
    WatchConfig s = settings_at("https://cloud.example/v1/", "proj-1");
    s.appwrite_api_key = key;
    Keeper keeper;
    EXPECT_EQ(keep_api_key(s, opener(keeper)), KeyHome::store);
    EXPECT_EQ(keeper.secrets[target()], key);
    EXPECT_EQ(keeper.labels[target()],
              "Zorvex Client: Appwrite API key of project proj-1 at https://cloud.example/v1");

    // Saved without the member, the file loads with the stored key.
    write_settings("");
    // A new opener on the same Keeper acts as a later run: what the save stored is what the load
    // finds.
    const auto r = load(opener(keeper));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().appwrite_api_key, key);
}

TEST_F(LoadWithStore, ASaveLeavesTheKeyInTheFileWhereNoStoreTakesIt) {
    WatchConfig s = settings_at("https://cloud.example/v1", "proj-1");
    s.appwrite_api_key = key;
    int opens = 0;
    EXPECT_EQ(keep_api_key(s, no_store(opens)), KeyHome::file);
    // The store was asked once, so the key stays in the file because none answered.
    EXPECT_EQ(opens, 1);
    Keeper refusing;
    refusing.write_failure =
        "the Secret Service failed to keep the key: Cannot create an item "
        "in a locked collection";
    // Here a store opens but its write fails, which has the same result as having no store.
    EXPECT_EQ(keep_api_key(s, opener(refusing)), KeyHome::file);
    EXPECT_TRUE(refusing.secrets.empty());
    // A null opener is allowed and counts as a store that does not answer, down to the logged
    // message.
    EXPECT_EQ(keep_api_key(s, nullptr), KeyHome::file);

    // An empty key is nothing to keep: the store is not asked.
    WatchConfig empty = s;
    empty.appwrite_api_key.clear();
    EXPECT_EQ(keep_api_key(empty, no_store(opens)), KeyHome::file);
    EXPECT_EQ(opens, 1);

    // Four calls leave three messages, in order: no store, the refused write with its reason, and
    // the null opener. The empty key logs nothing.
    const auto messages = debug_log_messages();
    const std::vector<std::string> expected = {
        "no credential store answers here: the API key stays in the settings file",
        "the credential store did not take the API key, it stays in the settings file: the "
        "Secret Service failed to keep the key: Cannot create an item in a locked collection",
        "no credential store answers here: the API key stays in the settings file",
    };
    EXPECT_EQ(messages, expected);
}

}  // namespace
}  // namespace zorvex::config
