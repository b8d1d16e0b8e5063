// FileShare (20): requests are decode-only, responses encode-only.
#include <gtest/gtest.h>

#include "FamilyTestUtil.h"
#include "command/messages/FileShareMessages.h"

using namespace codectest;
using namespace SDK_FileShare;

// Checks the family 20 messages in three ways: control and result messages go through a full round
// trip, the response is serialized and its JSON payload inspected, and requests are decoded from
// handwritten payloads. The response and the request need separate paths because neither can make
// the round trip alone. The request cases pin down how missing, mistyped and oversized JSON values
// are converted.
TEST(FileShareFamily, ControlAndResultRoundTripWithTheirKeySets)
{
    RunRoundTrip(Row<FileShareControlMessage>(
        20, 2, {"command", "why"},
        [](auto& m) {
            m.command = 1;
            m.why = 11;
        },
        [](const auto&, const auto& g) {
            EXPECT_EQ(g.command, 1);
            EXPECT_EQ(g.why, 11);
        }));
    // Only result is filled in, yet all three keys are expected: untouched counts are written as 0
    // rather than left out.
    RunRoundTrip(Row<FileShareResultMessage>(
        20, 3, {"result", "receiveCount", "failCount"}, [](auto& m) { m.result = 101; },
        [](const auto&, const auto& g) {
            EXPECT_EQ(g.result, 101);
            EXPECT_EQ(g.receiveCount, 0);
            EXPECT_EQ(g.failCount, 0);
        }));
}

TEST(FileShareFamily, ResponseIsWriteOnlyAndRequestReadOnly)
{
    auto response = Filled<ClientFileShareResponse>(20, 101);
    response->result = 100;
    response->token = "0123456789abcdef0123456789abcdef";
    response->url = "http://10.0.0.1:49330/api/uploadfiles";
    KavroMessage envelope;
    // Both flags are true because the record is written with its length in front and must be
    // parsed the same way. The ASSERT stops the test here, since the payload below means nothing
    // after a failed parse.
    ASSERT_TRUE(ParseEnvelope(Bytes(DifferentProtocol::Serialize(response, true)), true, &envelope));
    const Json::Value j = ParseJson(envelope.payload());
    EXPECT_EQ(Keys(j), (std::set<std::string>{"result", "token", "url", "paramsKey"}));
    EXPECT_EQ(j["result"], Json::Value(100));
    EXPECT_EQ(j["paramsKey"], Json::Value(""));

    // The two flags swap between 101 and 1 because 101 can be written but not read, and 1 the
    // reverse; 4 sets both.
    ExpectUnknownNumber(20, 101, false, true);
    ExpectUnknownNumber(20, 1, true, false, Filled<ClientFileShareRequest>(20, 1));
    ExpectUnknownNumber(20, 4, true, true);
}

TEST(FileShareFamily, RequestFilesAreReadInOrderWithTheirConversions)
{
    struct Case {
        std::string name;
        std::string payload;
        std::function<void(const ClientFileShareRequest&)> check;
    };
    const std::vector<Case> cases = {
        {"no files keeps the counts", R"({"fileCount": 3, "totalSize": 99, "useCompress": true})",
         [](const auto& r) {
             EXPECT_TRUE(r.files.empty());
             // The count comes from its own key and is not derived from the array, so 3 stands
             // beside an empty list.
             EXPECT_EQ(r.fileCount, 3);
             EXPECT_EQ(r.totalSize, 99);
             EXPECT_TRUE(r.useCompress);
         }},
        {"two files of one name, in order",
         R"({"files": [{"fileName": "a.txt", "fileSize": -1, "mimeType": "text/plain", "md5sum": "m",
                        "fileUrl": "u", "action": 1},
                       {"fileName": "a.txt", "fileSize": 2147483647, "action": 2}]})",
         [](const auto& r) {
             // The ASSERT leaves only this lambda, but that is enough to keep the indexing below
             // in range.
             ASSERT_EQ(r.files.size(), 2u);
             EXPECT_EQ(r.files[0].fileSize, -1);
             EXPECT_EQ(r.files[0].mimeType, "text/plain");
             EXPECT_EQ(r.files[0].md5sum, "m");
             EXPECT_EQ(r.files[0].fileUrl, "u");
             EXPECT_EQ(r.files[0].action, 1);
             EXPECT_EQ(r.files[1].fileName, "a.txt");
             EXPECT_EQ(r.files[1].fileSize, 2147483647);
             EXPECT_EQ(r.files[1].action, 2);
         }},
        {"files as an object: member values in key order",
         R"({"files": {"b": {"fileName": "second"}, "a": {"fileName": "first"}}})",
         [](const auto& r) {
             ASSERT_EQ(r.files.size(), 2u);
             // JsonCpp keeps object members sorted by key, so "a" comes first although "b" is
             // written first.
             EXPECT_EQ(r.files[0].fileName, "first");
             EXPECT_EQ(r.files[1].fileName, "second");
         }},
        {"null and wrong-kind entries read as all-missing", R"({"files": [null, 7, {"fileName": "x"}]})",
         [](const auto& r) {
             ASSERT_EQ(r.files.size(), 3u);
             // The joined text is empty only if both names are. The bad entries keep their places,
             // so "x" stays at index 2.
             EXPECT_EQ(r.files[0].fileName + r.files[1].fileName, "");
             EXPECT_EQ(r.files[2].fileName, "x");
         }},
        {"sizes beyond 32 bits read as missing", R"({"totalSize": 2147483648, "files": [{"fileSize": 4294967296}]})",
         [](const auto& r) {
             // 2147483648 is one more than the largest signed 32-bit value, which the earlier case
             // accepts. A plain narrowing would give a negative number, not 0.
             EXPECT_EQ(r.totalSize, 0);
             EXPECT_EQ(r.files.at(0).fileSize, 0);
         }},
        {"useCompress conversions", R"({"useCompress": 0})", [](const auto& r) { EXPECT_FALSE(r.useCompress); }},
        {"useCompress 5", R"({"useCompress": 5})", [](const auto& r) { EXPECT_TRUE(r.useCompress); }},
        {"files of the wrong kind", R"({"files": "a.txt"})", [](const auto& r) { EXPECT_TRUE(r.files.empty()); }},
        {"not JSON", "{", [](const auto& r) { EXPECT_EQ(r.fileCount, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = DecodeOnce(Bytes(BuildEnvelope(20, 1, 5, 0, c.payload, true)));
        // One message is expected even for the payload "{": a body that is not JSON still yields a
        // request with default fields.
        ASSERT_EQ(got.size(), 1u);
        c.check(As<ClientFileShareRequest>(*got.front()));
    }
}
