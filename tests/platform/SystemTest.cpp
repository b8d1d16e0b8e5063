// Program path, known folders, GUIDs, the product version and the shared
// memory that stands in for named file mappings.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs/KnownFolders.h"
#include "platform/sys/SharedMemory.h"
#include "platform/sys/System.h"
#include "tests/support/TestSupport.h"

using namespace ks::platform;

namespace {

// Checks the system helpers against the real environment: path splitting, known folders, GUID
// bits, the product version and named shared memory. The first and the last three groups need no
// fixture, while the folder test works by changing environment variables under a TempFolders
// object, so its steps depend on their order. The shared-memory test forks children, because
// whether a block counts as published has to be judged from another process.
TEST(ProgramPathTest, SplitsFolderFileAndName)
{
    const struct {
        const char* path;
        const char* folder;
        const char* file;
        const char* name;
    } cases[] = {
        {"/opt/Apps/X/Prog.exe", "/opt/Apps/X", "Prog.exe", "Prog"},
        {"/usr/bin/receiver", "/usr/bin", "receiver", "receiver"},
        {"/a/b/x.tar.gz", "/a/b", "x.tar.gz", "x.tar"},
        {"/Prog", "", "Prog", "Prog"},
    };
    // The name ends at the last dot only, so "x.tar.gz" gives "x.tar". A program directly below
    // the root has an empty folder, not "/".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ProgramPathParts p = SplitProgramPath(c.path);
        EXPECT_EQ(p.folder, c.folder);
        EXPECT_EQ(p.fileName, c.file);
        EXPECT_EQ(p.name, c.name);
    }
    // Ties the test to its own binary: renaming the test program breaks this line.
    EXPECT_EQ(SplitProgramPath(ProgramFilePath()).fileName, "platform_tests");
}

TEST(KnownFoldersTest, FollowOverridesThenUserDirsThenHome)
{
    // The first lookups rely on the variables being set to these folders already; the test then
    // removes them one by one to reach the next fallback.
    kstest::TempFolders folders;
    EXPECT_EQ(KnownFolderPath(KnownFolder::RoamingAppData, false), folders.path("appdata"));
    EXPECT_EQ(KnownFolderPath(KnownFolder::ProgramData, false), folders.path("programdata"));
    EXPECT_EQ(KnownFolderPath(KnownFolder::Downloads, false), folders.path("home/Downloads"));

    unsetenv("APPDATA");
    unsetenv("PROGRAMDATA");
    EXPECT_EQ(KnownFolderPath(KnownFolder::RoamingAppData, false), folders.path("config"));
    EXPECT_EQ(KnownFolderPath(KnownFolder::ProgramData, false), folders.path("data"));
    unsetenv("XDG_CONFIG_HOME");
    // Without XDG_CONFIG_HOME the path falls back to .config below the home folder.
    EXPECT_EQ(KnownFolderPath(KnownFolder::RoamingAppData, false), folders.path("home/.config"));

    // user-dirs.dirs below $XDG_CONFIG_HOME, then ~/Pictures.
    setenv("XDG_CONFIG_HOME", folders.path("config").c_str(), 1);
    unsetenv("XDG_PICTURES_DIR");
    unsetenv("XDG_DESKTOP_DIR");
    // The file names only the pictures folder, with $HOME to be expanded. The desktop has no entry
    // and so falls back to home/Desktop.
    kstest::WriteFile(folders.path("config/user-dirs.dirs"), "# written by xdg-user-dirs-update\n"
                                                             "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    EXPECT_EQ(KnownFolderPath(KnownFolder::Pictures, false), folders.path("home/Bilder"));
    EXPECT_EQ(KnownFolderPath(KnownFolder::Desktop, false), folders.path("home/Desktop"));
    EXPECT_FALSE(std::filesystem::exists(folders.path("home/Bilder")));
    // The second argument asks for the folder to be created; the lookup with false just above left
    // the disk untouched.
    KnownFolderPath(KnownFolder::Pictures, true);
    EXPECT_TRUE(std::filesystem::is_directory(folders.path("home/Bilder")));
}

TEST(GuidTest, RandomVersionFourWithRfcVariant)
{
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        Guid g;
        ASSERT_TRUE(CreateGuid(&g));
        // The version sits in the top four bits of Data3: 0x4ABC >> 12 is 4.
        EXPECT_EQ(g.Data3 >> 12, 4);
        // The variant is the top two bits, binary 10, so the first byte of Data4 lies between 0x80
        // and 0xBF.
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
        // The raw bytes serve as the set's key, so a repeated GUID would leave fewer than 64
        // entries.
        seen.insert(std::string(reinterpret_cast<const char*>(&g), sizeof g));
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(ProductVersionTest, ComesFromTheBuild)
{
    uint16_t parts[4] = {};
    ASSERT_TRUE(ProductVersionParts(parts));
    EXPECT_EQ(std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
                  std::to_string(parts[3]),
              KS_TEST_PROJECT_VERSION);
}

TEST(SharedMemoryTest, LivesWhileAProcessHoldsIt)
{
    // The process id keeps test runs at the same time from sharing one block.
    const std::string name = "kstest-mapping-" + std::to_string(getpid());
    EXPECT_EQ(SharedMemory::OpenExisting(name, 256), nullptr);
    {
        // The inner scope ends this process's hold on the block before the second child looks for
        // it.
        auto created = SharedMemory::Create(name, 256);
        ASSERT_NE(created, nullptr);
        std::strcpy(reinterpret_cast<char*>(created->data()), "/home/u/.config/Share/Prog");

        // Another process sees the block while we hold it.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto seen = SharedMemory::OpenExisting(name, 256);
            const bool ok =
                seen && std::strcmp(reinterpret_cast<char*>(seen->data()), "/home/u/.config/Share/Prog") == 0;
            // _exit ends the child without running the test framework's exit handlers or flushing
            // output buffers copied from the parent.
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Nobody holds it any more: a stale block is not a published one.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(SharedMemory::OpenExisting(name, 256) == nullptr ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Removes the object under its full system name, which is a slash, the mapping name and the
    // user id. The result is ignored.
    shm_unlink(("/" + name + "-" + std::to_string(getuid())).c_str());
}

}  // namespace
