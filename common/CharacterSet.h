// Text conversions between the narrow text of the system (UTF-8 here) and
// wide text (wchar_t, UTF-32 here), and split and replace-all on texts. Each
// ill-formed UTF-8 sequence becomes one U+FFFD; wide characters without a
// narrow form (surrogates, values beyond U+10FFFF) become U+FFFD too.
// Static functions only, free of shared state.
#pragma once

#include <string>
#include <vector>

#include "commonry_export.h"

class COMMONRY_EXPORT CharacterSet {
public:
    // Narrow to wide over the whole text; the result ends at its first zero
    // character.
    static std::wstring StringToWstring(std::string text);
    // Wide to narrow; the result ends at its first zero byte.
    static std::string WstringToString(std::wstring text);
    // Zero-terminated UTF-8 to wide; null gives "".
    static std::wstring Utf8ToUnicode(const char* text);
    // Pieces between occurrences of `delimiter`: a leading delimiter gives an
    // empty first piece, adjacent delimiters an empty piece, a trailing one no
    // empty last piece, an empty text no piece. An empty delimiter gives the
    // text as the only piece.
    static std::vector<std::string> StringSplit(const std::string& text, const std::string& delimiter);
    // Replaces every occurrence of `from` by `to`, left to right; inserted text
    // is never searched again. An empty `from` changes nothing.
    static void StringReplace(std::string& text, const std::string& from, const std::string& to);

    CharacterSet() = delete;
};
