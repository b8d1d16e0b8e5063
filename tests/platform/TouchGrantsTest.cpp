// The touch-control list between the main program and the mouse-control
// daemon: what is published is what is read, a replaced list is seen at the
// next check, and a list that others could have written grants nobody.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/touch/TouchGrants.h"
#include "tests/support/TestSupport.h"

using namespace ks::platform;

namespace {

// Publishes touch-control lists and reads them back through TouchGrantReader, checking the file's
// content and mode as well as the answers. The first test keeps one reader across several
// publications, so a stale answer would show. The second puts unsuitable things at the list's path
// and expects a refusal with its reason, then publishes over the last of them.
TEST(TouchGrantsTest, PublishedListIsReadAndReplacedWhole)
{
    kstest::TempFolders folders;
    TouchGrantReader reader;
    EXPECT_FALSE(reader.IsGranted("10.1.2.3")) << "no file: nobody";

    ASSERT_TRUE(PublishTouchGrants({"10.1.2.3", "not an address", "10.1.2.300", "192.168.0.9"}));
    struct stat st {};
    ASSERT_EQ(::stat(TouchGrantsPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(kstest::ReadFile(TouchGrantsPath()), "10.1.2.3\n192.168.0.9\n");
    EXPECT_TRUE(reader.IsGranted("10.1.2.3"));
    EXPECT_TRUE(reader.IsGranted("192.168.0.9"));
    EXPECT_FALSE(reader.IsGranted("10.1.2.4"));
    EXPECT_FALSE(reader.IsGranted(""));

    ASSERT_TRUE(PublishTouchGrants({"192.168.0.9"}));
    EXPECT_FALSE(reader.IsGranted("10.1.2.3")) << "a withdrawal is seen at the next check";
    EXPECT_TRUE(reader.IsGranted("192.168.0.9"));
    // An empty list is a valid publication and withdraws every earlier grant.
    ASSERT_TRUE(PublishTouchGrants({}));
    EXPECT_FALSE(reader.IsGranted("192.168.0.9"));
}

TEST(TouchGrantsTest, ListOthersCouldWriteGrantsNobody)
{
    kstest::TempFolders folders;
    const std::string path = TouchGrantsPath();
    const struct {
        const char* name;
        // The functions capture path and folders by reference, so they must run while both are
        // alive.
        std::function<void()> make;
        const char* refusal;
    } cases[] = {
        {"group-writable", [&] { kstest::WriteFile(path, "10.0.0.1\n"); ::chmod(path.c_str(), 0620); },
         "writable by group or others"},
        {"world-writable", [&] { kstest::WriteFile(path, "10.0.0.1\n"); ::chmod(path.c_str(), 0606); },
         "writable by group or others"},
        {"symbolic link", [&] {
             kstest::WriteFile(folders.path("elsewhere"), "10.0.0.1\n");
             ::symlink(folders.path("elsewhere").c_str(), path.c_str());
         },
         "a symbolic link"},
        {"folder", [&] { ::mkdir(path.c_str(), 0700); }, "not a regular file"},
        {"oversized", [&] {
             std::string big;
             // Lines are added until the size passes the limit: at 9 bytes a line and a limit of
             // 65536, that takes 7282 lines, or 65538 bytes.
             while (big.size() <= kMaxTouchGrantFileBytes)
                 big += "10.0.0.1\n";
             kstest::WriteFile(path, big);
             ::chmod(path.c_str(), 0600);
         },
         "larger than 65536 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path.c_str());
        ::rmdir(path.c_str());
        // The path is cleared first with both calls, since unlink removes a file or link and rmdir
        // a folder; otherwise one row's leftover would spoil the next.
        c.make();
        // A new reader per row ties the refusal text to this row.
        TouchGrantReader reader;
        EXPECT_FALSE(reader.IsGranted("10.0.0.1"));
        EXPECT_EQ(reader.refusal(), c.refusal);
    }
    ::rmdir(path.c_str());
    // The oversized file of the last row is still in place, as rmdir does not remove files, so
    // publishing really has to replace it.
    ASSERT_TRUE(PublishTouchGrants({"10.0.0.1"})) << "a fresh list replaces what was refused";
    TouchGrantReader reader;
    EXPECT_TRUE(reader.IsGranted("10.0.0.1"));
    EXPECT_EQ(reader.refusal(), "");
}

}  // namespace
