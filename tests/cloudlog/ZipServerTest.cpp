// The log zip writer on real folders: nested files enter flat with their
// bytes, only regular files are read, and failures are reported.
#include "cloudlog/ZipServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

#include "tests/cloudlog/CloudLogTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

// Builds folder trees in temporary folders, has ZipServer zip them and compares what ReadZip finds
// in the archive on disk. Each test keeps one writer for all its calls, so later calls also check
// that state left by earlier ones, failed or not, does no harm. The order of the calls therefore
// matters.
TEST(ZipServer, EveryRegularFileBelowTheFolderEntersUnderItsBareName)
{
    kstest::TempFolders folders;
    const std::string dir = folders.path("copy");
    std::string binary;
    // 7919 leaves 239 modulo 256 and is odd, so the bytes run 0, 239, 222 and on through all 256
    // values, NUL included, before repeating.
    for (int i = 0; i < 70000; ++i)
        binary += static_cast<char>((i * 7919) & 0xFF);
    cloudtest::MakeFiles(dir, {{"top.log", "top"}, {"a/b/c/deep.log", "deep"}, {"a/binary.dmp", binary},
                               {"a/empty.txt", ""}, {"ünïcode-名前.log", "utf-8 name"}});
    // Opening a pipe that has no writer for reading blocks by default, so a walk that read it
    // would hang here.
    ASSERT_EQ(mkfifo((dir + "/a/pipe").c_str(), 0600), 0);
    const std::string zip = folders.path("out.zip");

    ZipServer writer;
    ASSERT_TRUE(writer.CreateZipFromDir(zip, dir));
    const cloudtest::Pairs entries = cloudtest::ReadZip(kstest::ReadFile(zip));
    const std::map<std::string, std::string> expected = {{"top.log", "top"}, {"deep.log", "deep"},
                                                         {"binary.dmp", binary}, {"empty.txt", ""},
                                                         {"ünïcode-名前.log", "utf-8 name"}};
    const std::map<std::string, std::string> zipped(entries.begin(), entries.end());
    EXPECT_EQ(zipped, expected);
    // The map folds entries of one name together, so the count is what shows a file stored twice.
    EXPECT_EQ(entries.size(), expected.size());

    // The same writer makes a second archive from scratch.
    cloudtest::MakeFiles(folders.path("second"), {{"one.log", "1"}});
    ASSERT_TRUE(writer.CreateZipFromDir(zip, folders.path("second")));
    const cloudtest::Pairs second = {{"one.log", "1"}};
    EXPECT_EQ(cloudtest::ReadZip(kstest::ReadFile(zip)), second);
}

TEST(ZipServer, MissingFolderOrUnwritableArchiveFails)
{
    kstest::TempFolders folders;
    cloudtest::MakeFiles(folders.path("logs"), {{"a.log", "a"}});
    ZipServer writer;
    EXPECT_FALSE(writer.CreateZipFromDir(folders.path("out.zip"), folders.path("no-such-folder")));
    EXPECT_FALSE(writer.CreateZipFromDir(folders.path("no-such-folder/out.zip"), folders.path("logs")));
    writer.Close();
    EXPECT_TRUE(writer.CreateZipFromDir(folders.path("out.zip"), folders.path("logs")))
        << "Close between archives does not stop the next one";
}

}  // namespace
