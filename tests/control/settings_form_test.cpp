// The settings form's data: drafts and join files read as hostile input, the save, the check.

#include "zorvex/control/settings_form.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "standin.hpp"
#include "standin_config.hpp"
#include "test_support.hpp"
#include "zorvex/config/key_store.hpp"

namespace zorvex::control {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using zorvex::testing::read_file;
using zorvex::testing::TempDir;
using zorvex::testing::write_file;

const std::string kKey = "k3y-that-must-never-show";

// Valid as it stands; tests alter copies of it through with(). season_id is left out, so reading
// the draft must fill in season-0, and the log folder goes through fs::absolute because a relative
// one is refused.
json good_draft() {
    return {{"appwrite_endpoint", "https://cloud.example.com/v1"},
            {"appwrite_project", "proj"},
            {"appwrite_api_key", kKey},
            {"db_id", "tournament"},
            {"collection_id", "races"},
            {"ryujinx_log_dir", fs::absolute("logs").string()},
            {"player_name", "Ana"},
            {"tournament_id", "T1"}};
}

// Takes the draft by value, so the caller's copy stays as it was and calls can be nested. A null
// value removes the member instead of storing a null, so a test passes nullptr to leave a setting
// out.
json with(json draft, const std::string& name, json value) {
    if (value.is_null()) {
        draft.erase(name);
    } else {
        draft[name] = std::move(value);
    }
    return draft;
}

std::string faults(const DraftRead& read) {
    std::string out;
    if (const auto* errors = std::get_if<std::vector<FieldError>>(&read)) {
        for (const auto& e : *errors) out += "[" + e.field + "] " + e.message + "\n";
    }
    return out;
}

TEST(ReadDraft, AGoodDraftIsTidiedAndTheKeyIsOptional) {
    auto read = read_draft(with(good_draft(), "player_name", "  Ana \t"));
    ASSERT_TRUE(std::holds_alternative<SettingsDraft>(read)) << faults(read);
    const auto& draft = std::get<SettingsDraft>(read);
    EXPECT_TRUE(draft.key_given);
    EXPECT_EQ(draft.values.player_name, "Ana");
    EXPECT_EQ(draft.values.season_id, "season-0");
    EXPECT_EQ(draft.values.appwrite_api_key, kKey);

    read =
        read_draft(with(with(good_draft(), "appwrite_endpoint", "HTTPS://Cloud.example.com/v1//"),
                        "appwrite_api_key", nullptr));
    ASSERT_TRUE(std::holds_alternative<SettingsDraft>(read)) << faults(read);
    EXPECT_FALSE(std::get<SettingsDraft>(read).key_given);
    EXPECT_EQ(std::get<SettingsDraft>(read).values.appwrite_endpoint,
              "https://Cloud.example.com/v1");
    // An empty log folder is left to be found.
    read = read_draft(with(good_draft(), "ryujinx_log_dir", ""));
    EXPECT_TRUE(std::holds_alternative<SettingsDraft>(read)) << faults(read);
}

TEST(ReadDraft, EachFaultIsNamedByItsSetting) {
    // An empty field marks a fault that belongs to no known setting, such as an unknown member,
    // and message is only a part of the full text. The C1 row holds U+009B as the bytes C2 9B, so
    // a search for bytes below 0x20 would miss it. In the row with an @, URL syntax makes the part
    // before it a user name and the part after it the host.
    const struct {
        const char* label;
        json draft;
        std::string field;
        std::string message;
    } cases[] = {
        {"not an object", json::array({"a"}), "", "must be a JSON object"},
        {"a number", with(good_draft(), "player_name", 7), "player_name", "must be text"},
        {"null for a required one", with(good_draft(), "db_id", nullptr), "db_id",
         "db_id is empty"},
        {"empty", with(good_draft(), "tournament_id", " "), "tournament_id", "is empty"},
        {"escape", with(good_draft(), "player_name", "A\x1b[31m"), "player_name",
         "control character"},
        {"C1 control", with(good_draft(), "tournament_id", "T\xc2\x9b"), "tournament_id",
         "control character"},
        {"line feed inside", with(good_draft(), "appwrite_project", "a\nb"), "appwrite_project",
         "control character"},
        {"too long", with(good_draft(), "ryujinx_log_dir", "/" + std::string(5000, 'a')),
         "ryujinx_log_dir", "too long"},
        {"relative folder", with(good_draft(), "ryujinx_log_dir", "Logs"), "ryujinx_log_dir",
         "whole path"},
        {"unknown member", with(good_draft(), "evil", "x"), "", "unknown setting \"evil\""},
        {"no scheme", with(good_draft(), "appwrite_endpoint", "cloud.example.com/v1"),
         "appwrite_endpoint", "https://"},
        {"other scheme", with(good_draft(), "appwrite_endpoint", "file:///etc"),
         "appwrite_endpoint", "https://"},
        {"user name", with(good_draft(), "appwrite_endpoint", "https://good.example@evil.example"),
         "appwrite_endpoint", "no user name"},
        {"no host", with(good_draft(), "appwrite_endpoint", "https:///v1"), "appwrite_endpoint",
         "no host"},
        {"id", with(good_draft(), "collection_id", "_races"), "collection_id", "Appwrite id"},
        {"short key", with(good_draft(), "appwrite_api_key", "k3y"), "appwrite_api_key",
         "too short"},
        {"key too long", with(good_draft(), "appwrite_api_key", std::string(3000, 'k')),
         "appwrite_api_key", "too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto read = read_draft(c.draft);
        ASSERT_TRUE(std::holds_alternative<std::vector<FieldError>>(read));
        const auto& errors = std::get<std::vector<FieldError>>(read);
        ASSERT_EQ(errors.size(), 1u) << faults(read);
        EXPECT_EQ(errors[0].field, c.field);
        EXPECT_THAT(errors[0].message, HasSubstr(c.message));
        EXPECT_THAT(errors[0].message, ::testing::Not(HasSubstr(kKey)));
    }
    // Every fault at once, each beside its field.
    auto many = with(with(good_draft(), "db_id", 1), "player_name", "");
    // Three settings are wrong in three ways: a number, an empty text and an address without a
    // scheme. Reading must not stop at the first, and the order of the faults is left open.
    const auto read = read_draft(with(many, "appwrite_endpoint", "x"));
    ASSERT_TRUE(std::holds_alternative<std::vector<FieldError>>(read));
    std::vector<std::string> fields;
    for (const auto& e : std::get<std::vector<FieldError>>(read)) fields.push_back(e.field);
    EXPECT_THAT(fields,
                ::testing::UnorderedElementsAre("db_id", "player_name", "appwrite_endpoint"));
}

class JoinFileTest : public ::testing::Test {
  protected:
    Result<JoinFile> read(std::string_view text) {
        write_file(tmp_ / "t.zorvex", text);
        return read_join_file(tmp_ / "t.zorvex");
    }
    TempDir tmp_;
};

TEST_F(JoinFileTest, AnOrganisersFileGivesTheBackendAndItsHost) {
    const auto join = read(
        "\xEF\xBB\xBF{\"_comment\": \"for the winter cup\", \"tournament_name\": \"Coupe d'hiver\","
        "\"appwrite_endpoint\": \"https://Cloud.Example.com:8443/v1\", \"appwrite_project\": \"p\","
        "\"db_id\": \"db\", \"collection_id\": \"races\", \"tournament_id\": \"T1\","
        "\"appwrite_api_key\": \"" +
        kKey + "\"}");
    ASSERT_TRUE(join.ok()) << join.error();
    // The host comes in small letters and without scheme, port or path: Cloud.Example.com:8443
    // gives cloud.example.com. The text also began with a UTF-8 byte-order mark, which is accepted
    // in a join file although parse_watch_config refuses one.
    EXPECT_EQ(join.value().host, "cloud.example.com");
    EXPECT_EQ(join.value().tournament_name, "Coupe d'hiver");
    EXPECT_TRUE(join.value().draft.key_given);
    // A join file that sets the player or the log folder is refused, so both stay empty, though
    // read_draft would call an empty player_name a fault.
    EXPECT_EQ(join.value().draft.values.player_name, "");
    EXPECT_EQ(join.value().draft.values.ryujinx_log_dir, "");

    // Without a key, and over http:// on this machine, it is still a join file.
    const auto local = read(
        R"({"appwrite_endpoint": "http://127.0.0.1:8080/v1", "appwrite_project": "p",
            "db_id": "db", "collection_id": "races", "tournament_id": "T1",
            "appwrite_api_key": "a-long-enough-key"})");
    ASSERT_TRUE(local.ok()) << local.error();
    EXPECT_FALSE(local.value().tournament_name.has_value());
}

TEST_F(JoinFileTest, AHostileFileIsRefusedWithItsReason) {
    // The four required settings besides the endpoint, all valid, so that a row using them has
    // only the fault it is about.
    const std::string backend =
        R"("appwrite_project": "p", "db_id": "db", "collection_id": "races", "tournament_id": "T1")";
    const struct {
        const char* label;
        std::string text;
        std::string reason;
    } cases[] = {
        {"huge", "{\"_pad\": \"" + std::string(70 * 1024, 'a') + "\"}", "larger than 64 KiB"},
        {"not JSON, the key not quoted back", "{\"appwrite_api_key\": \"" + kKey + "\" oops}",
         "not JSON (line 1)"},
        {"an array", "[\"https://a.example/v1\"]", "must be a JSON object"},
        {"a number",
         R"({"appwrite_endpoint": "https://a.example/v1", "appwrite_project": 5, "db_id": "db",
            "collection_id": "races", "tournament_id": "T1"})",
         "appwrite_project must be text"},
        {"sets the player",
         R"({"appwrite_endpoint": "https://a.example/v1", "player_name": "X", )" + backend + "}",
         "never sets player_name"},
        {"sets the folder",
         R"({"appwrite_endpoint": "https://a.example/v1", "ryujinx_log_dir": "C:/x", )" + backend +
             "}",
         "never sets ryujinx_log_dir"},
        {"control in the name",
         R"({"appwrite_endpoint": "https://a.example/v1", "tournament_name": "Cup\u202e\u001b[2J", )" +
             backend + "}",
         "tournament_name holds a control character"},
        {"control in a setting",
         R"({"appwrite_endpoint": "https://a.example/v1\r\nX-Evil: 1", )" + backend + "}",
         "appwrite_endpoint holds a control character"},
        {"the key over plain http",
         R"({"appwrite_endpoint": "http://cloud.example.com/v1", "appwrite_api_key": ")" + kKey +
             "\", " + backend + "}",
         "over http://"},
        {"a member nobody knows",
         R"({"appwrite_endpoint": "https://a.example/v1", "webhook": "x", )" + backend + "}",
         "unknown setting \"webhook\""},
        {"a setting missing", R"({"appwrite_endpoint": "https://a.example/v1"})",
         "appwrite_project is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto join = read(c.text);
        ASSERT_FALSE(join.ok());
        EXPECT_THAT(join.error(), HasSubstr(c.reason));
        // The row with broken JSON has the key right before the error, where a parser message that
        // quotes its last input could repeat it.
        EXPECT_THAT(join.error(), ::testing::Not(HasSubstr(kKey)));
    }
    // Not a regular file: a folder is named as such, not read.
    fs::create_directories(tmp_ / "folder.zorvex");
    const auto folder = read_join_file(tmp_ / "folder.zorvex");
    ASSERT_FALSE(folder.ok());
    EXPECT_THAT(folder.error(), HasSubstr("cannot read"));
}

