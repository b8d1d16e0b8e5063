/*
 * Turns an IPv4 address and a port index into a six-character code and back. Generate picks a mode
 * from the address range: LocalCode packs private addresses into the code itself, and ServiceCode
 * asks the web service about others. Parse goes the other way, learning the mode from the
 * characters alone through CodeMode before it unpacks the address or asks the service. The bit
 * layouts in LocalCode and Parse must change together. The exported C functions wrap both
 * directions and turn exceptions into false.
 */
#include "pincode/PinCode.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "pincode/PinCodeService.h"
#include "pincode/PinCodeTables.h"
#include "platform/log/Logger.h"
#include "platform/net/Socket.h"

namespace pincode {

namespace {

enum class Mode { k10 = 0, k172 = 1, k192 = 2, kService = 3 };

// One counter for the three local modes, never reset: every local code takes
// the table entry after the one the previous code took.
std::atomic<unsigned> g_rotation{0};

// Steps the shared counter without a lock; when another thread got in first, compare_exchange_weak
// reloads current and the step is computed again. The tables may differ in length, so the modulo
// also brings a counter left by a longer table back into range: with N = 4, a counter of 6 gives
// entry 3.
template <std::size_t N>
unsigned NextVariation(const uint8_t (&table)[N])
{
    unsigned current = g_rotation.load();
    unsigned next = 0;
    do {
        next = (current + 1) % N;
    } while (!g_rotation.compare_exchange_weak(current, next));
    return table[next];
}

struct Octets {
    unsigned a, b, c, d;
};

Octets SplitAddress(uint32_t networkOrder)
{
    const uint32_t host = ksnet::ToHostOrder(networkOrder);
    return {host >> 24, (host >> 16) & 0xFF, (host >> 8) & 0xFF, host & 0xFF};
}

uint32_t JoinAddress(unsigned a, unsigned b, unsigned c, unsigned d)
{
    return ksnet::ToNetworkOrder((a & 0xFF) << 24 | (b & 0xFF) << 16 | (c & 0xFF) << 8 | (d & 0xFF));
}

Mode AddressMode(const Octets& o)
{
    if (o.a == 10)
        return Mode::k10;
    if (o.a == 172 && o.b >= 16 && o.b <= 31)
        return Mode::k172;
    if (o.a == 192 && o.b == 168)
        return Mode::k192;
    return Mode::kService;
}

int Base32Digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'V')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'v')
        return c - 'a' + 10;
    return -1;
}

char ToShown(char printed)
{
    for (const DisplaySwap& swap : kDisplaySwaps)
        if (swap.printed == printed)
            return swap.shown;
    return printed;
}

// Undoes ToShown through the same table. This works only while no two digits end up with the same
// shown character.
char ToPrinted(char shown)
{
    for (const DisplaySwap& swap : kDisplaySwaps)
        if (swap.shown == shown)
            return swap.printed;
    return shown;
}

// Six base-32 digits of a 30-bit value, upper case, display letters applied.
void PrintBase32(uint32_t value, char* out)
{
    static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    // Fills from the right, lowest five bits first, and pads with zero digits: 33 is 1 * 32 + 1,
    // so its digits before the display swap are 000011.
    for (int i = static_cast<int>(kCodeLength) - 1; i >= 0; --i) {
        out[i] = ToShown(kDigits[value & 31]);
        value >>= 5;
    }
    out[kCodeLength] = '\0';
}

// The mode a code of six base-32 digits (raw, without display letters)
// stands for; false when a character is no base-32 digit.
bool CodeMode(const char* raw, Mode* mode, uint32_t* value)
{
    bool allDecimal = true;
    uint32_t v = 0;
    for (std::size_t i = 0; i < kCodeLength; ++i) {
        const int digit = Base32Digit(raw[i]);
        if (digit < 0)
            return false;
        allDecimal = allDecimal && digit < 10;
        // Six digits of five bits fill 30 bits, so the shift cannot overflow 32.
        v = v << 5 | static_cast<uint32_t>(digit);
    }
    // Must come before the tag test: a code of decimal digits only starts with a digit below 10,
    // whose tag bits are 0, and would otherwise be taken for a service code.
    if (allDecimal) {
        *mode = Mode::k192;
        *value = static_cast<uint32_t>(std::strtoul(std::string(raw, kCodeLength).c_str(), nullptr, 10));
        return true;
    }
    // The tag is the top two bits of the first digit. O to V (24 to 31) give 3, G to N (16 to 23)
    // give 2, and anything lower belongs to the service.
    const uint32_t tag = (v >> 28) & 3;
    *mode = tag == 3 ? Mode::k10 : tag == 2 ? Mode::k172 : Mode::kService;
    *value = v;
    return true;
}

