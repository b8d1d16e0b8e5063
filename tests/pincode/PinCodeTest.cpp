// The local pin codes through Pinserve's exported C functions: every private
// range, port index and variation round-trips, the range borders go to the web
// service, and hostile input is refused without touching the outputs.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pincode/PinCode.h"
#include "pincode/PinCodeTables.h"
#include "tests/support/PinTestSupport.h"

namespace {

using pintest::Addr;
using pintest::Dotted;

// Characters a code may show: base-32 digits without the four swapped ones,
// plus the four letters shown instead.
bool ShownAlphabetOnly(const std::string& code)
{
    for (char c : code) {
        const bool base32 = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'V');
        bool swappedAway = false, shownLetter = false;
        for (const auto& swap : pincode::kDisplaySwaps) {
            swappedAway = swappedAway || c == swap.printed;
            shownLetter = shownLetter || c == swap.shown;
        }
        if (!(base32 && !swappedAway) && !shownLetter)
            return false;
    }
    return true;
}

// The variation value a local code carries, read the way a sender reads it.
unsigned VariationOf(const std::string& code, int mode)
{
    if (mode == 2)
        return static_cast<unsigned>(std::stoul(code)) >> 18;
    uint32_t value = 0;
    for (char c : code) {
        for (const auto& swap : pincode::kDisplaySwaps)
            if (c == swap.shown)
                c = swap.printed;
        value = value << 5 | static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
    }
    return mode == 0 ? (value >> 26) & 3 : (value >> 24) & 0x0F;
}

const uint8_t* TableOf(int mode, std::size_t* size)
{
    if (mode == 0) {
        *size = 4;
        return pincode::kVariation10;
    }
    if (mode == 1) {
        *size = 16;
        return pincode::kVariation172;
    }
    *size = 3;
    return pincode::kVariation192;
}