// A store that keeps its secrets in memory, and can be told to refuse.
class MemoryStore final : public platform::CredentialStore {
  public:
    // An absent target is a successful read of nothing and not an error, so a caller can tell a
    // key that was never kept from a store that failed.
    Result<std::optional<std::string>> read(std::string_view target) override {
        const auto it = secrets.find(std::string(target));
        if (it == secrets.end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }
    // A refusal comes before anything is changed, so an older secret under the target stays.
    // Reading and erasing ignore refuse, and erasing an absent target succeeds.
    Status write(std::string_view target, std::string_view, std::string_view secret) override {
        if (refuse) return Error{"locked"};
        secrets[std::string(target)] = std::string(secret);
        return success();
    }
    Status erase(std::string_view target) override {
        secrets.erase(std::string(target));
        return success();
    }
    std::map<std::string, std::string> secrets;
    bool refuse = false;
};

// Hands the loader and the save a store that forwards to `store`, which the test keeps.
config::CredentialStoreOpener opener(MemoryStore& store) {
    // Whoever calls the opener owns the store it returns, so the MemoryStore itself cannot be
    // given away: the test still looks into it afterwards. Each opening makes a new forwarder
    // holding only a reference, so the store has to outlive every use of the opener.
    struct Forward final : platform::CredentialStore {
        explicit Forward(MemoryStore& s) : s_(s) {}
        Result<std::optional<std::string>> read(std::string_view t) override { return s_.read(t); }
        Status write(std::string_view t, std::string_view l, std::string_view v) override {
            return s_.write(t, l, v);
        }
        Status erase(std::string_view t) override { return s_.erase(t); }
        MemoryStore& s_;
    };
    return [&store] { return std::make_unique<Forward>(store); };
}

class SaveTest : public ::testing::Test {
  protected:
    // Points saving and loading at a folder inside tmp_. No credential store is set, so the key
    // goes into the file unless a test installs an opener.
    SaveTest() { env_.per_user_dir = tmp_ / "user"; }

