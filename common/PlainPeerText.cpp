#include "common/PlainPeerText.h"

#include <cstdint>

namespace {

// Length of the UTF-8 sequence starting at text[i], 0 when it is not a valid
// one (stray continuation byte, overlong form, surrogate, above U+10FFFF).
std::size_t Utf8SequenceLength(const std::string& text, std::size_t i, uint32_t* codePoint)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    uint32_t value = 0;
    uint32_t least = 0;
    if (lead < 0x80)
        length = 1, value = lead;
    else if ((lead & 0xE0) == 0xC0)
        length = 2, value = lead & 0x1F, least = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        length = 3, value = lead & 0x0F, least = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        length = 4, value = lead & 0x07, least = 0x10000;
    else
        return 0;
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *codePoint = value;
    return length;
}

bool IsControl(uint32_t codePoint)
{
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || codePoint == 0x2028 ||
           codePoint == 0x2029;
}

}  // namespace

std::string PlainPeerText(const std::string& text, std::size_t maxUnits)
{
    std::string out;
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        uint32_t codePoint = 0xFFFD;
        const std::size_t length = Utf8SequenceLength(text, i, &codePoint);
        const std::size_t width = codePoint > 0xFFFF ? 2 : 1;
        if (units + width > maxUnits) {
            out += "\u2026";
            break;
        }
        if (length == 0) {
            out += "\uFFFD";
            ++i;
        } else if (IsControl(codePoint)) {
            out += ' ';
            i += length;
        } else {
            out.append(text, i, length);
            i += length;
        }
        units += width;
    }
    return out;
}
