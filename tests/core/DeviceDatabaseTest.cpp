// The remembered-device database on a real SQLite file in the test program's
// folders: creation from nothing, insert-or-ignore across a reopen, texts that
// would break pasted SQL, and files SQLite cannot use.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/CharacterSet.h"
#include "common/PathUtils.h"
#include "core/SqliteClient.h"
#include "tests/core/CoreTestRig.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

std::string DatabaseFolder()
{
    return CharacterSet::WstringToString(TQUtils::PathUtils::GetRemoteControlConfigWPath());
}

bool Holds(const std::vector<std::string>& texts, const std::string& text)
{
    return std::count(texts.begin(), texts.end(), text) == 1;
}

// A first start: neither the folder nor the file exists.
TEST(DeviceDatabase, FirstStartCreatesFolderFileAndEmptyTable)
{
    const std::string folder = DatabaseFolder();
    ASSERT_EQ(folder.rfind(coretest::ProgramFolder(), 0), 0u) << folder;
    if (coretest::DatabaseInUse())
        GTEST_SKIP() << "the device controller of this program holds the database open";
    fs::remove_all(folder);
    ASSERT_FALSE(fs::exists(folder));

    SqliteClient client;
    ASSERT_TRUE(client.Init());
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(SqliteClient::DatabasePath(), folder + "/MemoryTouchDevices.db");
    EXPECT_TRUE(fs::is_regular_file(SqliteClient::DatabasePath()));
    EXPECT_TRUE(client.GetAllStrings().empty()) << "an empty table reads as an empty list";
    EXPECT_FALSE(kstest::LogContains("SQL error")) << "an empty table is not an error";
}

// Each text is stored once however often it is inserted, survives a reopen,
// and is deleted exactly, never as a pattern or by pasted SQL.
TEST(DeviceDatabase, InsertOrIgnoreAcrossReopenAndExactDelete)
{
    const std::string texts[] = {
        "db-plain-6f1c2a90",
        "db-quote-'-\"-",
        "db-sql'); DELETE FROM STRINGS; --",
        "db-pattern-%",
        "db-pattern-_",
        "db-utf8-Gerät-设备",
    };
    const std::string lookalike = "db-pattern-x";  // what "%" or "_" would match as a pattern
    {
        SqliteClient client;
        ASSERT_TRUE(client.Init());
        for (const auto& text : texts) {
            SCOPED_TRACE(text);
            EXPECT_TRUE(client.InsertString(text));
            EXPECT_TRUE(client.InsertString(text)) << "a duplicate is ignored, not a failure";
        }
        EXPECT_TRUE(client.InsertString(lookalike));
    }

    SqliteClient reopened;
    ASSERT_TRUE(reopened.Init());
    std::vector<std::string> stored = reopened.GetAllStrings();
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(Holds(stored, text)) << "stored once, as it is";
        EXPECT_TRUE(reopened.InsertString(text)) << "still ignored after the reopen";
    }
    EXPECT_EQ(reopened.GetAllStrings(), stored) << "a repeated insert changes nothing";

    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(reopened.DeleteString(text));
        EXPECT_TRUE(reopened.DeleteString(text)) << "deleting what is not stored succeeds";
        stored = reopened.GetAllStrings();
        EXPECT_FALSE(Holds(stored, text));
        EXPECT_TRUE(Holds(stored, lookalike)) << "only the exact text goes";
    }
    EXPECT_TRUE(reopened.DeleteString(lookalike));
    reopened.Close();
    EXPECT_FALSE(reopened.InsertString("db-after-close")) << "a closed database is no success";
}

// Files SQLite cannot use: the failure is logged with SQLite's reason and
// reported as a failure by every call, which read as an empty list.
TEST(DeviceDatabase, UnusableFileFailsEveryCallLogged)
{
    struct Case {
        const char* name;
        void (*make)(const std::string& path);
        const char* logged;
    };
    const Case cases[] = {
        {"a folder where the file belongs", [](const std::string& path) { fs::create_directories(path); },
         "unable to open database file"},
        {"a file that is no database",
         [](const std::string& path) { kstest::WriteFile(path, std::string(4096, 'x')); }, "file is not a database"},
    };
    if (coretest::DatabaseInUse())
        GTEST_SKIP() << "the device controller of this program holds the database open";
    const std::string path = SqliteClient::DatabasePath();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path);
        c.make(path);
        SqliteClient client;
        EXPECT_FALSE(client.Init());
        EXPECT_TRUE(kstest::LogContains(c.logged));
        EXPECT_FALSE(client.InsertString("db-broken"));
        EXPECT_FALSE(client.DeleteString("db-broken"));
        EXPECT_TRUE(client.GetAllStrings().empty());
        EXPECT_TRUE(kstest::LogContains("SQL error: "));
    }
    fs::remove_all(path);
    SqliteClient healthy;
    EXPECT_TRUE(healthy.Init()) << "a usable file again opens again";
}

}  // namespace