    // Applies the changes to the good draft through with(), so a null leaves a setting out, and
    // tidies the result through read_draft. The changes have to stay valid: after a faulty one is
    // reported, std::get throws std::bad_variant_access.
    SettingsDraft draft(json changes = json::object()) {
        json d = good_draft();
        for (const auto& [k, v] : changes.items()) d = with(d, k, v);
        auto read = read_draft(d);
        EXPECT_TRUE(std::holds_alternative<SettingsDraft>(read)) << faults(read);
        return std::get<SettingsDraft>(read);
    }
    fs::path file() const { return tmp_ / "user" / "watcher.config.json"; }
    json saved() const { return json::parse(read_file(file())); }

    TempDir tmp_;
    config::ConfigEnvironment env_;
};

TEST_F(SaveTest, SavingKeepsUnknownMembersAndLoadsBackAsSaved) {
    write_file(file(),
               R"({"_comment_1": "from the organiser", "appwrite_endpoint": "https://old/v1",
        "x_note": {"nested": [1, 2]}, "player_name": "Old"})");
    SavedSettings where;
    ASSERT_THAT(save_draft(draft(), env_, &where), ::testing::IsEmpty());
    EXPECT_EQ(where.path, file());
    EXPECT_FALSE(where.key_in_store);
    // Order is checked in the raw text, because nlohmann::json sorts object members by name and
    // saved() would hide how they lie in the file.
    const std::string text = read_file(file());
    // Members kept in their places, the settings in the order they were.
    EXPECT_LT(text.find("_comment_1"), text.find("appwrite_endpoint"));
    EXPECT_LT(text.find("appwrite_endpoint"), text.find("x_note"));
    EXPECT_EQ(saved()["x_note"], json::parse(R"({"nested": [1, 2]})"));
    const auto loaded = config::load_watch_config(env_);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded.value(), draft().values);