bool LocalCode(Mode mode, const Octets& o, unsigned portIndex, char* output)
{
    char code[kCodeLength + 1];
    if (mode == Mode::k10) {
        const unsigned v = NextVariation(kVariation10);
        const unsigned mask = v * 0x11;
        const uint32_t value = (0x30u | v << 2 | portIndex) << 24 | (o.b ^ mask) << 16 | (o.c ^ mask) << 8 |
                               (o.d ^ mask);
        PrintBase32(value, code);
    } else if (mode == Mode::k172) {
        const unsigned v = NextVariation(kVariation172);
        const unsigned mask = v * 0x11;
        // Tag 2 is followed by v in four bits, its low two bits once more, the port index and the
        // low nibble of the second octet. That nibble is enough because the octet lies in 16 to
        // 31: 20 is stored as 4, and Parse adds 16 back.
        const uint32_t value = (0x20u | v) << 24 | ((v & 3) << 6 | portIndex << 4 | (o.b & 0x0F)) << 16 |
                               (o.c ^ mask) << 8 | (o.d ^ mask);
        PrintBase32(value, code);
    } else if (mode == Mode::k192) {
        const unsigned v = NextVariation(kVariation192);
        const unsigned value = ((v & 3) << 2 | portIndex) * 65536 + o.d * 256 + o.c;
        // The tables keep every value within six digits; a value beyond them
        // would lose a digit in the 7-byte output, so it is refused, not cut.
        if (value > kMode2Largest)
            return false;
        char printed[16];
        if (std::snprintf(printed, sizeof printed, "%06u", value) != static_cast<int>(kCodeLength))
            return false;
        std::memcpy(code, printed, kCodeLength + 1);
    } else {
        return false;
    }
    // The caller's buffer is touched only here, after every check has passed, so a refusal leaves
    // it as it was.
    std::memcpy(output, code, kCodeLength + 1);
    return true;
}

