// The settings-file module against real files: the reading rules of the
// profile functions, and writes that replace the file atomically and never
// let a value add lines.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/ini/Profile.h"
#include "tests/support/TestSupport.h"

using namespace ks::platform;

namespace {

// Runs the profile read and write functions on a real Config.ini in a temporary folder and checks
// both the returned values and what is left on disk. Reading is table-driven: a row's text becomes
// the whole file, then the same key is read once as text and once as an integer. The write tests
// start from a known file, call WriteProfileString and compare the full content, the inode or the
// folder listing. GoogleTest builds a new fixture for each test, so no file carries over.
struct ReadCase {
    const char* what;
    const char* file;
    const char* key;
    bool present;
    const char* text;  // value as text, when present
    int integer;       // ReadProfileInt with default -1
};

class ProfileTest : public ::testing::Test {
protected:
    kstest::TempFolders folders;
    // Must stay below folders: members are initialised in declaration order, and this initialiser
    // calls folders.path().
    std::string file = folders.path("Config.ini");
};

TEST_F(ProfileTest, ReadsValuesAsTheProfileFunctionsDo)
{
    const ReadCase cases[] = {
        {"absent key", "[GENERAL]\nOther=1\n", "Key", false, "", -1},
        {"key of another section", "[OTHER]\nKey=5\n[GENERAL]\n", "Key", false, "", -1},
        {"plain value", "[GENERAL]\nKey=42\n", "Key", true, "42", 42},
        {"stored -1 reads as the default", "[GENERAL]\nKey=-1\n", "Key", true, "-1", -1},
        {"empty text is present, integer falls back", "[GENERAL]\nKey=\n", "Key", true, "", -1},
        {"CRLF line ends", "[GENERAL]\r\nKey=7\r\nNext=8\r\n", "Next", true, "8", 8},
        {"names ignore case and blanks", "[ general ]\n  kEY  =  value here  \n", "Key", true, "value here", 0},
        {"quotes are removed", "[GENERAL]\nKey=\"  spaced \"\n", "Key", true, "  spaced ", 0},
        {"leading digits only", "[GENERAL]\nKey=12abc\n", "Key", true, "12abc", 12},
        {"non-numeric is 0", "[GENERAL]\nKey=abc\n", "Key", true, "abc", 0},
        {"first key wins", "[GENERAL]\nKey=1\nKey=2\n", "Key", true, "1", 1},
        {"comment is no key", "[GENERAL]\n;Key=1\n", "Key", false, "", -1},
        {"byte-order mark skipped", "\xEF\xBB\xBF[GENERAL]\nKey=3\n", "Key", true, "3", 3},
        {"value with '=' kept whole", "[GENERAL]\nKey=a=b\n", "Key", true, "a=b", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kstest::WriteFile(file, c.file);
        // The marker tells "absent" from "present but empty": an absent key must leave it alone,
        // while "Key=" must overwrite it with an empty string.
        std::string v = "untouched";
        EXPECT_EQ(ReadProfileString(file, "GENERAL", c.key, 5120, &v), c.present);
        EXPECT_EQ(v, c.present ? c.text : "untouched");
        // The default -1 comes back for an absent key and for empty text, but not for text without
        // leading digits: "abc" gives 0 and "12abc" gives 12.
        EXPECT_EQ(ReadProfileInt(file, "GENERAL", c.key, -1), c.integer);
    }
}

TEST_F(ProfileTest, MissingFileReadsAsAbsentAndLongValuesAreCut)
{
    std::string v;
    EXPECT_FALSE(ReadProfileString(folders.path("none.ini"), "GENERAL", "Key", 5120, &v));
    EXPECT_EQ(ReadProfileInt(folders.path("none.ini"), "GENERAL", "Key", -1), -1);

    // The size argument counts a terminator, as in the profile functions: of 6000 characters read
    // with size 5120, 5119 remain.
    kstest::WriteFile(file, "[GENERAL]\nKey=" + std::string(6000, 'v') + "\n");
    ASSERT_TRUE(ReadProfileString(file, "GENERAL", "Key", 5120, &v));
    EXPECT_EQ(v, std::string(5119, 'v'));
}

TEST_F(ProfileTest, WritesKeepOtherLinesAndNeverInjectLines)
{
    kstest::WriteFile(file, "; kept comment\r\n[GENERAL]\r\nA=1\r\nB=2\r\n\r\n[OTHER]\r\nA=9\r\n");
    // Key names match without regard to case, so "b" replaces the line "B=2" in place, and the
    // line takes the caller's spelling.
    ASSERT_TRUE(WriteProfileString(file, "GENERAL", "b", "changed"));
    // A new key goes below the section's last entry and above the blank line that separates it
    // from [OTHER].
    ASSERT_TRUE(WriteProfileString(file, "GENERAL", "C", "new"));
    // CR and LF each become one space, so "evil\r\nUuid" turns into "evil  Uuid" with two spaces
    // and the whole value stays on one line.
    ASSERT_TRUE(WriteProfileString(file, "GENERAL", "Name", "evil\r\nUuid=forged\n[X]"));
    // A section that does not exist yet is appended at the end of the file.
    ASSERT_TRUE(WriteProfileString(file, "THIRD", "K", "v"));
    EXPECT_EQ(kstest::ReadFile(file),
              "; kept comment\n[GENERAL]\nA=1\nb=changed\nC=new\nName=evil  Uuid=forged [X]\n\n"
              "[OTHER]\nA=9\n[THIRD]\nK=v\n");
    std::string v;
    EXPECT_FALSE(ReadProfileString(file, "GENERAL", "Uuid", 5120, &v));
    ASSERT_TRUE(ReadProfileString(file, "OTHER", "A", 5120, &v));
    EXPECT_EQ(v, "9");
}

TEST_F(ProfileTest, WriteReplacesTheFileInsteadOfRewritingIt)
{
    kstest::WriteFile(file, "[GENERAL]\nUuid=keep-me\n");
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    ASSERT_TRUE(WriteProfileString(file, "GENERAL", "DeviceName", "x"));
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    // A new inode: readers of the old file never saw it half-written.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(kstest::ReadFile(file), "[GENERAL]\nUuid=keep-me\nDeviceName=x\n");
    // No temporary file is left beside it.
    for (const auto& e : std::filesystem::directory_iterator(folders.root()))
        EXPECT_EQ(e.path().filename().string().find("Config.ini."), std::string::npos) << e.path();
}

TEST_F(ProfileTest, FailedWriteLeavesNoFileBehind)
{
    // A folder where the file should be: the rename cannot succeed.
    std::filesystem::create_directories(file);
    // The target is a folder here; in the next call the parent folder does not exist. Both must
    // return false.
    EXPECT_FALSE(WriteProfileString(file, "GENERAL", "Key", "v"));
    EXPECT_FALSE(WriteProfileString(folders.path("missing/Config.ini"), "GENERAL", "Key", "v"));
    for (const auto& e : std::filesystem::directory_iterator(folders.root()))
        EXPECT_EQ(e.path().filename().string().find("Config.ini."), std::string::npos) << e.path();
}

}  // namespace
