/*
 * Checks how an emulator's log folder is proposed, chosen and remembered, and which warnings come
 * out of the emulator's Config.json. The tests lay out folders in a temp tree, describe a machine
 * by an EmulatorEnvironment that points into it, and compare the answers with plain text. The
 * rules for Windows or Linux are picked by a field of that environment, not by the system running
 * the tests. Answers depend on what exists on disk at the moment of the call, so several tests
 * create or remove files between calls, and the order of those steps matters.
 */
#include "zorvex/config/log_folders.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.hpp"
#include "zorvex/platform/system.hpp"

namespace zorvex::config {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The paths and origins proposed, with a mark on those that exist, for one-line comparisons.
std::vector<std::string> described(const std::vector<LogFolder>& folders, const fs::path& root) {
    // The relative path is worked out from the text alone, so folders that do not exist can be
    // described too. Forward slashes keep the expected strings the same everywhere: a missing
    // Picked/Logs under the root becomes "- Picked/Logs (origin)".
    std::vector<std::string> out;
    for (const auto& f : folders) {
        out.push_back((f.exists ? "+ " : "- ") + f.path.lexically_relative(root).generic_string() +
                      " (" + f.origin + ")");
    }
    return out;
}

// Machines laid out in a temp folder: where the emulator may be installed and keep its data.
EmulatorEnvironment windows_machine(const fs::path& root) {
    // No home is set here, so only app_data can lead to a per-user folder.
    EmulatorEnvironment env;
    env.windows_rules = true;
    env.app_data = root / "Roaming";
    return env;
}
EmulatorEnvironment linux_machine(const fs::path& root) {
    // app_data leads to the native folder, home/.config/Ryujinx/Logs, and home to the Flatpak one
    // below home/.var. Both are needed for the cases where the two compete.
    EmulatorEnvironment env;
    env.app_data = root / "home/.config";
    env.home = root / "home";
    return env;
}

// The environments are built afresh from root_ at each call and returned by value, so a test may
// change its own without touching what the next call returns.
class EmulatorLayout : public ::testing::Test {
  protected:
    EmulatorEnvironment windows() const { return windows_machine(root_.path()); }
    EmulatorEnvironment linux_env() const { return linux_machine(root_.path()); }
    void make(const fs::path& rest) const { fs::create_directories(root_ / rest); }

