// UTF-8, the system's narrow text, and wide text, which holds UTF-32 here,
// with one rule for bad input wherever text is converted: each ill-formed
// sequence (a maximal subpart: the longest start of a valid sequence, else
// one byte) becomes one U+FFFD, and a value that UTF-8 cannot carry (a
// surrogate, anything past U+10FFFF) is written as U+FFFD. Stateless.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ks::platform {

struct Utf8Step {
    char32_t codePoint = 0;  // U+FFFD for an ill-formed sequence
    std::size_t length = 0;  // bytes taken, at least 1
    bool valid = false;
};

// The character that starts at text[i] (i < text.size()).
Utf8Step NextUtf8(std::string_view text, std::size_t i);

void AppendUtf8(std::string& out, char32_t codePoint);

// The length of the longest start of `text` that is at most `maxBytes` long
// and does not end inside a well-formed sequence (an ill-formed byte counts
// as one character, as NextUtf8 steps over it).
std::size_t Utf8Prefix(std::string_view text, std::size_t maxBytes);

std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

}  // namespace ks::platform
