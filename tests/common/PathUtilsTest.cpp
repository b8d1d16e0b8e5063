// Folder functions inside this test program: pointers that stay valid while
// results change, and the one-level folder creation.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/CharacterSet.h"
#include "common/PathUtils.h"
#include "tests/common/CommonryFixtures.h"

namespace fs = std::filesystem;
using TQUtils::PathUtils;

namespace {

TEST(PathUtilsTest, ReturnedTextsStayValidWhenTheResultChanges)
{
    const std::string pictures = commonrytest::g_folders->path("home/Pictures");
    const char* before = PathUtils::GetPicturePath();
    const wchar_t* beforeWide = PathUtils::GetPictureWPath();
    EXPECT_STREQ(before, (pictures + "/commonry_tests").c_str());

    const std::string moved = commonrytest::g_folders->path("home/Bilder");
    setenv("XDG_PICTURES_DIR", moved.c_str(), 1);
    const char* after = PathUtils::GetPicturePath();
    setenv("XDG_PICTURES_DIR", pictures.c_str(), 1);
    EXPECT_STREQ(after, (moved + "/commonry_tests").c_str());
    EXPECT_TRUE(fs::is_directory(moved));  // the shell folder is made, not the program's
    // What the first caller holds was neither changed nor freed.
    EXPECT_STREQ(before, (pictures + "/commonry_tests").c_str());
    EXPECT_EQ(CharacterSet::WstringToString(beforeWide), pictures + "/commonry_tests");

    // Many threads asking at once all get the same, intact text.
    std::vector<std::thread> threads;
    std::vector<std::string> seen(8);
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] {
            for (int k = 0; k < 200; ++k) {
                const char* p = PathUtils::GetDocumentPath();
                const char* n = PathUtils::GetAppExecuteName();
                seen[i] = std::string(p) + "|" + n;
            }
        });
    for (auto& t : threads)
        t.join();
    for (const auto& s : seen)
        EXPECT_EQ(s, commonrytest::g_folders->path("home/Documents/commonry_tests") + "|commonry_tests");
}

TEST(PathUtilsTest, CreatesOneFolderLevelOnly)
{
    const std::string root = commonrytest::g_folders->path("made");
    const struct {
        std::string path;
        bool existsAfter;
    } cases[] = {
        {root + "/a/b", false},  // parent missing: nothing is made
        {root, true},
        {root + "/a", true},
        {root + "/a", true},     // already there
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        PathUtils::CheckFilePathAndCreate(CharacterSet::StringToWstring(c.path));
        EXPECT_EQ(PathUtils::CheckFileExists(CharacterSet::StringToWstring(c.path)), c.existsAfter);
    }
    kstest::WriteFile(root + "/a/file", "x");
    EXPECT_TRUE(PathUtils::CheckFileExists(CharacterSet::StringToWstring(root + "/a/file")));
    EXPECT_FALSE(PathUtils::CheckFileExists(L""));
}

}  // namespace
