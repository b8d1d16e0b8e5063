/*
 * Adds cutting at an embedded zero to the platform's UTF-8 conversions, and splits and replaces
 * text by plain byte search, where an empty search text is handled first because it would match
 * everywhere without advancing.
 */
#include "common/CharacterSet.h"

#include "platform/text/Utf8.h"

std::wstring CharacterSet::StringToWstring(std::string text)
{
    std::wstring out = ks::platform::WideFromUtf8(text);
    // A std::string can carry zeros inside: "ab", a zero and "cd" come out as "ab".
    const size_t zero = out.find(L'\0');
    if (zero != std::wstring::npos)
        out.resize(zero);
    return out;
}

std::string CharacterSet::WstringToString(std::wstring text)
{
    std::string out = ks::platform::Utf8FromWide(text);
    const size_t zero = out.find('\0');
    if (zero != std::string::npos)
        out.resize(zero);
    return out;
}

std::wstring CharacterSet::Utf8ToUnicode(const char* text)
{
    if (!text)
        return std::wstring();
    return ks::platform::WideFromUtf8(text);
}

std::vector<std::string> CharacterSet::StringSplit(const std::string& text, const std::string& delimiter)
{
    std::vector<std::string> pieces;
    if (delimiter.empty()) {
        if (!text.empty())
            pieces.push_back(text);
        return pieces;
    }
    size_t pos = 0;
    for (;;) {
        const size_t found = text.find(delimiter, pos);
        if (found == std::string::npos)
            break;
        pieces.push_back(text.substr(pos, found - pos));
        pos = found + delimiter.size();
    }
    // For ",a,,b," the loop yields "", "a", "" and "b" and leaves pos at the text's end, so no
    // empty last piece follows.
    if (pos != text.size())
        pieces.push_back(text.substr(pos));
    return pieces;
}

void CharacterSet::StringReplace(std::string& text, const std::string& from, const std::string& to)
{
    if (from.empty())
        return;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Stepping over the inserted text lets "a" be replaced by "aa" without looping forever.
        pos += to.size();
    }
}
