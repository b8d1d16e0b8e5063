// DocFile family (cmd type 11): key tables, refused numbers, decoding edge
// cases and the builders.
#include <gtest/gtest.h>

#include "FamilyCheck.h"
#include "command/messages/DocFileMessages.h"
#include "command/sdk_serialize/ProtocolManager.h"

using namespace familycheck;
using namespace SDK_DocFile;
using SDK_Message::LcxServerResponseMessage;
using SDK_Message::MessageHeader;
using SDK_Message::ResponseMessage;

namespace {
constexpr int kType = 11;
const Json::ValueType I = Json::intValue, S = Json::stringValue;
const std::vector<std::pair<std::string, Json::ValueType>> kTransferKeys = {
    {"serverPort", I}, {"fileSize", I}, {"mimeType", S}, {"fileName", S},   {"fileMd5", S},
    {"modelName", S},  {"state", I},    {"clientIp", S}, {"clientPort", I}, {"source", I}};
}  // namespace

TEST(DocFileFamily, EveryNumberRoundTripsWithItsKeys)
{
    std::vector<RoundTripCase> cases = {
        {"1 document url",
         [] {
             auto m = Make<DLRequestMessage>(kType, 1);
             m->port = 8080;
             m->open = true;
             m->uri = "http://10.0.0.5/doc.pdf";
             m->name = "doc.pdf";
             m->md5 = "900150983cd24fb0d6963f7d28e17f72";
             return m;
         },
         {{"port", I}, {"open", I}, {"uri", S}, {"name", S}, {"md5", S}}},
        {"2 cancel", [] { return Make<MessageHeader>(kType, 2); }, {{"timestamp", I}}},
        {"4 relay request", [] { return Make<MessageHeader>(kType, 4); }, {{"timestamp", I}}},
        {"104 relay server",
         [] {
             auto m = Make<LcxServerResponseMessage>(kType, 104);
             m->lcxServerIp = "10.0.0.2";
             m->lcxServerPort = 5000;
             return m;
         },
         {{"lcxServerIp", S}, {"lcxServerPort", I}}},
    };
    for (int num : {101, 103})
        cases.push_back({"response " + std::to_string(num),
                         [num] {
                             auto m = Make<ResponseMessage>(kType, num);
                             m->resultType = 3;
                             m->failReason = "f";
                             return m;
                         },
                         {{"resultType", I}, {"failReason", S}}});
    for (int num : {5, 105})
        cases.push_back({"file transfer " + std::to_string(num),
                         [num] {
                             auto m = Make<DLFileTransferMessage>(kType, num);
                             m->serverPort = 9000;
                             m->fileSize = 6000000000LL;  // needs more than 32 bits
                             m->mimeType = "application/pdf";
                             m->fileName = "a.pdf";
                             m->fileMd5 = "d41d8cd98f00b204e9800998ecf8427e";
                             m->modelName = "Phone X";
                             m->source = 2;
                             m->state = 1;
                             m->clientIp = "10.0.0.7";
                             m->clientPort = 9001;
                             return m;
                         },
                         kTransferKeys});
    for (const auto& c : cases)
        CheckRoundTrip(c);
}

TEST(DocFileFamily, RefusesUnknownNumbersAndWrongClasses)
{
    std::vector<RejectCase> cases = {
        {"encode a document request as 11/5", [] { return Make<DLRequestMessage>(kType, 5); }, 0, 0, ""},
        {"encode 104 as a response", [] { return Make<ResponseMessage>(kType, 104); }, 0, 0, ""},
    };
    for (int num : {3, 102, 106}) {
        cases.push_back({"encode 11/" + std::to_string(num), [num] { return Make<MessageHeader>(kType, num); }, 0,
                         0, "unkonwn cmd num: " + std::to_string(num) + "\n"});
        cases.push_back({"decode 11/" + std::to_string(num), nullptr, kType, num,
                         "unkonwn cmd num: " + std::to_string(num) + "\n"});
    }
    for (const auto& c : cases)
        CheckReject(c);
}

