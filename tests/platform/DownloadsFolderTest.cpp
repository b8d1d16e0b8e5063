/*
 * Checks how the downloads folder is found and that a rename never overwrites a file. Each lookup
 * case builds its own temporary tree, sets or clears the environment variables, may write a
 * user-dirs.dirs file, and compares the answer with a path inside that tree. The environment
 * belongs to the whole process, so it has to be set before the lookup is called. The rename test
 * walks one file through a taken target, a free target and a missing source.
 */
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs_downloads/DownloadsFolder.h"
#include "tests/support/TestSupport.h"

namespace {

// For the inputs nullptr means not present at all, while an empty expected path means that the
// lookup must give no folder.
struct DownloadsCase {
    const char* what;
    const char* envValue;   // XDG_DOWNLOAD_DIR, relative to the temp root; nullptr = unset
    const char* dirsLine;   // line in user-dirs.dirs; nullptr = no file
    bool withHome;
    const char* expected;   // relative to the temp root; "" = no folder
};
// GoogleTest finds this by its name and prints the case's label instead of its raw bytes.
void PrintTo(const DownloadsCase& c, std::ostream* os) { *os << c.what; }

class DownloadsFolderLookup : public ::testing::TestWithParam<DownloadsCase> {};

TEST_P(DownloadsFolderLookup, FollowsTheUserDirsRules)
{
    const DownloadsCase& c = GetParam();
    kstest::TempFolders folders;
    const std::string root = folders.root();
    if (c.envValue)
        setenv("XDG_DOWNLOAD_DIR", (root + "/" + c.envValue).c_str(), 1);
    else
        unsetenv("XDG_DOWNLOAD_DIR");
    if (c.dirsLine) {
        std::string line = c.dirsLine;
        // The temporary root is known only at run time, so absolute paths in the table carry this
        // six-character marker.
        const auto at = line.find("@ROOT@");
        if (at != std::string::npos)
            line.replace(at, 6, root);
        kstest::WriteFile(root + "/config/user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n" + line + "\n");
    }
    kstest::WriteFile(root + "/home/a-file", "x");
    if (!c.withHome)
        unsetenv("HOME");
    const std::string got = ks::platform::DownloadsFolder();
    if (std::string(c.expected).empty()) {
        EXPECT_EQ(got, "");
    } else {
        EXPECT_EQ(got, root + "/" + c.expected);
        // No step above makes this folder, so the lookup must have created it.
        EXPECT_TRUE(std::filesystem::is_directory(got));
    }
}

// The label becomes part of the test name, so it may hold only letters, digits and underscores. A
// relative path in the file gives no folder, not the fallback to Downloads.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadsFolderLookup,
    ::testing::Values(
        DownloadsCase{"environment", "elsewhere/dl", nullptr, true, "elsewhere/dl"},
        DownloadsCase{"environment_trailing_slash", "dl2/", nullptr, true, "dl2"},
        DownloadsCase{"user_dirs_home", nullptr, "XDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"", true, "home/Herunterladen"},
        DownloadsCase{"user_dirs_absolute", nullptr, "  XDG_DOWNLOAD_DIR=\"@ROOT@/abs dl\"", true, "abs dl"},
        DownloadsCase{"user_dirs_relative", nullptr, "XDG_DOWNLOAD_DIR=\"relative\"", true, ""},
        DownloadsCase{"fallback", nullptr, nullptr, true, "home/Downloads"},
        DownloadsCase{"not_a_folder", "home/a-file", nullptr, true, ""},
        DownloadsCase{"no_home", nullptr, nullptr, false, ""}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(RenameNoReplace, NeverReplacesAnExistingFile)
{
    kstest::TempFolders folders;
    const std::string a = folders.path("a"), b = folders.path("b"), c = folders.path("c");
    kstest::WriteFile(a, "new");
    kstest::WriteFile(b, "old");
    // A refused rename must leave both files as they were.
    EXPECT_EQ(ks::platform::RenameNoReplace(a, b), ks::platform::RenameResult::kTargetExists);
    EXPECT_EQ(kstest::ReadFile(a), "new");
    EXPECT_EQ(kstest::ReadFile(b), "old");
    EXPECT_EQ(ks::platform::RenameNoReplace(a, c), ks::platform::RenameResult::kDone);
    EXPECT_EQ(kstest::ReadFile(c), "new");
    EXPECT_FALSE(std::filesystem::exists(a));
    // The source is gone by now. That is reported as a failure, although the target exists too.
    EXPECT_EQ(ks::platform::RenameNoReplace(a, c), ks::platform::RenameResult::kFailed);
}

}  // namespace
