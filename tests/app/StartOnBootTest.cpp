// The start-on-boot entry: written, read back, switched off, and entries
// that name nothing or a program that is gone.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/Regedit.h"
#include "common/PathUtils.h"
#include "platform/autostart/AutostartEntry.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(StartOnBoot, WrittenReadBackAndSwitchedOff)
{
    kstest::TempFolders folders;
    const std::string name = TQUtils::PathUtils::GetAppExecuteName();
    const std::string entry = folders.path("config/autostart/" + name + ".desktop");
    EXPECT_FALSE(Regedit::ReadIsRegeditAutoRun());  // no entry at all

    ASSERT_TRUE(Regedit::WriteRegeditAutoRun(true));
    EXPECT_TRUE(Regedit::ReadIsRegeditAutoRun());
    const std::string program = std::string(TQUtils::PathUtils::GetAppExecutePath()) + "/" + name;
    EXPECT_NE(kstest::ReadFile(entry).find("Exec=\"" + program + "\"\n"), std::string::npos) << kstest::ReadFile(entry);

    ASSERT_TRUE(Regedit::WriteRegeditAutoRun(false));
    EXPECT_TRUE(std::filesystem::exists(entry));  // the entry stays, starting nothing
    EXPECT_NE(kstest::ReadFile(entry).find("Hidden=true"), std::string::npos);
    EXPECT_FALSE(Regedit::ReadIsRegeditAutoRun());
}

TEST(StartOnBoot, ExecNamesExactlyOneProgram)
{
    kstest::TempFolders folders;
    struct Case {
        const char* program;  // relative to the temporary folder
        bool exists;
    };
    // Blanks, quotes, dollars, backslashes and percent signs stay part of
    // the one path; a program that is gone reads as off.
    const Case cases[] = {{"bin/KavroShare", true},       {"my programs/Kavro Share", true},
                          {"odd/$HOME `x` \"q\" \\b %u", true}, {"gone/KavroShare", false}};
    for (const Case& c : cases) {
        const std::string program = folders.path(c.program);
        if (c.exists) {
            std::filesystem::create_directories(std::filesystem::path(program).parent_path());
            kstest::WriteFile(program, "#!/bin/sh\n");
        }
        ASSERT_TRUE(ks::platform::WriteAutostartEntry("Case", program));
        EXPECT_EQ(ks::platform::ReadAutostartProgram("Case"), program);
        struct stat st {};
        EXPECT_EQ(::stat(ks::platform::ReadAutostartProgram("Case").c_str(), &st) == 0, c.exists) << c.program;
    }
    EXPECT_EQ(ks::platform::QuoteExecArgument("/a b/$c%"), "\"/a b/\\$c%%\"");
    // A name that would leave the autostart folder is refused.
    EXPECT_FALSE(ks::platform::WriteAutostartEntry("../evil", folders.path("bin/KavroShare")));
}

}  // namespace