#ifndef _WIN32
    // With no store the file holds the key, so nobody but its owner may read or write it, which is
    // mode 0600.
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
    // A draft without a key keeps the key in use.
    ASSERT_THAT(
        save_draft(draft({{"appwrite_api_key", nullptr}, {"player_name", "Bea"}}), env_, nullptr),
        ::testing::IsEmpty());
    // This draft had no key and no store is set, so the key can only have been carried over from
    // the file that the first save wrote.
    EXPECT_EQ(saved()["appwrite_api_key"], kKey);
    EXPECT_EQ(saved()["player_name"], "Bea");
    // Nothing of the save is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp_ / "user"), fs::directory_iterator()), 1);
}

TEST_F(SaveTest, ABadDraftOrNoKeyChangesNothing) {
    EXPECT_THAT(save_draft(draft({{"appwrite_api_key", nullptr}}), env_, nullptr),
                ::testing::ElementsAre(
                    FieldError{"appwrite_api_key", "give the API key: none is kept yet"}));
    EXPECT_FALSE(fs::exists(file()));
    // Changing the values after reading skips the checks of read_draft, so save_draft has to check
    // them itself before it writes.
    SettingsDraft hand_made = draft();
    hand_made.values.player_name = "A\nB";
    const auto errors = save_draft(hand_made, env_, nullptr);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].field, "player_name");
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SaveTest, TheKeyGoesToTheStoreAndStaysInTheFileWhenTheStoreRefuses) {
    // An older key lies in the file, so the save has to do two things: store the new key and take
    // the old member out.
    write_file(file(), json{{"appwrite_api_key", "an-older-key-in-the-file"}}.dump());
    MemoryStore store;
    env_.credential_store = opener(store);
    SavedSettings where;
    ASSERT_THAT(save_draft(draft(), env_, &where), ::testing::IsEmpty());
    EXPECT_TRUE(where.key_in_store);
    EXPECT_FALSE(saved().contains("appwrite_api_key"));
    EXPECT_EQ(store.secrets.at(config::credential_target(draft().values)), kKey);
    EXPECT_EQ(read_file(file()).find(kKey), std::string::npos);

    // The next save without a key finds it in the store.
    ASSERT_THAT(save_draft(draft({{"appwrite_api_key", nullptr}}), env_, &where),
                ::testing::IsEmpty());
    EXPECT_TRUE(where.key_in_store);

    // The loader reads the file without a key as the watcher will.
    const auto loaded = config::load_watch_config(env_);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded.value().appwrite_api_key, kKey);

    // Only writing is refused. The save still succeeds by falling back to the file, and
    // where.key_in_store tells the caller which of the two holds the key.
    store.refuse = true;
    ASSERT_THAT(save_draft(draft(), env_, &where), ::testing::IsEmpty());
    EXPECT_FALSE(where.key_in_store);
    EXPECT_EQ(saved()["appwrite_api_key"], kKey);
}