TEST(DocFileFamily, ReadsOpenAsAnIntegerAndStateFromParsedPayloadsOnly)
{
    struct OpenCase {
        const char* payload;
        bool open;
    };
    for (const OpenCase& c : {OpenCase{R"({"open": 5})", true}, OpenCase{R"({"open": 0})", false},
                              OpenCase{R"({})", false}, OpenCase{R"({"open": true})", true}}) {
        auto m = DecodeBare(kType, 1, c.payload);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(dynamic_cast<DLRequestMessage&>(*m.front()).open, c.open) << c.payload;
    }

    EXPECT_EQ(DLFileTransferMessage().state, -1);
    auto m = DecodeBare(kType, 5, R"({"fileName": "x"})");
    ASSERT_EQ(m.size(), 1u);
    auto& parsed = dynamic_cast<DLFileTransferMessage&>(*m.front());
    EXPECT_EQ(parsed.state, 0) << "a parsed payload without \"state\" reads 0";
    EXPECT_EQ(parsed.source, 0);
    EXPECT_EQ(parsed.fileName, "x");
    m = DecodeBare(kType, 5, "{fileName");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(dynamic_cast<DLFileTransferMessage&>(*m.front()).state, -1) << "an unparsed payload keeps -1";
}

TEST(DocFileFamily, BuildersFillTheirFieldsInArgumentOrder)
{
    using PM = ProtocolManager;
    const std::vector<BuilderCase> cases = {
        {"DocFileUrlRequest with open 7", [] { return PM::DocFileUrlRequest(500, 80, "u", 7, "n", "m"); }, kType, 1,
         500, R"({"port": 80, "uri": "u", "open": 1, "name": "n", "md5": "m"})"},
        {"DocFileUrlRequest with open 0", [] { return PM::DocFileUrlRequest(501, 80, "u", 0, "n", "m"); }, kType, 1,
         501, R"({"port": 80, "uri": "u", "open": 0, "name": "n", "md5": "m"})"},
        {"DocFileDlResultResponse", [] { return PM::DocFileDlResultResponse(502, 1, "r"); }, kType, 101, 502,
         R"({"resultType": 1, "failReason": "r"})"},
        {"DocFileUrlCancelRequest", [] { return PM::DocFileUrlCancelRequest(503); }, kType, 2, 503, ""},
        {"DocFileRequestResultResponse", [] { return PM::DocFileRequestResultResponse(504, 3); }, kType, 103, 504,
         R"({"resultType": 3, "failReason": ""})"},
        {"DocFileLcxServerRequest", [] { return PM::DocFileLcxServerRequest(505); }, kType, 4, 505, ""},
        {"DocFileLcxServerResponse takes the address first",
         [] { return PM::DocFileLcxServerResponse(506, "10.0.0.3", 6000); }, kType, 104, 506,
         R"({"lcxServerIp": "10.0.0.3", "lcxServerPort": 6000})"},
        {"DocFileLcxFileshareRequest fills state and client only",
         [] { return PM::DocFileLcxFileshareRequest(507, 2, "10.0.0.8", 7000); }, kType, 5, 507,
         R"({"serverPort": 0, "fileSize": 0, "mimeType": "", "fileName": "", "fileMd5": "", "modelName": "",
             "state": 2, "clientIp": "10.0.0.8", "clientPort": 7000, "source": 0})"},
        {"DocFileLcxFileshareResponse keeps the sign of the size and state -1",
         [] { return PM::DocFileLcxFileshareResponse(508, 9000, -1, "text/plain", "f.txt", "md5", "model", 4); },
         kType, 105, 508,
         R"({"serverPort": 9000, "fileSize": -1, "mimeType": "text/plain", "fileName": "f.txt", "fileMd5": "md5",
             "modelName": "model", "state": -1, "clientIp": "", "clientPort": 0, "source": 4})"},
    };
    for (const auto& c : cases)
        CheckBuilder(c);
}