bool ServiceCode(uint32_t address, unsigned portIndex, const char* mac, const char* roomId,
                 char* output, bool* answeredWithZero)
{
    *answeredWithZero = false;
    const std::string ip = ksnet::AddressText(address);
    if (ip.empty())
        return false;
    const CodeReply reply =
        RequestPinCode(ip, kCommandPorts[portIndex], mac, roomId != nullptr ? std::string(roomId) : "null");
    if (!reply.answered || reply.status != "0")
        return false;
    *answeredWithZero = true;
    Mode mode;
    uint32_t value;
    // Accepts only a code that Parse will send back to the service. One that reads as a local mode
    // would be decoded to some address without any lookup.
    if (reply.code.size() != kCodeLength || !CodeMode(reply.code.c_str(), &mode, &value) || mode != Mode::kService)
        return false;
    char code[kCodeLength + 1];
    for (std::size_t i = 0; i < kCodeLength; ++i) {
        char c = reply.code[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        // The swap table is applied to the upper-case form, as PrintBase32 does for local codes.
        code[i] = ToShown(c);
    }
    code[kCodeLength] = '\0';
    std::memcpy(output, code, kCodeLength + 1);
    return true;
}

bool Generate(bool forceServer, uint32_t address, unsigned portIndex, const char* mac, char* output,
              const char* roomId)
{
    // Also keeps portIndex inside kCommandPorts for ServiceCode and within the two bits LocalCode
    // reserves for it.
    if (portIndex >= kCommandPortCount || address == 0 || address == 0xFFFFFFFFu || output == nullptr)
        return false;
    const Octets o = SplitAddress(address);
    const Mode own = AddressMode(o);
    if (!forceServer && own != Mode::kService)
        return LocalCode(own, o, portIndex, output);
    // Without a MAC the service is not asked at all: a public address then gets no code, and a
    // private one its local code even under forceServer.
    if (mac != nullptr && mac[0] != '\0') {
        bool answeredWithZero = false;
        if (ServiceCode(address, portIndex, mac, roomId, output, &answeredWithZero))
            return true;
        // The service issued a code this receiver cannot show: no fallback.
        if (answeredWithZero)
            return false;
    }
    if (own != Mode::kService)
        return LocalCode(own, o, portIndex, output);
    return false;
}

bool Parse(const char* code, in_addr* address, int* portIndex, char* roomId)
{
    if (code == nullptr || address == nullptr || portIndex == nullptr)
        return false;
    // Reads at most seven characters, so a longer input is refused without being scanned to its
    // end.
    if (strnlen(code, kCodeLength + 1) != kCodeLength)
        return false;
    char raw[kCodeLength + 1];
    for (std::size_t i = 0; i < kCodeLength; ++i)
        raw[i] = ToPrinted(code[i]);
    raw[kCodeLength] = '\0';

    Mode mode;
    uint32_t value;
    if (!CodeMode(raw, &mode, &value))
        return false;
    switch (mode) {
    case Mode::k10: {
        const unsigned v = (value >> 26) & 3;
        const unsigned mask = v * 0x11;
        *portIndex = static_cast<int>((value >> 24) & 3);
        // XOR with the same mask restores the octets, as v travels in the code: 0x23 with mask
        // 0x22 gives 1 again.
        address->s_addr = JoinAddress(10, ((value >> 16) & 0xFF) ^ mask, ((value >> 8) & 0xFF) ^ mask,
                                      (value & 0xFF) ^ mask);
        return true;
    }
    case Mode::k172: {
        const unsigned v = (value >> 24) & 0x0F;
        const unsigned mask = v * 0x11;
        *portIndex = static_cast<int>((value >> 20) & 3);
        address->s_addr =
            JoinAddress(172, 16 + ((value >> 16) & 0x0F), ((value >> 8) & 0xFF) ^ mask, (value & 0xFF) ^ mask);
        return true;
    }
    case Mode::k192:
        *portIndex = static_cast<int>((value >> 16) & 3);
        address->s_addr = JoinAddress(192, 168, value & 0xFF, (value >> 8) & 0xFF);
        return true;
    case Mode::kService:
        break;
    }

    // Sends the code with the display letters undone, since ServiceCode applied them to what the
    // service had issued.
    const ScreenReply reply = RequestScreenInfo(raw);
    if (!reply.answered || reply.status != "0")
        return false;
    // A success without a usable address would send the sender nowhere.
    in_addr screen{};
    if (!ksnet::ParseAddressText(reply.ip, &screen.s_addr))
        return false;
    // Runs before the first output is written, so a failure leaves all of them unchanged. An id as
    // long as the buffer is refused too, because the terminating NUL needs the last byte.
    if (roomId != nullptr && reply.roomId.size() >= PINCODE_ROOM_ID_BUFFER_SIZE)
        return false;
    *address = screen;
    for (unsigned i = 0; i < kCommandPortCount; ++i)
        if (reply.port == kCommandPorts[i])
            *portIndex = static_cast<int>(i);
    if (roomId != nullptr)
        std::memcpy(roomId, reply.roomId.c_str(), reply.roomId.size() + 1);
    return true;
}

}  // namespace

}  // namespace pincode

extern "C" {

bool GeneratePinCode(bool forceServer, unsigned int address, unsigned int portIndex, const char* mac, char* output,
                     const char* roomId)
{
    // Exceptions must not leave a function with C linkage, whose caller may have no means of
    // handling them.
    try {
        return pincode::Generate(forceServer, address, portIndex, mac, output, roomId);
    } catch (const std::exception& e) {
        KSLOG(3) << "pin code generation failed: " << e.what();
        return false;
    } catch (...) {
        KSLOG(3) << "pin code generation failed";
        return false;
    }
}

bool ParsePinCode(const char* code, struct in_addr* address, int* portIndex, char* roomId)
{
    try {
        return pincode::Parse(code, address, portIndex, roomId);
    } catch (const std::exception& e) {
        KSLOG(3) << "pin code parsing failed: " << e.what();
        return false;
    } catch (...) {
        KSLOG(3) << "pin code parsing failed";
        return false;
    }
}

void SetupEnv(bool production) { pincode::SelectProductionService(production); }

}  // extern "C"
