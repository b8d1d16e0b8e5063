// neb::CJsonObject over the real cJSON: building request bodies and reading
// service replies.
#include <string>

#include <gtest/gtest.h>

#include "pincode/CJsonObject.h"

namespace {

// The body text is sent and signed as it stands, so the tests here pin the exact text: no spaces
// between tokens and members in the order they were added.
TEST(CJsonObject, BuildsCompactBodiesInInsertionOrder)
{
    neb::CJsonObject body;
    // A fresh object holds no value at all and prints as empty text, not as {}.
    EXPECT_EQ(body.ToString(), "");
    EXPECT_TRUE(body.Add("ip", "10.0.0.1"));
    EXPECT_TRUE(body.Add("b", "x \"y\" \\ z"));
    EXPECT_TRUE(body.Add("a", ""));
    // A refused Add leaves the first value in place: the text below still has 10.0.0.1.
    EXPECT_FALSE(body.Add("ip", "10.0.0.2"));
    EXPECT_EQ(body.GetErrMsg(), "key exists!");
    EXPECT_FALSE(body.Add("IP", "10.0.0.3"));  // keys ignore case
    EXPECT_EQ(body.ToString(), R"({"ip":"10.0.0.1","b":"x \"y\" \\ z","a":""})");

    neb::CJsonObject array("[1,2]");
    EXPECT_FALSE(array.Add("k", "v"));
    EXPECT_EQ(array.GetErrMsg(), "not a json object! json array?");
}

TEST(CJsonObject, ReadsTextMembersOnly)
{
    // The leading spaces and the mixed-case "Data" are deliberate: parsing must skip the first,
    // and the lookups below use other cases.
    neb::CJsonObject reply(R"(  {"status":0,"Data":{"ip":"1.2.3.4","n":[1]},"msg":"m","t":true})");
    EXPECT_EQ(reply.GetErrMsg(), "");
    struct Case {
        const char* key;
        bool found;
        const char* value;
    };
    const Case cases[] = {
        {"status", false, "unchanged"},  // a number is not text
        {"msg", true, "m"},          {"MSG", true, "m"},  {"t", false, "unchanged"},
        {"data", false, "unchanged"},  // an object is not text
        {"missing", false, "unchanged"},
    };
    for (const auto& c : cases) {
        // Reset for each case, so that a failed Get can be seen to leave its output alone.
        std::string value = "unchanged";
        EXPECT_EQ(reply.Get(c.key, value), c.found) << c.key;
        EXPECT_EQ(value, c.value) << c.key;
    }
    neb::CJsonObject data;
    ASSERT_TRUE(reply.Get("data", data));
    std::string ip;
    EXPECT_TRUE(data.Get("IP", ip));
    EXPECT_EQ(ip, "1.2.3.4");
    EXPECT_EQ(data.ToString(), R"({"ip":"1.2.3.4","n":[1]})");
    neb::CJsonObject none;
    EXPECT_FALSE(reply.Get("missing", none));
    // The copy replaces the whole value, so none is now a bare string and a lookup by key in it
    // fails.
    EXPECT_TRUE(reply.Get("msg", none));  // any kind of value copies
    EXPECT_EQ(none.ToString(), R"("m")");
    EXPECT_FALSE(none.Get("x", ip));      // not an object
}

TEST(CJsonObject, ParseFailureNamesTheRest)
{
    const char* const bad[] = {"{", "", "   ", "{\"a\":}", "nul", "{\"a\":\"b\"", "\"unterminated"};
    for (const char* text : bad) {
        neb::CJsonObject object;
        EXPECT_FALSE(object.Parse(text)) << text;
        // rfind with position 0 tests for a prefix; what follows it is printed on failure but not
        // compared.
        EXPECT_EQ(object.GetErrMsg().rfind("prase json string error at ", 0), 0u) << object.GetErrMsg();
        EXPECT_EQ(object.ToString(), "");
    }
    // The old member must not come back either: the Add after the failed parse starts a new object
    // with k alone.
    neb::CJsonObject object(R"({"a":"1"})");
    EXPECT_FALSE(object.Parse("{\"a\":"));
    EXPECT_EQ(object.ToString(), "") << "a failed parse leaves the object empty";
    EXPECT_TRUE(object.Add("k", "v"));
    EXPECT_EQ(object.ToString(), R"({"k":"v"})");
}

}  // namespace
