#include "common/CharacterSet.h"

namespace {

const char32_t kReplacement = 0xFFFD;

// Decodes UTF-8 strictly (no overlong forms, no surrogates, nothing past
// U+10FFFF); each maximal invalid subpart becomes one U+FFFD.
std::wstring DecodeUtf8(const std::string& in)
{
    std::wstring out;
    out.reserve(in.size());
    size_t i = 0;
    const size_t n = in.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            out.push_back(static_cast<wchar_t>(c));
            ++i;
            continue;
        }
        int len = 0;
        char32_t cp = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
            if (c == 0xE0)
                lo = 0xA0;
            else if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;
        } else {
            out.push_back(static_cast<wchar_t>(kReplacement));
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 1; k < len; ++k, ++j) {
            if (j >= n) {
                ok = false;
                break;
            }
            const unsigned char t = static_cast<unsigned char>(in[j]);
            const unsigned char tlo = k == 1 ? lo : 0x80;
            const unsigned char thi = k == 1 ? hi : 0xBF;
            if (t < tlo || t > thi) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (t & 0x3F);
        }
        if (!ok) {
            out.push_back(static_cast<wchar_t>(kReplacement));
            i = j;  // the valid prefix is consumed as one invalid subpart
            continue;
        }
        out.push_back(static_cast<wchar_t>(cp));
        i = j;
    }
    return out;
}

std::string EncodeUtf8(const std::wstring& in)
{
    std::string out;
    out.reserve(in.size());
    for (wchar_t w : in) {
        const unsigned long cp = static_cast<unsigned long>(static_cast<char32_t>(w));
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            out.push_back('?');
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp <= 0x10FFFF) {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back('?');
        }
    }
    return out;
}

}  // namespace

std::wstring CharacterSet::StringToWstring(std::string text)
{
    std::wstring out = DecodeUtf8(text);
    const size_t zero = out.find(L'\0');
    if (zero != std::wstring::npos)
        out.resize(zero);
    return out;
}

std::string CharacterSet::WstringToString(std::wstring text)
{
    std::string out = EncodeUtf8(text);
    const size_t zero = out.find('\0');
    if (zero != std::string::npos)
        out.resize(zero);
    return out;
}

std::wstring CharacterSet::Utf8ToUnicode(const char* text)
{
    if (!text)
        return std::wstring();
    return DecodeUtf8(std::string(text));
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
        pos += to.size();
    }
}