    TempDir root_;
};

// Three of the four proposals exist and Picked does not, which shows that the list keeps missing
// folders, marked "-", in their place.
TEST_F(EmulatorLayout, WindowsFoldersFollowTheEmulatorsOwnOrder) {
    make("Emu/Logs");
    make("Portable/portable/Logs");
    make("Roaming/Ryujinx/Logs");
    auto env = windows();
    // The order of this vector is the order of the first proposals. Portable holds a folder named
    // portable, so the Logs inside that is proposed and not Portable/Logs; Emu holds none, so its
    // Logs directly beside the program is.
    env.running_program_dirs = {root_ / "Emu", root_ / "Portable"};
    env.picked_program_dir = root_ / "Picked";
    EXPECT_EQ(described(emulator_log_folders(env), root_.path()),
              (std::vector<std::string>{
                  "+ Emu/Logs (beside the running Ryujinx.exe)",
                  "+ Portable/portable/Logs (portable, beside the running Ryujinx.exe)",
                  "- Picked/Logs (beside the Ryujinx.exe chosen or last seen running)",
                  "+ Roaming/Ryujinx/Logs (the emulator's folder in %APPDATA%)",
              }));
    EXPECT_EQ(found_log_folder(env)->path, root_ / "Emu/Logs");
}

// Only existing folders count as found, whatever their rank. In the second case Emu/portable
// exists, so Emu/portable/Logs is the first proposal, but it is missing and the search goes on to
// Roaming/Ryujinx/Logs.
TEST(EmulatorFolders, TheFirstFolderThatExistsIsFound) {
    struct Case {
        const char* label;
        std::vector<const char*> folders;  // made under the root
        bool windows;
        // Relative to the root; nullopt means that no folder may be found.
        std::optional<const char*> found;
    } cases[] = {
        {"Windows, nothing installed", {}, true, std::nullopt},
        {"Windows, a portable install whose Logs is not made yet",
         {"Emu/portable", "Roaming/Ryujinx/Logs"},
         true,
         "Roaming/Ryujinx/Logs"},
        // A program with a portable folder writes there, not beside itself.
        {"Windows, portable beats an old Logs beside the program",
         {"Emu/portable/Logs", "Emu/Logs"},
         true,
         "Emu/portable/Logs"},
        {"Windows, only the per-user folder",
         {"Roaming/Ryujinx/Logs"},
         true,
         "Roaming/Ryujinx/Logs"},
        {"Linux, the configuration folder",
         {"home/.config/Ryujinx/Logs"},
         false,
         "home/.config/Ryujinx/Logs"},
        {"Linux, the Flatpak's",
         {"home/.var/app/org.ryujinx.Ryujinx/config/Ryujinx/Logs"},
         false,
         "home/.var/app/org.ryujinx.Ryujinx/config/Ryujinx/Logs"},
        {"Linux, both: the native one first",
         {"home/.var/app/org.ryujinx.Ryujinx/config/Ryujinx/Logs", "home/.config/Ryujinx/Logs"},
         false,
         "home/.config/Ryujinx/Logs"},
        // Elsewhere than Windows a program that is not portable logs per user.
        {"Linux, a running program's own Logs is not the emulator's",
         {"Emu/Logs", "home/.config/Ryujinx/Logs"},
         false,
         "home/.config/Ryujinx/Logs"},
        {"Linux, a running portable program",
         {"Emu/portable/Logs", "home/.config/Ryujinx/Logs"},
         false,
         "Emu/portable/Logs"},
        {"a file where the folder should be is no folder", {}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new root for each case, since a folder left by an earlier case could be found by a
        // later one.
        TempDir root;
        for (const char* folder : c.folders) fs::create_directories(root / folder);
        // The label picks this extra step, so it must keep its opening words. Without the file the
        // case would only repeat that nothing is found in an empty tree.
        if (std::string(c.label).starts_with("a file")) {
            write_file(root / "home/.config/Ryujinx/Logs", "not a folder");
        }
        auto env = c.windows ? windows_machine(root.path()) : linux_machine(root.path());
        // Emu is named as running in every case, even where it was not created, so the per-user
        // cases also show a missing program folder being passed over.
        env.running_program_dirs = {root / "Emu"};
        const auto found = found_log_folder(env);
        // Fatal on a mismatch, so that *c.found below is read only when it holds a value.
        ASSERT_EQ(found.has_value(), c.found.has_value());
        if (found) {
            EXPECT_EQ(found->path, root / *c.found);
        }
    }
}

TEST_F(EmulatorLayout, SettingsThatNameAFolderKeepItAndAnEmptyOneIsFound) {
    WatchConfig named;
    named.ryujinx_log_dir = (root_ / "mine").string();
    // The folder "mine" is never created: a folder named in the settings is taken as it stands,
    // without a check that it exists.
    const auto kept = log_folder_for(named, linux_env());
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept.value().path, root_ / "mine");
    // This flag tells a detected folder from a configured one, and the text shown to the user gets
    // " (found)" only for the detected one.
    EXPECT_FALSE(kept.value().found);
    EXPECT_EQ(shown_log_folder(kept.value()), platform::path_text(root_ / "mine"));

    const WatchConfig empty;
    const auto none = log_folder_for(empty, linux_env());
    ASSERT_FALSE(none.ok());
    // No program is running in this environment, so the searched list holds just the native folder
    // and then the Flatpak one, in search order.
    EXPECT_EQ(
        none.error(),
        "ryujinx_log_dir is empty and no emulator log folder was found (searched: " +
            platform::path_text(root_ / "home/.config/Ryujinx/Logs") + ", " +
            platform::path_text(root_ / "home/.var/app/org.ryujinx.Ryujinx/config/Ryujinx/Logs") +
            ")");
    // A default environment gives no folder to propose, and the message then says so in words
    // instead of showing an empty list.
    EXPECT_EQ(log_folder_for(empty, EmulatorEnvironment{}).error(),
              "ryujinx_log_dir is empty and no emulator log folder was found (searched: nowhere "
              "known on this system)");

    // The same settings and environment now succeed, so the earlier failure must not be remembered
    // between calls.
    make("home/.config/Ryujinx/Logs");
    const auto found = log_folder_for(empty, linux_env());
    ASSERT_TRUE(found.ok());
    EXPECT_TRUE(found.value().found);
    EXPECT_EQ(shown_log_folder(found.value()),
              platform::path_text(root_ / "home/.config/Ryujinx/Logs") + " (found)");
}

// A start at logon, before the emulator runs, still finds the folder a start saw it use.
TEST_F(EmulatorLayout, TheRunningEmulatorsFolderIsRememberedPerUser) {
    // remembered_program_dir and remember_program_dir take no environment argument; APPDATA is
    // what leads them into the temp tree. It has to be set before the first of these calls, or the
    // user's real folder would be used.
    const testing::EnvVar appdata("APPDATA", (root_ / "Roaming").string());
    const fs::path kept = root_ / "Roaming/zorvex-client/emulator_folder.txt";
    EXPECT_FALSE(remembered_program_dir().has_value());

    auto env = windows();
    remember_running_emulator(env);  // none runs: nothing kept
    EXPECT_FALSE(fs::exists(kept));
    // With several programs running, the first in the list is the one kept.
    env.running_program_dirs = {root_ / "Emu", root_ / "Other"};
    remember_running_emulator(env);
    EXPECT_EQ(remembered_program_dir(), root_ / "Emu");
    // An explicit choice replaces what was kept from a running program. The result tells whether
    // the folder was accepted, and a relative one is not.
    ASSERT_TRUE(remember_program_dir(root_ / "Picked"));
    EXPECT_EQ(remembered_program_dir(), root_ / "Picked");
    EXPECT_FALSE(remember_program_dir("relative/dir"));

    // What is kept is read as hostile: a relative path, a control character, a folder, a huge
    // file all count as nothing kept.
    for (const std::string& bad :
         {std::string("relative/dir"), (root_ / "a\nb").string(), std::string(70 * 1024, 'a')}) {
        // The path with a line break is absolute, so only its control character can rule it out.
        // The failure message shows no more than 40 characters, because the last entry is 71,680
        // bytes long.
        write_file(kept, bad);
        EXPECT_FALSE(remembered_program_dir().has_value()) << bad.substr(0, 40);
    }
    // The file must go first, as a folder cannot be created under a name that a file still holds.
    fs::remove(kept);
    fs::create_directories(kept);
    EXPECT_FALSE(remembered_program_dir().has_value());
}

TEST(SwitchWarnings, NameTheSwitchThatKeepsRacesOutOfTheLog) {
    // Used only for the wording of the messages: the text to examine is passed in separately, and
    // nothing here creates this file.
    const fs::path file = "/emu/Config.json";
    const std::string file_log_off =
        "no log file is written: \"enable_file_log\" is false in /emu/Config.json; turn "
        "on Options > Settings > Logging > \"Enable Logging to File\" (or set it to true while "
        "the emulator is closed)";
    const std::string info_off =
        "races are left out of the log: \"logging_enable_info\" is false in "
        "/emu/Config.json; turn on Options > Settings > Logging > \"Enable Info Logs\" (or set it "
        "to true while the emulator is closed)";
    const std::string filtered =
        "races are left out of the log: \"logging_filtered_classes\" in "
        "/emu/Config.json leaves out ServicePrepo; empty the list or add \"ServicePrepo\" to it";
    // A warning needs clear evidence: a switch that is missing or of the wrong type, or text that
    // does not parse to an object, gives none. With both switches off, the file log's warning
    // comes first, and the comparison checks that order.
    struct Case {
        const char* label;
        std::string text;
        std::vector<std::string> expected;
    } cases[] = {
        {"both on", R"({"version": 68, "enable_file_log": true, "logging_enable_info": true})", {}},
        {"file log off",
         R"({"enable_file_log": false, "logging_enable_info": true})",
         {file_log_off}},
        {"info off, with the comments and trailing commas the emulator takes",
         "{\n  // mine\n  \"logging_enable_info\": false, /* off */\n}",
         {info_off}},
        {"both off",
         R"({"enable_file_log": false, "logging_enable_info": false})",
         {file_log_off, info_off}},
        {"a filter without the races' class",
         R"({"logging_filtered_classes": ["Application", "Gpu"]})",
         {filtered}},
        {"a filter with it", R"({"logging_filtered_classes": ["ServicePrepo"]})", {}},
        {"an empty filter lets every class through", R"({"logging_filtered_classes": []})", {}},
        {"switches missing: the emulator's defaults are on", R"({"version": 68})", {}},
        {"a switch of the wrong type says nothing", R"({"enable_file_log": "no"})", {}},
        {"not JSON", "enable_file_log = false", {}},
        {"not an object", "[false]", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(switch_warnings_of(c.text, file), c.expected);
    }
}

TEST_F(EmulatorLayout, SwitchesAreReadFromTheConfigurationOfTheFolderInUse) {
    const std::string off = R"({"enable_file_log": false})";
    auto env = windows();
    env.running_program_dirs = {root_ / "Emu"};
    make("Emu/Logs");
    make("Roaming/Ryujinx/Logs");
    // No Config.json anywhere: nothing is known, nothing said.
    EXPECT_TRUE(emulator_switch_warnings(env).empty());
    // The per-user file serves a program that has none beside it.
    write_file(root_ / "Roaming/Ryujinx/Config.json", off);
    // Fatal, because the next check reads element 0.
    ASSERT_EQ(emulator_switch_warnings(env).size(), 1u);
    EXPECT_NE(emulator_switch_warnings(env)[0].find(
                  platform::path_text(root_ / "Roaming/Ryujinx/Config.json")),
              std::string::npos);
    // One beside the program wins over it.
    write_file(root_ / "Emu/Config.json", R"({"enable_file_log": true})");
    // The per-user file still turns the log off at this point, so an empty result can come only
    // from the file beside the program.
    EXPECT_TRUE(emulator_switch_warnings(env).empty());
    // A folder named in the settings reads the file of the installation it belongs to.
    EXPECT_EQ(emulator_switch_warnings(env, root_ / "Roaming/Ryujinx/Logs").size(), 1u);
    // A Config.json that is a folder, or a huge one, is not read.
    fs::remove(root_ / "Emu/Config.json");
    fs::create_directories(root_ / "Emu/Config.json");
    // The per-user file would still give a warning, so an empty result also shows that there is no
    // falling back to it when the entry beside the program cannot be used.
    EXPECT_TRUE(emulator_switch_warnings(env).empty());
    fs::remove(root_ / "Emu/Config.json");
    // Well-formed JSON with the switch off and over 5 MiB (5u << 20 is 5,242,880 bytes) of
    // padding: if it were read, a warning would follow, so its size alone must keep it out.
    write_file(root_ / "Emu/Config.json",
               R"({"enable_file_log": false, "x": ")" + std::string(5u << 20, 'a') + "\"}");
    EXPECT_TRUE(emulator_switch_warnings(env).empty());
}

}  // namespace
}  // namespace zorvex::config
