// Split, replace-all and the narrow/wide conversions.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/CharacterSet.h"
#include "common/ConfigSys.h"

namespace {

// Leading and doubled delimiters produce empty pieces, but a delimiter at the very end adds none:
// ",a,,b," gives four pieces, not five. That is also why "::" split at itself gives a single empty
// piece.
TEST(CharacterSetTest, SplitsAtEveryDelimiter)
{
    using V = std::vector<std::string>;
    const struct {
        const char* text;
        const char* delimiter;
        V pieces;
    } cases[] = {
        {",a,,b,", ",", V{"", "a", "", "b"}},
        {"", ",", V{}},
        {"abc", ",", V{"abc"}},
        {"a::b::", "::", V{"a", "b"}},
        {"::", "::", V{""}},
        {"abc", "", V{"abc"}},
        {"", "", V{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' at '" + c.delimiter + "'");
        EXPECT_EQ(CharacterSet::StringSplit(c.text, c.delimiter), c.pieces);
    }
}

// The same table runs through StringReplace and ConfigSys::string_replace, so a change in the
// behaviour of one must be made in the other too.
TEST(CharacterSetTest, ReplacesEveryOccurrenceOnce)
{
    const struct {
        const char* text;
        const char* from;
        const char* to;
        const char* result;
    } cases[] = {
        {"x.exe.exe", ".exe", "", "x"},
        {"aaa", "a", "aa", "aaaaaa"},  // inserted text is not searched again
        {"abc", "", "zz", "abc"},       // empty from changes nothing and ends
        {"abab", "ab", "b", "bb"},
        {"none", "x", "y", "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string a = c.text;
        CharacterSet::StringReplace(a, c.from, c.to);
        EXPECT_EQ(a, c.result);
        // Both functions edit their argument in place, so the second needs a fresh copy; reusing
        // the first result would turn "aaa" into twelve letters instead of six.
        std::string b = c.text;
        ConfigSys::string_replace(b, c.from, c.to);
        EXPECT_EQ(b, c.result);
    }
}

TEST(CharacterSetTest, ConvertsBetweenNarrowAndWide)
{
    // The explicit length 5 puts the zero byte inside the string. Conversion stops there, so "cd"
    // is dropped.
    EXPECT_EQ(CharacterSet::StringToWstring(std::string("ab\0cd", 5)), L"ab");
    // Sequences of two, three and four bytes are covered. The literal is split before "e" because
    // a \x escape would otherwise take that letter as another hex digit.
    EXPECT_EQ(CharacterSet::StringToWstring("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80"),
              L"Gr\u00FC\u00DFe \u20AC \U0001F600");
    EXPECT_EQ(CharacterSet::WstringToString(L"Gr\u00FC\u00DFe \u20AC \U0001F600"),
              "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80");
    EXPECT_EQ(CharacterSet::WstringToString(std::wstring(L"ab\0cd", 5)), "ab");
    // No narrow form: a lone surrogate and a value past U+10FFFF.
    EXPECT_EQ(CharacterSet::WstringToString(std::wstring{L'a', static_cast<wchar_t>(0xD800),
                                                         static_cast<wchar_t>(0x110000), L'b'}),
              "a\uFFFD\uFFFDb");
    // Invalid UTF-8 becomes U+FFFD: a stray continuation byte, a cut sequence,
    // an overlong form and an encoded surrogate.
    EXPECT_EQ(CharacterSet::Utf8ToUnicode("a\x80" "b"), L"a\uFFFDb");
    // Two bytes of a three-byte sequence give one U+FFFD together, not one each.
    EXPECT_EQ(CharacterSet::Utf8ToUnicode("a\xE2\x82"), L"a\uFFFD");
    // Here each byte is replaced separately, so two bytes give two U+FFFD.
    EXPECT_EQ(CharacterSet::Utf8ToUnicode("\xC0\xAF"), L"\uFFFD\uFFFD");
    // These three bytes would decode to the surrogate U+D800, and each becomes its own U+FFFD.
    EXPECT_EQ(CharacterSet::Utf8ToUnicode("\xED\xA0\x80"), L"\uFFFD\uFFFD\uFFFD");
    // A null pointer is accepted and gives an empty string.
    EXPECT_EQ(CharacterSet::Utf8ToUnicode(nullptr), L"");
    EXPECT_EQ(CharacterSet::StringToWstring(""), L"");
    EXPECT_EQ(CharacterSet::WstringToString(L""), "");
}

}  // namespace
