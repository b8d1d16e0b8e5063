// The settings file of this test program, in the process-wide temporary tree.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/CharacterSet.h"
#include "common/ConfigSys.h"
#include "common/PathUtils.h"
#include "tests/common/CommonryFixtures.h"

namespace fs = std::filesystem;

namespace {

using commonrytest::IsUuidText;

// Drives the static settings store through its setters and getters and compares the exact text of
// the settings file after each stage. The store's values belong to the process and outlive a
// single test, so the setup deletes both files first and then re-reads them, which brings the
// loaded values back to their defaults. From there a test either lets a setter write the file, or
// writes the file itself and calls a read function to load it. Editing the file without a re-read
// shows which getters and setters go by the loaded members and which consult the file.
class ConfigSysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = CharacterSet::WstringToString(TQUtils::PathUtils::GetShareAppWPath());
        file = folder + "/Config.ini";
        daemonFile = CharacterSet::WstringToString(TQUtils::PathUtils::GetRemoteControlConfigWPath()) + "/Config.ini";
        // The files must go before the two reads below, or those would load what the previous test
        // left behind. Here the whole folder is removed, while for the daemon only the file is.
        fs::remove_all(folder);
        fs::remove(daemonFile);
        ConfigSys::ReadConfig();  // every member back to 0, false or empty
        ConfigSys::ReadRemoteControlConfig();
    }
    std::string Content() { return kstest::ReadFile(file); }

    std::string folder;
    std::string file;
    std::string daemonFile;
};

TEST_F(ConfigSysTest, FreshProfileReadsEmptyAndFirstSetterCreatesTheFile)
{
    EXPECT_TRUE(fs::is_directory(folder));  // computing the path made the folder again
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(ConfigSys::GetServiceDiscovery());
    EXPECT_EQ(ConfigSys::GetCodeRefreshIndex(), 0);
    EXPECT_EQ(ConfigSys::GetDeviceName(), "");
    EXPECT_EQ(ConfigSys::GetScreenGroupOneClickButtonStatus(), "");
    EXPECT_EQ(ConfigSys::GetRemoteControlServicePort(), 0);
    // Checked a second time because the getters have run since: asking for a missing value returns
    // the default and writes nothing.
    EXPECT_FALSE(fs::exists(file));

    ConfigSys::SetPolicyId("p-1");
    // Only the key that was set appears. The other members hold defaults, and these are not
    // written out along with it.
    EXPECT_EQ(Content(), "[GENERAL]\nPolicyId=p-1\n");
}

TEST_F(ConfigSysTest, LoadsEveryKeyWithTheReadingRules)
{
    // The lines end in CR LF, so the exact comparisons below also show that no carriage return
    // stays attached to a value such as "Room 4".
    kstest::WriteFile(file,
                      "[GENERAL]\r\n"
                      "ServiceDiscovery=1\r\nPermissionMode=7\r\nCodeRefreshIndex=-1\r\nFloatWindowIndex=2\r\n"
                      "AppVersion=\r\nPrivacyPolicyVersion=2.00\r\nUserExperiencePlanVersion=2.0\r\n"
                      "IsAgreeUserExperiencePlan=x\r\nDeviceName=Room 4\r\nPolicyId=42\r\n"
                      "ScreenGroupStatus=a\r\nScreenGroupSecondStatus=b\r\nstrScreenGroupSecondIP=10.0.0.9\r\n"
                      "ScreenGroupSecondPort=49425\r\nScreenGroupOneClickButtonStatus=on\r\n");
    ConfigSys::ReadConfig();
    EXPECT_TRUE(ConfigSys::GetServiceDiscovery());
    EXPECT_TRUE(ConfigSys::GetPermissionMode());        // any non-zero value
    EXPECT_EQ(ConfigSys::GetCodeRefreshIndex(), 0);     // a stored -1 is absent
    EXPECT_EQ(ConfigSys::GetFloatWindowIndex(), 2);
    EXPECT_EQ(ConfigSys::GetAppVersion(), "");          // present but empty
    // The version is compared as text, since as numbers the two would be equal.
    EXPECT_FALSE(ConfigSys::IsEqualWithCurrentPrivacyPolicyVersion());  // 2.00 is not 2.0
    EXPECT_TRUE(ConfigSys::IsEqualWithCurrentUserExperiencePlanVersion());
    EXPECT_FALSE(ConfigSys::GetIsAgreeUserExperiencePlan());  // non-numeric reads as 0
    EXPECT_EQ(ConfigSys::GetDeviceName(), "Room 4");
    EXPECT_EQ(ConfigSys::GetPolicyId(), "42");
    EXPECT_EQ(ConfigSys::GetScreenGroupStatus(), "a");
    EXPECT_EQ(ConfigSys::GetScreenGroupSecondStatus(), "b");
    EXPECT_EQ(ConfigSys::GetScreenGroupSecondIP(), "10.0.0.9");
    EXPECT_EQ(ConfigSys::GetScreenGroupSecondPort(), "49425");
    EXPECT_EQ(ConfigSys::GetScreenGroupOneClickButtonStatus(), "on");

    // The one-click status is read from the file on every call.
    kstest::WriteFile(file, "[GENERAL]\nScreenGroupOneClickButtonStatus=off\n");
    EXPECT_EQ(ConfigSys::GetScreenGroupOneClickButtonStatus(), "off");
    EXPECT_EQ(ConfigSys::GetDeviceName(), "Room 4");  // loaded members stay until the next ReadConfig
}

