// The race's document id, the record of what the backend confirmed, and the retry policy.

#include "zorvex/watcher/delivery.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "zorvex/platform/debug_log.hpp"
#include "zorvex/watcher/delivery_journal.hpp"
#include "zorvex/watcher/race_document.hpp"

namespace zorvex::watcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zorvex::testing::read_file;
using zorvex::testing::write_file;

TEST(RaceDocumentId, IsTheKeysSha256WithinAppwritesRulesForCustomIds) {
    // The digests come from Python's hashlib: the id never changes between versions or editions.
    struct Case {
        const char* label;
        std::string key;
        // The letter r and 35 hex digits, 36 characters in all: the 64 digits of a whole SHA-256
        // would not fit the limit checked below.
        std::string id;
    } cases[] = {
        {"ascii", "T1-20261214190753-Sunset Harbor-P", "rd3a161e14df04981f2d2e03bf46f1750c55"},
        {"UTF-8 player", "T1-20260315-Rainbow Road-Zoé", "r2c31933ba1902ad8661a87413f1d3ebafa1"},
        {"empty", "", "re3b0c44298fc1c149afbf4c8996fb92427a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string id = race_document_id(c.key);
        EXPECT_EQ(id, c.id);
        // 1-36 characters of [A-Za-z0-9._-], not starting with one of ".-_".
        ASSERT_EQ(id.size(), 36u);
        // The cast matters: isalpha is undefined for a negative char, which a byte above 127 can
        // be.
        EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(id[0])));
        // This only limits the alphabet to lower-case hex digits and r; that the r stands in front
        // is settled by the exact comparison above.
        EXPECT_EQ(id.find_first_not_of("0123456789abcdefr"), std::string::npos);
    }
}

