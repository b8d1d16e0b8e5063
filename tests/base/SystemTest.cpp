// Text conversions, the environment, thread names and the X screen queries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include "base/kssystem/KsSystem.h"
#include "tests/support/Processes.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::string_literals;

// The inputs are std::string, built with the s suffix, so that a NUL inside the literal is kept
// and reaches the converter.
struct Utf8Case {
    const char* what;
    std::string utf8;
    std::wstring wide;
};

// Shows how many U+FFFD a bad sequence yields. A valid start that is cut short gives one for the
// whole piece: E4 B8 becomes a single mark. Bytes that cannot begin or continue a valid form count
// one by one: C0 AF gives two, ED A0 80 three, F4 90 80 80 four. Both functions must agree, so
// "Ansi" means UTF-8 here.
TEST(Conversion, Utf8ToWideTable)
{
    // A \x escape swallows the hex digits that follow it. The z after \x80 and \xE4 ends the
    // escape; a letter from a to f there would change the byte.
    const Utf8Case cases[] = {
        {"empty", ""s, L""},
        {"ascii", "Room 7"s, L"Room 7"},
        {"two, three and four byte forms", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"s, L"\u00E9\u4E2D\U0001F600"},
        {"cut at an embedded NUL", "ab\0cd"s, L"ab"},
        {"a lone continuation byte", "a\x80z"s, L"a\uFFFDz"},
        {"a truncated sequence at the end", "a\xE4\xB8"s, L"a\uFFFD"},
        {"a truncated sequence before ASCII", "\xE4z"s, L"\uFFFDz"},
        {"an overlong slash", "\xC0\xAF"s, L"\uFFFD\uFFFD"},
        {"an encoded surrogate", "\xED\xA0\x80"s, L"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80"s, L"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"an invalid lead byte", "\xFF"s, L"\uFFFD"},
    };
    for (const Utf8Case& c : cases) {
        EXPECT_EQ(ks::ConvertUtf8ToUnicode(c.utf8), c.wide) << c.what;
        EXPECT_EQ(ks::ConvertAnsiToUnicode(c.utf8), c.wide) << c.what;
    }
}

TEST(Conversion, WideToUtf8Table)
{
    // On Linux wchar_t has 32 bits, so one unit holds U+1F600 and can also hold the out-of-range
    // value 0x110000. The two bad units are built by a cast because a universal character name may
    // not spell them.
    const struct {
        const char* what;
        std::wstring wide;
        std::string utf8;
    } cases[] = {
        {"empty", L"", ""},
        {"every length", L"a\u00E9\u4E2D\U0001F600", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
        {"cut at an embedded NUL", L"ab\0cd"s, "ab"},
        {"a surrogate code unit", std::wstring(1, wchar_t(0xD800)), "\xEF\xBF\xBD"},
        {"beyond U+10FFFF", std::wstring(1, wchar_t(0x110000)), "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ks::ConvertUnicodeToUtf8(c.wide), c.utf8) << c.what;
        EXPECT_EQ(ks::ConvertUnicodeToAnsi(c.wide), c.utf8) << c.what;
    }
    // Even between two encodings that are both UTF-8 the text is not copied blindly: a bad byte is
    // replaced by EF BF BD, and the text ends at the first NUL.
    EXPECT_EQ(ks::ConvertUtf8ToAnsi("ok\xFFz"s), "ok\xEF\xBF\xBDz");
    EXPECT_EQ(ks::ConvertAnsiToUtf8("x\0y"s), "x");
}

TEST(Environment, GetAndSetFollowTheirRules)
{
    ::unsetenv("FOOTING_TEST_VAR");
    // GetEnv returns an optional, so a missing variable and one set to an empty text stay
    // distinct.
    EXPECT_FALSE(ks::GetEnv("FOOTING_TEST_VAR").has_value());
    ks::SetEnv("FOOTING_TEST_VAR", "one", false);
    EXPECT_EQ(ks::GetEnv("FOOTING_TEST_VAR"), "one");
    ks::SetEnv("FOOTING_TEST_VAR", "two", false);
    EXPECT_EQ(ks::GetEnv("FOOTING_TEST_VAR"), "one") << "no overwrite";
    EXPECT_FALSE(ks::GetEnv("footing_test_var").has_value()) << "names are case-sensitive";
    ks::SetEnv("FOOTING_TEST_VAR", "two", true);
    EXPECT_EQ(ks::GetEnv("FOOTING_TEST_VAR"), "two");
    // A null value removes the variable.
    ks::SetEnv("FOOTING_TEST_VAR", nullptr, true);
    EXPECT_FALSE(ks::GetEnv("FOOTING_TEST_VAR").has_value());
    // An empty value does not create the variable either, so the present-but-empty state below has
    // to be set up with setenv itself.
    ks::SetEnv("FOOTING_TEST_VAR", "", false);
    EXPECT_FALSE(ks::GetEnv("FOOTING_TEST_VAR").has_value());
    ::setenv("FOOTING_TEST_VAR", "", 1);
    EXPECT_EQ(ks::GetEnv("FOOTING_TEST_VAR"), "") << "present but empty";
    // A name containing '=' must be ignored. Joined naively into "A=B=x" it would define A, which
    // is what the next line looks for.
    ks::SetEnv("A=B", "x", true);
    EXPECT_FALSE(ks::GetEnv("A").has_value());
    ::unsetenv("FOOTING_TEST_VAR");
}

TEST(ThreadName, KeepsTheFullNameForLogsAndGivesTheKernelFifteenBytes)
{
    std::string unnamed, named, cut, kernel;
    // The names are set on short-lived threads, so the test runner's own thread keeps its name.
    // The join comes before the checks, so the captured strings are read without a race.
    std::thread([&] {
        // A new Linux thread inherits its creator's kernel name, so an empty result means that
        // name is not passed off as one that was set.
        unnamed = ks::GetCurrentThreadName();
        ks::SetCurrentThreadName("network-monitor-worker");
        named = ks::GetCurrentThreadName();
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof(buf));
        kernel = buf;
        // The kernel's limit is 16 bytes with the NUL, hence "network-monitor" above. The full
        // name has its own limit, and 100 characters come back as 63.
        ks::SetCurrentThreadName(std::string(100, 'n').c_str());
        cut = ks::GetCurrentThreadName();
    }).join();
    EXPECT_EQ(unnamed, "");
    EXPECT_EQ(named, "network-monitor-worker");
    EXPECT_EQ(kernel, "network-monitor");
    EXPECT_EQ(cut, std::string(63, 'n'));

    std::string control;
    std::thread([&] {
        ks::SetCurrentThreadName("tab\there");
        control = ks::GetCurrentThreadName();
    }).join();
    EXPECT_EQ(control, "") << "a name with control characters reads as none";
}

TEST(Machine, FactsHaveTheirForms)
{
    EXPECT_EQ(ks::GetOsName(), "Linux");
    // regex_match must cover the whole text, so a kernel release with a suffix after its three
    // numbers would fail.
    EXPECT_TRUE(std::regex_match(ks::GetOsVersion(), std::regex(R"(\d+\.\d+\.\d+)"))) << ks::GetOsVersion();
    EXPECT_EQ(ks::GetOsArch(), ks::Arch::kX64);
    EXPECT_EQ(ks::GetOsBit(), 64);
    EXPECT_FALSE(ks::GetOsFullName().empty());
    EXPECT_FALSE(ks::GetDeviceName().empty());
    EXPECT_FALSE(ks::GetDeviceBrand().empty());
    EXPECT_FALSE(ks::GetCpuName().empty());
    const uint64_t memory = ks::GetMemorySize();
    // Memory is reported in whole GiB. Zero would pass this check too, hence the next one.
    EXPECT_EQ(memory % (1ull << 30), 0u);
    EXPECT_GT(memory, 0u);
    EXPECT_EQ(ks::GetPid(), static_cast<int>(::getpid()));
    // Holds because gtest runs the test body on the main thread.
    EXPECT_EQ(ks::GetTid(), ks::GetPid()) << "the main thread's id is the process id";
}

TEST(Screen, PrimaryScreenOfARealDisplay)
{
    kstest::XvfbServer xvfb(1280, 1024);
    if (xvfb.display().empty())
        GTEST_SKIP() << xvfb.why();
    const char* old = std::getenv("DISPLAY");
    // Copied before DISPLAY changes, since setenv may invalidate the pointer from getenv.
    // Afterwards the pointer is used just to tell an unset variable from an empty one.
    const std::string saved = old ? old : "";
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    const ks::Size physical = ks::GetPrimaryScreenPhysicalSize();
    const ks::Size desktop = ks::GetPrimaryScreenVirtualSize();
    const int inch = ks::GetPrimaryScreenInch();
    ::setenv("DISPLAY", ":9999", 1);
    // No server is expected at this display; the queries must then answer zero.
    const ks::Size none = ks::GetPrimaryScreenPhysicalSize();
    const int noInch = ks::GetPrimaryScreenInch();
    if (old)
        ::setenv("DISPLAY", saved.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
    // The checks wait until DISPLAY is restored, so a failure cannot leave the changed value to
    // later tests.
    EXPECT_EQ(physical.width, 1280);
    EXPECT_EQ(physical.height, 1024);
    EXPECT_EQ(desktop.width, 1280);
    EXPECT_EQ(desktop.height, 1024);
    // The inches derive from the physical size the server reports, so no exact figure is expected.
    EXPECT_GT(inch, 0);
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(noInch, 0);
}

}  // namespace
