// The one rule for bad UTF-8 that every conversion of the system follows:
// each maximal ill-formed subpart is one U+FFFD.
#include <gtest/gtest.h>

#include <string>

#include "platform/text/Utf8.h"

namespace {

using namespace std::string_literals;

TEST(Utf8, EachIllFormedSubpartBecomesOneReplacement)
{
    const struct {
        const char* what;
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"every length", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"s, L"a\u00E9\u4E2D\U0001F600"},
        {"an embedded NUL is a character", "a\0b"s, std::wstring(L"a\0b", 3)},
        // Unicode's own example of the practice: a cut four-byte form, a cut
        // three-byte form, a lone lead, stray continuation bytes.
        {"cut forms and stray bytes", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64"s,
         L"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
        {"overlong forms", "\xC0\xAF\xE0\x80\xAF"s, L"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"an encoded surrogate", "\xED\xA0\x80"s, L"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80"s, L"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"a valid start cut by ASCII", "\xE4\xB8z"s, L"\uFFFDz"},
        {"bytes that never start anything", "\xF5\xFF"s, L"\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ks::platform::WideFromUtf8(c.utf8), c.wide);
    }
}

// A cut by bytes never ends inside a character; an ill-formed run is cut
// where NextUtf8 would step.
TEST(Utf8, APrefixByBytesEndsAtACharacter)
{
    const struct {
        std::string text;
        std::size_t maxBytes;
        std::size_t prefix;
    } cases[] = {
        {"abc", 3, 3},
        {"abc", 10, 3},
        {"abcdef", 4, 4},
        {"ab\xE4\xB8\xAD" "cd", 4, 2},
        {"ab\xE4\xB8\xAD" "cd", 5, 5},
        {"\xF0\x9F\x98\x80", 3, 0},
        {"a\xE4\xB8z", 2, 1},  // the cut form is one step of two bytes
        {"a\xE4\xB8z", 3, 3},
        {"abc", 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ks::platform::Utf8Prefix(c.text, c.maxBytes), c.prefix) << c.text << " " << c.maxBytes;
}

TEST(Utf8, ValuesWithoutAUtf8FormAreWrittenAsReplacements)
{
    const std::wstring wide{L'a', wchar_t(0xD800), wchar_t(0xDFFF), wchar_t(0x110000), L'\U0010FFFF'};
    EXPECT_EQ(ks::platform::Utf8FromWide(wide), "a\uFFFD\uFFFD\uFFFD\U0010FFFF");
    EXPECT_EQ(ks::platform::Utf8FromWide(L"\u00E9\u4E2D\U0001F600"), "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
}

}  // namespace