// Lower case for the letters that decode in either case; the four shown
// letters are recognised in upper case only.
std::string LowerWherePossible(std::string code)
{
    for (char& c : code) {
        bool shown = false;
        for (const auto& swap : pincode::kDisplaySwaps)
            shown = shown || c == swap.shown;
        if (!shown && c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return code;
}

struct LocalCase {
    const char* address;
    int mode;
};

class LocalRoundTrip : public ::testing::TestWithParam<LocalCase> {};

TEST_P(LocalRoundTrip, EveryPortAndVariationDecodesBackInTableOrder)
{
    const LocalCase& c = GetParam();
    std::size_t tableSize = 0;
    const uint8_t* table = TableOf(c.mode, &tableSize);
    for (unsigned port = 0; port < 4; ++port) {
        // Two full turns of the table: every entry once or more, in order.
        std::vector<unsigned> variations;
        for (std::size_t i = 0; i < 2 * tableSize; ++i) {
            char out[7];
            std::memset(out, 'x', sizeof out);
            ASSERT_TRUE(GeneratePinCode(false, Addr(c.address), port, "00:11:22:33:44:55", out, nullptr));
            const std::string code(out);
            ASSERT_EQ(code.size(), 6u) << c.address;
            EXPECT_TRUE(ShownAlphabetOnly(code)) << code;
            if (c.mode == 2) {
                EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
            }

            for (const std::string& typed : {code, LowerWherePossible(code)}) {
                in_addr decoded{};
                int index = -1;
                char room[PINCODE_ROOM_ID_BUFFER_SIZE] = "untouched";
                ASSERT_TRUE(ParsePinCode(typed.c_str(), &decoded, &index, room)) << typed;
                EXPECT_EQ(Dotted(decoded.s_addr), c.address) << typed;
                EXPECT_EQ(index, static_cast<int>(port)) << typed;
                EXPECT_STREQ(room, "untouched") << "room id is written only for service codes";
            }
            variations.push_back(VariationOf(code, c.mode));
        }
        // Consecutive codes take consecutive entries of the table.
        std::size_t start = tableSize;
        for (std::size_t s = 0; s < tableSize && start == tableSize; ++s) {
            bool all = true;
            for (std::size_t k = 0; k < variations.size(); ++k)
                all = all && variations[k] == table[(s + k) % tableSize];
            if (all)
                start = s;
        }
        EXPECT_LT(start, tableSize) << c.address << " port " << port << ": codes do not follow the table";
    }
}

INSTANTIATE_TEST_SUITE_P(PrivateRanges, LocalRoundTrip,
                         ::testing::Values(LocalCase{"10.0.0.1", 0}, LocalCase{"10.255.255.254", 0},
                                           LocalCase{"10.17.0.255", 0}, LocalCase{"172.16.0.1", 1},
                                           LocalCase{"172.31.255.254", 1}, LocalCase{"172.20.136.7", 1},
                                           LocalCase{"192.168.1.20", 2}, LocalCase{"192.168.0.1", 2},
                                           // octet 4 * 256 + octet 3 = 65535: the largest mode-2 value
                                           LocalCase{"192.168.255.255", 2}));

TEST(PinCodeLocal, Mode2ValueCarriesVariationPortAndSwappedOctets)
{
    for (int i = 0; i < 3; ++i) {
        char out[7] = {};
        ASSERT_TRUE(GeneratePinCode(false, Addr("192.168.1.20"), 0, "", out, nullptr));
        const unsigned value = static_cast<unsigned>(std::stoul(out));
        const unsigned v = value / 262144;
        EXPECT_EQ(value, v * 262144 + 20 * 256 + 1) << out;
        EXPECT_LT(v, 3u) << "variation 3 with port index 3 would overflow six digits";
    }
}

struct RefusedGenerate {
    const char* name;
    uint32_t address;
    unsigned port;
    bool nullOutput;
};

TEST(PinCodeLocal, InvalidArgumentsWriteNothing)
{
    const RefusedGenerate cases[] = {
        {"port index 4", Addr("10.0.0.1"), 4, false},
        {"port index -1 as unsigned", Addr("192.168.1.2"), static_cast<unsigned>(-1), false},
        {"address 0", 0, 0, false},
        {"address 255.255.255.255", 0xFFFFFFFFu, 0, false},
        {"null output", Addr("10.0.0.1"), 0, true},
        // Outside the private ranges with no service configured: no code.
        {"172.15.0.1", Addr("172.15.0.1"), 0, false},
        {"172.32.0.1", Addr("172.32.0.1"), 0, false},
        {"192.169.0.1", Addr("192.169.0.1"), 0, false},
        {"11.0.0.1", Addr("11.0.0.1"), 0, false},
    };
    pintest::ServiceEnv noService("");
    for (const auto& c : cases) {
        char out[7] = "same";
        EXPECT_FALSE(GeneratePinCode(false, c.address, c.port, "00:11:22:33:44:55", c.nullOutput ? nullptr : out,
                                     nullptr))
            << c.name;
        EXPECT_STREQ(out, "same") << c.name;
    }
}

TEST(PinCodeParse, HostileCodesAreRefusedAndOutputsUntouched)
{
    pintest::ServiceEnv noService("");
    const char* const codes[] = {
        "",         "12345",    "1234567",  "123456789012345678901234567890",
        "ABC DE",   "ABCDE!",   "WXYZ0w",   // lower-case shown letter
        "ABCDEw",   "abcdez",   "\xff\xfe\xfd\xfc\xfb\xfa", "ABC\nDE", "-12345", "+12345", "12 345",
        "0x1234",   "ABCDE\x01",
    };
    for (const char* code : codes) {
        in_addr decoded{};
        decoded.s_addr = 0x01020304;
        int index = 7;
        char room[PINCODE_ROOM_ID_BUFFER_SIZE] = "untouched";
        EXPECT_FALSE(ParsePinCode(code, &decoded, &index, room)) << code;
        EXPECT_EQ(decoded.s_addr, 0x01020304u) << code;
        EXPECT_EQ(index, 7) << code;
        EXPECT_STREQ(room, "untouched") << code;
    }
    // A six-character code with an embedded NUL is a shorter code.
    const char embedded[] = {'A', 'B', '\0', 'D', 'E', 'F', '\0'};
    in_addr decoded{};
    int index = 0;
    EXPECT_FALSE(ParsePinCode(embedded, &decoded, &index, nullptr));

    EXPECT_FALSE(ParsePinCode(nullptr, &decoded, &index, nullptr));
    EXPECT_FALSE(ParsePinCode("000000", nullptr, &index, nullptr));
    EXPECT_FALSE(ParsePinCode("000000", &decoded, nullptr, nullptr));
    // A well-formed service code cannot be looked up without a service.
    EXPECT_FALSE(ParsePinCode("0ABCDE", &decoded, &index, nullptr));
}

}  // namespace
