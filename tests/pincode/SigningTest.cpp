// The canonical text and signature of pin code service requests.
#include <string>

#include <gtest/gtest.h>

#include "pincode/CJsonObject.h"
#include "pincode/PinCodeService.h"

namespace {

// Works byte by byte: letters, digits and - . _ ~ stay, a space becomes +, and any other byte
// becomes % with two upper-case hex digits. The two bytes c3 a9 thus give %C3%A9.
TEST(PinSigning, FormEncodingTable)
{
    struct Case {
        // std::string rather than a C string, because one input has a NUL inside and needs its
        // length given.
        std::string in, out;
    };
    const Case cases[] = {
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b", "a+b"},
        {"{\"k\":\"v\",}", "%7B%22k%22%3A%22v%22%2C%7D"},
        {"/api/v1", "%2Fapi%2Fv1"},
        {"*+%=&?", "%2A%2B%25%3D%26%3F"},
        {"\xc3\xa9\x01\x7f\xff", "%C3%A9%01%7F%FF"},
        {std::string("a\0b", 3), "a%00b"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pincode::FormEncode(c.in), c.out) << c.in;
}

// The signed text has body, uri and x-auth-timestamp in this order. Only the values are encoded;
// the = and & that join them stay plain.
TEST(PinSigning, CanonicalTextOfAScreenInfoRequest)
{
    neb::CJsonObject body;
    body.Add("pinCode", "0O1I2U");
    EXPECT_EQ(pincode::CanonicalText(body.ToString(), pincode::kScreenInfoPath, "1700000000000"),
              "body=%7B%22pinCode%22%3A%220O1I2U%22%7D&uri=%2Fapi%2Fv1%2Fpin%2Fscreen%2Finfo%2Fget"
              "&x-auth-timestamp=1700000000000");
}

// The key comes first, then the text; the result is lower-case hex.
TEST(PinSigning, HmacSha256KnownAnswers)
{
    // RFC 4231 test case 2 and the widely published "quick brown fox" value.
    EXPECT_EQ(pincode::HmacSha256Hex("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(pincode::HmacSha256Hex("key", "The quick brown fox jumps over the lazy dog"),
              "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
}

TEST(PinSigning, TimestampIsWholeSecondsWithThreeZeros)
{
    const std::string ts = pincode::AuthTimestamp();
    // Must stop the test here: with fewer than three characters, size() - 3 would wrap round.
    ASSERT_GE(ts.size(), 13u);
    EXPECT_EQ(ts.substr(ts.size() - 3), "000");
    EXPECT_EQ(ts.find_first_not_of("0123456789"), std::string::npos);
}

}  // namespace
