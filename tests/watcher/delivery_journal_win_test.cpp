// The record of races sent on Windows, where another program may hold it without sharing delete
// (a backup or a search indexer): then it cannot be written anew, and says so.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.hpp"
#include "zorvex/platform/system.hpp"
#include "zorvex/watcher/delivery_journal.hpp"
#include "zorvex/watcher/race_document.hpp"

namespace zorvex::watcher {
namespace {

namespace fs = std::filesystem;
using zorvex::testing::read_file;
using zorvex::testing::write_file;

TEST(DeliveryJournalOnWindows, ARecordHeldWithoutDeleteSharingKeepsEveryLineWhole) {
    zorvex::testing::TempDir tmp;
    config::WatchConfig cfg;
    cfg.appwrite_endpoint = "http://127.0.0.1:1/v1";
    const fs::path record = tmp.path() / DeliveryJournal::file_name(cfg);
    const std::string a = race_document_id("a"), b = race_document_id("b");
    // A torn last line: the record is to be written anew, and the rename over it fails.
    write_file(record, a + "\n" + b.substr(0, 20));
    {
        const HANDLE held = ::CreateFileW(platform::system_path(record).c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        auto journal = DeliveryJournal::open(tmp.path(), cfg);
        EXPECT_TRUE(journal.holds(a));
        journal.record(b);
        ::CloseHandle(held);
    }
    EXPECT_FALSE(fs::exists(fs::path(record).concat(".new")));
    EXPECT_EQ(read_file(record), a + "\n" + b.substr(0, 20) + "\n" + b + "\n");
    EXPECT_TRUE(DeliveryJournal::open(tmp.path(), cfg).holds(b));
}

}  // namespace
}  // namespace zorvex::watcher