TEST_F(SaveTest, AStaleTemporaryFileIsRemoved) {
    // Takes the place of what an interrupted save leaves: the settings file's name, sixteen hex
    // digits and .saving. A later save has to clear it away as well as its own temporary file.
    write_file(tmp_ / "user" / "watcher.config.json.0123456789abcdef.saving", "half");
    ASSERT_THAT(save_draft(draft(), env_, nullptr), ::testing::IsEmpty());
    EXPECT_FALSE(fs::exists(tmp_ / "user" / "watcher.config.json.0123456789abcdef.saving"));
}

TEST(CheckDraft, LinesAreStructuredAndTheKeyNeverShows) {
    TempDir tmp;
    fs::create_directories(tmp / "logs");
    tools::StandinOptions options;
    tools::StandinBackend server(options);
    const auto cfg = zorvex::testing::standin_config(server, options, tmp / "logs");
    SettingsDraft draft{cfg, true};

    const json good = check_draft(draft);
    EXPECT_TRUE(good["ok"]) << good.dump(2);
    for (const auto& line : good["lines"]) {
        EXPECT_TRUE(line["passed"]) << line.dump();
        EXPECT_EQ(line["hint"], "");
    }

    // The wrong key contains kKey, so the search through the whole dump finds it if a message, a
    // hint or another member repeats the key as given.
    draft.values.appwrite_api_key = "the-wrong-" + kKey;
    const json wrong = check_draft(draft);
    EXPECT_FALSE(wrong["ok"]);
    EXPECT_EQ(wrong.dump().find(kKey), std::string::npos) << wrong.dump(2);
    // The loop asserts only on a line that matches, so the flag is needed to fail the test when no
    // line blames the key.
    bool key_line = false;
    for (const auto& line : wrong["lines"]) {
        if (!line["passed"] && line["field"] == "appwrite_api_key") {
            key_line = true;
            EXPECT_THAT(line["hint"].get<std::string>(), HasSubstr("appwrite_api_key"));
        }
    }
    EXPECT_TRUE(key_line) << wrong.dump(2);
}

}  // namespace
}  // namespace zorvex::control
