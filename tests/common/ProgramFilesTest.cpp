// What depends on the program file and on the first computation in a
// process: each case runs the probe program, copied under the name Prog.exe,
// in a process of its own with its own folders.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/common/CommonryFixtures.h"

namespace fs = std::filesystem;
using namespace commonrytest;

namespace {

class ProgramFilesTest : public ::testing::Test {
protected:
    std::string Env(const std::string& appdata) const
    {
        return "APPDATA='" + appdata + "' PROGRAMDATA='" + folders.path("programdata") + "'";
    }
    kstest::TempFolders folders;
    std::string bin = folders.path("Apps/X");
    std::string probe = InstallProbe(bin, "Prog.exe");
};

TEST_F(ProgramFilesTest, FoldersOfAFreshProfile)
{
    const std::string roam = folders.path("appdata");
    const std::string pd = folders.path("programdata");
    fs::remove_all(roam + "/Share");
    const ProbeOutput out = RunProbe(Env(roam), probe, "paths");
    ASSERT_EQ(out.status, 0) << out.prefix;
    const struct {
        const char* key;
        std::string value;
    } expected[] = {
        {"GetPathExe", "Prog.exe"},
        {"GetPathFolder", bin + "/"},  // cut right after the last "/", though the buffer was not cleared
        {"AppExecuteName", "Prog"},
        {"AppExecuteWName", "Prog"},
        {"AppExecutePath", bin},
        {"AppExecuteWPath", bin},
        {"InstallBat", bin + "/Setup.bat"},
        {"AppDataPath", roam + "/Prog"},
        {"AppDataWPath", roam + "/Prog"},
        {"LogPath", roam + "/Prog/Logs"},
        {"ProgramDataPath", pd},
        {"ProgramDataWPath", pd},
        {"ShareAppWPath", roam + "/Share/Prog"},
        {"ShareAppConfigPath", roam + "/Share/"},
        {"ShareDownloadPath", roam + "/Share/"},
        {"RemoteControlConfigWPath", roam + "/Share/Remotd"},
        {"ShareAppPath", pd + "/Share/Prog"},
        {"ShareLogPath", pd + "/ShareLog/Prog"},
        {"PicturePath", folders.path("home/Pictures/Prog")},
        {"DocumentPath", folders.path("home/Documents/Prog")},
        {"DeskTopPath", folders.path("home/Desktop")},
        {"AppKey", ""},
    };
    for (const auto& e : expected) {
        auto it = out.values.find(e.key);
        ASSERT_NE(it, out.values.end()) << e.key;
        EXPECT_EQ(it->second, e.value) << e.key;
    }
    EXPECT_TRUE(fs::is_directory(roam + "/Share/Prog"));
    EXPECT_TRUE(fs::is_directory(roam + "/Share/Remotd"));
    EXPECT_FALSE(fs::exists(roam + "/Prog/Logs"));  // nothing creates the log folder here
    EXPECT_FALSE(fs::exists(folders.path("home/Pictures/Prog")));  // only the shell folder is made
}

TEST_F(ProgramFilesTest, LongRoamingFolderIsUsedWhole)
{
    const std::string roam = folders.path(std::string(150, 'r') + "/" + std::string(150, 's'));
    fs::create_directories(roam);
    const ProbeOutput out = RunProbe(Env(roam), probe, "paths");
    ASSERT_EQ(out.status, 0);
    EXPECT_EQ(out.values.at("ShareAppWPath"), roam + "/Share/Prog");
    EXPECT_TRUE(fs::is_directory(roam + "/Share/Prog"));
    // The formatted application-data path would not fit in 259 bytes: empty, not cut.
    EXPECT_EQ(out.values.at("AppDataPath"), "");
    EXPECT_EQ(out.values.at("LogPath"), "");
}

TEST_F(ProgramFilesTest, ApplicationKeyFromVersionInfo)
{
    const struct {
        const char* json;  // nullptr: no file
        const char* key;
    } cases[] = {
        {nullptr, ""},
        {"{\"appName\": \"kavro-rx\"}", "kavro-rx"},
        {"// build 7\n{\"appName\": 5 /* number */}", "5"},
        {"{\"appName\": true}", "true"},
        {"{\"appName\": null}", ""},
        {"{\"appName\": {\"a\": 1}}", ""},
        {"[\"appName\"]", ""},
        {"{\"appName\": ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json ? c.json : "no file");
        fs::remove(bin + "/VersionInfo.json");
        if (c.json)
            kstest::WriteFile(bin + "/VersionInfo.json", c.json);
        const ProbeOutput out = RunProbe(Env(folders.path("appdata")), probe, "paths");
        ASSERT_EQ(out.status, 0);
        EXPECT_EQ(out.values.at("AppKey"), c.key);
    }
}

TEST_F(ProgramFilesTest, UuidAndNameSurviveARestart)
{
    const std::string roam = folders.path("appdata");
    const ProbeOutput first = RunProbe(Env(roam), probe, "settings");
    const ProbeOutput second = RunProbe(Env(roam), probe, "settings");
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(second.status, 0);
    EXPECT_EQ(first.values.at("Uuid").size(), 36u);
    EXPECT_EQ(second.values.at("Uuid"), first.values.at("Uuid"));
    EXPECT_TRUE(IsNameWithSuffix(first.values.at("ClientName"), "Prog"))
        << first.values.at("ClientName");
    EXPECT_EQ(second.values.at("ClientName"), first.values.at("ClientName"));
    const std::string ini = kstest::ReadFile(roam + "/Share/Prog/Config.ini");
    EXPECT_NE(ini.find("Uuid=" + first.values.at("Uuid") + "\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("DeviceName=" + first.values.at("ClientName") + "\n"), std::string::npos) << ini;
}

// Two programs of one user: the first finds no "ConfigPath" and publishes its
// settings folder; the second finds and prints it and publishes nothing. Runs
// with a private /dev/shm so other test processes cannot take part.
TEST_F(ProgramFilesTest, FirstProgramPublishesItsSettingsFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a private /dev/shm needs root";
    const std::string stop = folders.path("stop");
    const std::string firstRoam = folders.path("first");
    const std::string secondRoam = folders.path("second");
    fs::create_directories(firstRoam);
    fs::create_directories(secondRoam);
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=1777") != 0)
            _exit(77);
        // The first program keeps running (holding the mapping) while the second starts.
        const std::string cmd = "env " + Env(firstRoam) + " '" + probe + "' publish '" + stop + "'";
        FILE* first = popen(cmd.c_str(), "r");
        if (!first)
            _exit(3);
        std::string firstOut;
        char c;
        while (firstOut.find("@@ready") == std::string::npos && fread(&c, 1, 1, first) == 1)
            firstOut.push_back(c);
        const ProbeOutput second = RunProbe(Env(secondRoam), probe, "read");
        kstest::WriteFile(stop, "");
        pclose(first);
        const std::string secondOut = second.prefix;
        // The library's line, with its line end, then the probe's own.
        const bool firstOk = firstOut.rfind("OpenMapping Error\n\n@@ready", 0) == 0;
        const bool secondOk = secondOut.rfind(firstRoam + "/Share/Prog\n\n", 0) == 0;
        if (!firstOk)
            fprintf(stderr, "first printed: [%s]\n", firstOut.c_str());
        if (!secondOk)
            fprintf(stderr, "second printed: [%s]\n", secondOut.c_str());
        _exit(firstOk && secondOk ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount namespace";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
