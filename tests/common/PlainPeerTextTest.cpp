// A peer's text as shown: cut in UTF-16 units without splitting a character,
// control characters as blanks, each ill-formed sequence as one replacement
// character.
#include <string>

#include <gtest/gtest.h>

#include "common/PlainPeerText.h"

namespace {

TEST(PlainPeerText, CutsCleansAndRepairs)
{
    const std::string face = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
    std::string nineReplacements;
    for (int i = 0; i < 9; ++i)
        nineReplacements += "\uFFFD";
    const struct {
        const char* what;
        std::string text;
        std::size_t maxUnits;
        std::string shown;
    } cases[] = {
        {"short text unchanged", "Room A", 8, "Room A"},
        {"exactly the limit has no ellipsis", "abcd", 4, "abcd"},
        {"one more is cut", "abcde", 4, "abcd\u2026"},
        {"markup stays literal", "<b>x</b>", 16, "<b>x</b>"},
        {"controls and separators as blanks", "a\n\t\x7F\xC2\x85\xE2\x80\xA8" "b", 16, "a     b"},
        {"a pair that would pass the limit is left out whole", "abc" + face, 4, "abc\u2026"},
        {"a pair that fits is kept", "ab" + face, 4, "ab" + face},
        {"each ill-formed sequence is one replacement", "Caf\xC3\xA9 \xFF\xE2\x82", 16, "Caf\xC3\xA9 \uFFFD\uFFFD"},
        {"overlong, surrogate and too large forms", "\xC0\x80\xED\xA0\x80\xF4\x90\x80\x80", 16,
         nineReplacements},
        {"replacements count towards the limit", "\xFF\xFF\xFF", 2, "\uFFFD\uFFFD\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PlainPeerText(c.text, c.maxUnits), c.shown);
    }
}

}  // namespace