// Status alone does not decide a 409: the error type tells a race already held, which counts as
// delivered, from other conflicts, which are refused. A 409 without a type is refused too.
TEST(UploadFailures, WhatMayPassIsRetriedAndAnIdAlreadyHeldIsDelivered) {
    struct Case {
        const char* label;
        // Zero stands for no reply at all.
        long status;
        const char* type;
        // The one row that sets this has status 200, so a cut reply must be retried even though
        // its status reads as success.
        bool timed_out;
        UploadFailure expected;
        // Set in a single row and false by default. Retrying there is harmless to the count of
        // races: the id follows from the race key, so if the first attempt did store the document,
        // the repeat meets a 409 that classifies as already stored.
        bool unconfirmed = false;
    } cases[] = {
        {"no reply", 0, "", false, UploadFailure::retry_later},
        {"reply cut by the time-out", 200, "", true, UploadFailure::retry_later},
        {"408", 408, "", false, UploadFailure::retry_later},
        {"429", 429, "general_rate_limit_exceeded", false, UploadFailure::retry_later},
        {"500", 500, "general_unknown", false, UploadFailure::retry_later},
        {"503 from a proxy", 503, "", false, UploadFailure::retry_later},
        {"document held", 409, "document_already_exists", false, UploadFailure::already_stored},
        {"row held", 409, "row_already_exists", false, UploadFailure::already_stored},
        {"race held under another id (collection)", 409, "document_unique_constraint_violation",
         false, UploadFailure::already_stored},
        {"race held under another id (table)", 409, "row_unique_constraint_violation", false,
         UploadFailure::already_stored},
        {"2xx that showed nothing stored", 200, "", false, UploadFailure::retry_later, true},
        {"another conflict", 409, "document_update_conflict", false, UploadFailure::refused},
        {"409 that is no Appwrite error", 409, "", false, UploadFailure::refused},
        {"400", 400, "document_invalid_structure", false, UploadFailure::refused},
        {"401", 401, "user_unauthorized", false, UploadFailure::refused},
        {"403", 403, "", false, UploadFailure::refused},
        {"404", 404, "collection_not_found", false, UploadFailure::refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new error for each row, so nothing carries over from the row before.
        backend::BackendError error;
        error.status = c.status;
        error.type = c.type;
        error.timed_out = c.timed_out;
        error.unconfirmed = c.unconfirmed;
        EXPECT_EQ(classify(error), c.expected);
    }
}

TEST(Backoff, DoublesFromFiveSecondsToFiveMinutesWithJitterAndHonoursRetryAfter) {
    double draw = 0.999;
    // The draw is captured by reference, so changing the variable further down steers this same
    // object.
    Backoff backoff([&draw] { return draw; });
    std::vector<long long> longest;
    for (int i = 0; i < 9; ++i) longest.push_back(backoff.after_failure().count());
    // With a draw just under 1 the waits round to the full steps. After 160 the next doubling
    // would be 320, which the limit holds at 300.
    EXPECT_EQ(longest, (std::vector<long long>{5, 10, 20, 40, 80, 160, 300, 300, 300}));

    draw = 0.0;  // the shortest draw is half the wait
    // Puts the row back to its 5 s step; without it the next wait would be drawn from the 300 s
    // one.
    backoff.reset();
    EXPECT_EQ(backoff.after_failure(), 3s);  // 2.5 s, rounded
    EXPECT_EQ(backoff.after_failure(), 5s);
    // The server's own ask, within bounds; it still counts as a failure in the row.
    EXPECT_EQ(backoff.after_failure(42s), 42s);
    // A whole day is more than the bound allows, so the bound is returned instead of the server's
    // figure.
    EXPECT_EQ(backoff.after_failure(24h), kLongestRetryAfter);
    // The fifth failure since the reset. The steps are 5, 10, 20, 40 and 80 s, and half of 80 is
    // 40, which shows that the two waits set by the server moved the row on as well.
    EXPECT_EQ(backoff.after_failure(), 40s);
}

// Gives each test an empty folder and settings for one backend target. The record's file name is
// derived from the settings, so record() follows any change a test makes to cfg.
class JournalTest : public ::testing::Test {
  protected:
    JournalTest() {
        cfg.appwrite_endpoint = "http://127.0.0.1:1/v1";
        cfg.appwrite_project = "p";
        cfg.db_id = "db";
        cfg.collection_id = "races";
    }
    fs::path record() const { return folder / DeliveryJournal::file_name(cfg); }

    zorvex::testing::TempDir tmp;
    // Must stay below tmp: members are initialised in the order they are declared, and this one
    // reads tmp's path.
    const fs::path folder = tmp.path();
    config::WatchConfig cfg;
};

TEST_F(JournalTest, ConfirmationsSurviveAReopenPerBackendTarget) {
    const std::string a = race_document_id("a"), b = race_document_id("b");
    {
        // The inner block ends this journal's life before the next open, so what the second one
        // holds can only have come from the file.
        auto journal = DeliveryJournal::open(folder, cfg);
        EXPECT_FALSE(journal.holds(a));
        journal.record(a);
        journal.record(a);  // once
        EXPECT_TRUE(journal.holds(a));
    }
    EXPECT_EQ(read_file(record()), a + "\n");
    auto again = DeliveryJournal::open(folder, cfg);
    EXPECT_TRUE(again.holds(a));
    EXPECT_FALSE(again.holds(b));
    // Another tournament's settings read a record of their own.
    for (std::string config::WatchConfig::*member :
         {&config::WatchConfig::appwrite_endpoint, &config::WatchConfig::appwrite_project,
          &config::WatchConfig::db_id, &config::WatchConfig::collection_id}) {
        // Each pass changes one field on a fresh copy, so a failure means that this field alone
        // does not separate the records.
        config::WatchConfig other = cfg;
        other.*member += "2";
        EXPECT_FALSE(DeliveryJournal::open(folder, other).holds(a));
    }
    // No folder: nothing is remembered and nothing written.
    auto none = DeliveryJournal::open({}, cfg);
    none.record(b);
    // Within this object b still counts as held, though no file backs it. The unchanged record
    // below shows that b was not written there either.
    EXPECT_TRUE(none.holds(b));
    EXPECT_EQ(read_file(record()), a + "\n");
}

TEST_F(JournalTest, ATornOrDamagedLineIsPassedOverAndTheRecordWrittenWhole) {
    const std::string a = race_document_id("a"), b = race_document_id("b");
    // A crash in the middle of an append, and a line damaged on disk.
    write_file(record(), a + "\n" + "r12zz\n" + b + "\n" + b.substr(0, 20));
    auto journal = DeliveryJournal::open(folder, cfg);
    EXPECT_TRUE(journal.holds(a));
    EXPECT_TRUE(journal.holds(b));
    EXPECT_EQ(journal.size(), 2u);
    // Checked before any call to record, so it is opening the journal that rewrites the file.
    EXPECT_EQ(read_file(record()), a + "\n" + b + "\n");
    // Appends after it start on a line of their own.
    const std::string c = race_document_id("c");
    journal.record(c);
    EXPECT_TRUE(DeliveryJournal::open(folder, cfg).holds(c));
}

TEST_F(JournalTest, ALineIsNeverGluedOntoATornOneThatCouldNotBeWrittenAway) {
    const std::string a = race_document_id("a"), b = race_document_id("b");
    write_file(record(), a + "\n" + b.substr(0, 20));
    // The copy beside it cannot be made: the record stays as it is, torn line and all.
    const fs::path beside = fs::path(record()).concat(".new");
    // The folder is given a child because a non-empty one can be neither opened as a file nor
    // taken away by a plain remove.
    fs::create_directories(beside / "in the way");
    {
        auto journal = DeliveryJournal::open(folder, cfg);
        EXPECT_TRUE(journal.holds(a));
        // Opening must leave the torn bytes alone when it cannot replace the file.
        EXPECT_EQ(read_file(record()), a + "\n" + b.substr(0, 20));
        // The first append has to end the torn piece with a line break before writing its own id.
        // The second must not add another, since the expected text has no blank line.
        journal.record(b);
        journal.record(race_document_id("c"));
    }
    EXPECT_EQ(read_file(record()),
              a + "\n" + b.substr(0, 20) + "\n" + b + "\n" + race_document_id("c") + "\n");
    fs::remove_all(beside);
    EXPECT_TRUE(DeliveryJournal::open(folder, cfg).holds(b));
}

TEST_F(JournalTest, ALinkInPlaceOfTheRecordIsNeitherFollowedNorReplaced) {
    const std::string a = race_document_id("a");
    const fs::path elsewhere = folder / "elsewhere";
    fs::create_directories(elsewhere);
    struct Case {
        const char* label;
        fs::path target;
        std::string holds;  // what the target holds before; empty: missing
    };
    const Case cases[] = {
        {"a link to a missing file", elsewhere / "missing.txt", ""},
        {"a link to a torn record", elsewhere / "torn.txt", a + "\nr12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (!c.holds.empty()) write_file(c.target, c.holds);
        // The error_code form does not throw where links are unsupported or not permitted, so the
        // test can be skipped instead of failing.
        std::error_code ec;
        fs::create_symlink(c.target, record(), ec);
        if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
        {
            auto journal = DeliveryJournal::open(folder, cfg);
            journal.record(race_document_id("b"));
            // Held in memory only, as the target's content is compared with what it was before.
            EXPECT_TRUE(journal.holds(race_document_id("b")));
        }
        // is_symlink examines the link itself, whereas exists below follows it to the target.
        EXPECT_TRUE(fs::is_symlink(record()));
        EXPECT_EQ(fs::exists(c.target) ? read_file(c.target) : "", c.holds);
        // Removes the link and not its target; the next case needs the name free to create its
        // own.
        fs::remove(record());
    }
}

TEST_F(JournalTest, ARecordThatCannotBeReadIsSetAsideAndANewOneBegun) {
    fs::create_directories(record());  // a folder where the file should be
    auto journal = DeliveryJournal::open(folder, cfg);
    EXPECT_EQ(journal.size(), 0u);
    // The folder ends up under the .bad name, which frees the record's name for the file written
    // below.
    EXPECT_TRUE(fs::is_directory(fs::path(record()).concat(".bad")));
    const std::string a = race_document_id("a");
    journal.record(a);
    EXPECT_TRUE(DeliveryJournal::open(folder, cfg).holds(a));
}

TEST_F(JournalTest, AFullRecordKeepsTheNewestRaces) {
    std::string lines;
    // Ten more than the journal keeps, numbered from 0 and oldest first. Numbers 0 to 9 must go,
    // so 9 is the last one lost and 10 the first one kept.
    for (std::size_t i = 0; i < kJournalKeeps + 10; ++i) {
        lines += race_document_id(std::to_string(i)) + "\n";
    }
    write_file(record(), lines);
    auto journal = DeliveryJournal::open(folder, cfg);
    EXPECT_EQ(journal.size(), kJournalKeeps);
    EXPECT_FALSE(journal.holds(race_document_id("9")));
    EXPECT_TRUE(journal.holds(race_document_id("10")));
    EXPECT_TRUE(journal.holds(race_document_id(std::to_string(kJournalKeeps + 9))));
    // Each line is a 36-character id and its line break, 37 bytes. The size also shows that
    // opening shortened the file, not just the list in memory.
    EXPECT_EQ(fs::file_size(record()), kJournalKeeps * 37);
}

}  // namespace
}  // namespace zorvex::watcher
