/*
 * Decodes and encodes UTF-8 one code point at a time and converts whole strings that way. NextUtf8
 * is the decoder with which Utf8Prefix and WideFromUtf8 step through text; its length is at least
 * 1, so their loops advance even over malformed bytes. AppendUtf8 is the encoder behind
 * Utf8FromWide. Invalid input in either direction becomes U+FFFD instead of an error.
 */
#include "platform/text/Utf8.h"

namespace ks::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

// The index must lie inside the text, as the first byte is read without a check.
Utf8Step NextUtf8(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80)
        return {lead, 1, true};
    std::size_t length = 0;
    char32_t value = 0;
    // The second byte's range rules out overlong forms, surrogates and values
    // past U+10FFFF before they are read further.
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 could only begin overlong forms, so they end in the last branch with stray
    // continuation bytes and F5 upwards.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return {kReplacement, 1, false};
    }
    std::size_t j = i + 1;
    for (std::size_t k = 1; k < length; ++k, ++j) {
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xBF;
        // The length returned covers only the bytes that fitted, so the offending one is read
        // again as a lead: E2 82 41 gives one replacement of length 2, then "A".
        if (j >= text.size() || byte(j) < lo || byte(j) > hi)
            return {kReplacement, j - i, false};
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
        value = (value << 6) | (byte(j) & 0x3F);
    }
    return {value, length, true};
}

void AppendUtf8(std::string& out, char32_t cp)
{
    // Surrogates are not paired up here; each half becomes its own replacement.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = kReplacement;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // U+00E9 is written as C3 A9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::size_t Utf8Prefix(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text.size();
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t next = i + NextUtf8(text, i).length;
        // Stops before a sequence that would be cut: 61 E2 82 AC with a limit of 3 gives 1.
        if (next > maxBytes)
            break;
        i = next;
    }
    return i;
}

std::wstring WideFromUtf8(std::string_view text)
{
    std::wstring out;
    // Enough for the whole result, since every code point takes at least one byte.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = NextUtf8(text, i);
        // One element per code point, which relies on the 32-bit wchar_t of Linux.
        out += static_cast<wchar_t>(step.codePoint);
        i += step.length;
    }
    return out;
}

std::string Utf8FromWide(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t w : text)
        AppendUtf8(out, static_cast<char32_t>(w));
    return out;
}

}  // namespace ks::platform