TEST_F(ConfigSysTest, ChangeOnlySettersWriteOnlyOnChange)
{
    // The setup left the index at 0 and the flag at false, so both calls pass the value already
    // held.
    ConfigSys::SetCodeRefreshIndex(0);
    ConfigSys::SetServiceDiscovery(false);
    EXPECT_FALSE(fs::exists(file));  // equal values write nothing

    ConfigSys::SetCodeRefreshIndex(3);
    ConfigSys::SetServiceDiscovery(true);
    EXPECT_EQ(Content(), "[GENERAL]\nCodeRefreshIndex=3\nServiceDiscovery=1\n");

    // Someone else changed the file; setting the held values again writes nothing.
    kstest::WriteFile(file, "[GENERAL]\nCodeRefreshIndex=9\n");
    // The comparison is with the member, not with the file: 3 is held and 3 is passed, so the 9 on
    // disk stays.
    ConfigSys::SetCodeRefreshIndex(3);
    ConfigSys::SetServiceDiscovery(true);
    EXPECT_EQ(Content(), "[GENERAL]\nCodeRefreshIndex=9\n");

    ConfigSys::SetFloatWindowIndex(2);
    EXPECT_EQ(ConfigSys::GetFloatWindowIndex(), 2);
    EXPECT_EQ(ConfigSys::GetCodeRefreshIndex(), 3);
    // A write changes its own key and keeps the rest of the file as it is on disk. The index
    // therefore stays 9 although the member holds 3, and ServiceDiscovery, which is true in
    // memory, does not come back.
    EXPECT_EQ(Content(), "[GENERAL]\nCodeRefreshIndex=9\nFloatWindowIndex=2\n");

    // The always-writing setters write equal values too.
    ConfigSys::SetIsAgreeUserExperiencePlan(false);
    // Takes no argument: it stores the program's own current version, seen as 2.0 in the file
    // below.
    ConfigSys::SetPrivacyPolicyVersion();
    EXPECT_TRUE(ConfigSys::IsEqualWithCurrentPrivacyPolicyVersion());
    // Clearing both keys behind the store's back makes the next two calls repeat held values. That
    // they reappear shows these setters do not compare first.
    kstest::WriteFile(file, "[GENERAL]\n");
    ConfigSys::SetIsAgreeUserExperiencePlan(false);
    ConfigSys::SetPrivacyPolicyVersion();
    EXPECT_EQ(Content(), "[GENERAL]\nIsAgreeUserExperiencePlan=0\nPrivacyPolicyVersion=2.0\n");
}

TEST_F(ConfigSysTest, PersistentUuidIsMadeOnceAndSurvivesInTheFile)
{
    const std::string first = ConfigSys::GetUUID();
    EXPECT_TRUE(IsUuidText(first)) << first;
    EXPECT_EQ(ConfigSys::GetUUID(), first);
    // The first call already wrote the new value, without any setter or explicit save.
    EXPECT_EQ(Content(), "[GENERAL]\nUuid=" + first + "\n");

    // Other writes keep it (each write replaces the whole file).
    ConfigSys::SetDeviceName("Room");
    ConfigSys::SetFloatWindowIndex(5);
    EXPECT_EQ(ConfigSys::GetUUID(), first);

    // Present but empty: a new one is made and written.
    kstest::WriteFile(file, "[GENERAL]\nUuid=\n");
    // No ReadConfig comes between the edit and this call, so GetUUID has to look at the file
    // itself. A value remembered from the first call would hide the empty entry.
    const std::string second = ConfigSys::GetUUID();
    EXPECT_TRUE(IsUuidText(second)) << second;
    EXPECT_NE(second, first);
    EXPECT_EQ(ConfigSys::GetUUID(), second);
}

TEST_F(ConfigSysTest, TextValuesCannotInjectKeys)
{
    // Each CR and each LF becomes one blank, so the CR LF after "Room" leaves two blanks and the
    // single LF before "[GENERAL]" leaves one. Everything then stays on the DeviceName line, where
    // the forged key is plain text.
    ConfigSys::SetDeviceName("Room\r\nUuid=forged\n[GENERAL]");
    EXPECT_EQ(Content(), "[GENERAL]\nDeviceName=Room  Uuid=forged [GENERAL]\n");
    EXPECT_NE(ConfigSys::GetUUID(), "forged");
    // Reloading replaces the member with the text parsed from disk, so the next check covers the
    // whole round trip, including the "=" and the brackets inside the value.
    ConfigSys::ReadConfig();
    EXPECT_EQ(ConfigSys::GetDeviceName(), "Room  Uuid=forged [GENERAL]");
}

TEST_F(ConfigSysTest, DaemonPortLivesInItsOwnFile)
{
    ConfigSys::SetRemoteControlServicePort(49330);
    EXPECT_EQ(kstest::ReadFile(daemonFile), "[GENERAL]\nControlServicePort=49330\n");
    // Setting the port must not create the main settings file as a side effect.
    EXPECT_FALSE(fs::exists(file));
    kstest::WriteFile(daemonFile, "[GENERAL]\nControlServicePort=49325\n");
    // This file has a read function of its own, which replaces the 49330 held since the setter
    // with the 49325 on disk.
    ConfigSys::ReadRemoteControlConfig();
    EXPECT_EQ(ConfigSys::GetRemoteControlServicePort(), 49325);
}

TEST_F(ConfigSysTest, FailedWriteIsLoggedAndKeepsTheValueInMemory)
{
    // A directory at this path makes opening the file for writing fail whatever the user's
    // permissions are, so the case also works when run as root.
    fs::create_directories(file);  // a folder where the file should be
    ConfigSys::SetPolicyId("kept");
    EXPECT_EQ(ConfigSys::GetPolicyId(), "kept");
    EXPECT_TRUE(kstest::LogContains("writing PolicyId to")) << "no error logged";
    // Frees the path again, since the folder would make later writes to the settings file fail as
    // well.
    fs::remove_all(file);
}

}  // namespace
