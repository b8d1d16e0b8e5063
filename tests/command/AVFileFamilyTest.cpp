// AVFile family (cmd type 8): key tables, refused numbers, decoding edge
// cases and the builders.
#include <gtest/gtest.h>

#include "FamilyCheck.h"
#include "command/messages/AVFileMessages.h"
#include "command/sdk_serialize/ProtocolManager.h"

using namespace familycheck;
using namespace SDK_AVFile;
using SDK_Message::CloseResponseMessage;
using SDK_Message::LcxServerResponseMessage;
using SDK_Message::MessageHeader;
using SDK_Message::ResponseMessage;

namespace {
// Feeds tables of cases for one cmd type to the familycheck helpers. The round-trip rows pair a
// function that fills a message with the keys and JSON types of its payload; the reject rows name
// a message or number that the codec must turn down; the builder rows give the number, sequence
// and payload that a ProtocolManager call must produce. The decoding test has no table: it passes
// payloads to DecodeBare and looks at the fields directly.
constexpr int kType = 8;
const Json::ValueType I = Json::intValue, S = Json::stringValue, R = Json::realValue;
}  // namespace

TEST(AVFileFamily, EveryNumberRoundTripsWithItsKeys)
{
    // Not const, because the loops below append a row for each number that shares its class with
    // others.
    std::vector<RoundTripCase> cases = {
        {"1 file url",
         [] {
             auto m = Make<FileInfoMessage>(kType, 1);
             m->port = 8080;
             m->type = 2;
             m->name = "clip.mp4";
             m->uri = "http://10.0.0.5:8080/clip.mp4";
             m->width = 1920;
             m->height = 1080;
             return m;
         },
         {{"port", I}, {"uri", S}, {"type", I}, {"name", S}, {"width", I}, {"height", I}}},
        {"102 play time",
         [] {
             auto m = Make<PlayTimeMessage>(kType, 102);
             m->playTime = 93000;
             m->isInitiative = 1;
             m->videoId = "v-1";
             return m;
         },
         {{"playTime", I}, {"isInitiative", I}, {"videoId", S}}},
        {"3 progress",
         [] {
             auto m = Make<PlayProgressMessage>(kType, 3);
             // 0.25 is exact in binary, so it can come back equal, and it has a fraction, so its
             // JSON type is real.
             m->progress = 0.25;
             return m;
         },
         {{"progress", R}}},
        {"4 volume",
         [] {
             auto m = Make<VolumeSettingMessage>(kType, 4);
             m->increment = -5;
             return m;
         },
         {{"increment", I}}},
        {"113 quit answer",
         [] {
             auto m = Make<CloseResponseMessage>(kType, 113);
             m->type = 1;
             return m;
         },
         {{"type", I}}},
        {"115 relay server",
         [] {
             auto m = Make<LcxServerResponseMessage>(kType, 115);
             m->lcxServerIp = "10.0.0.9";
             m->lcxServerPort = 4500;
             return m;
         },
         {{"lcxServerIp", S}, {"lcxServerPort", I}}},
    };
    // The lambdas capture num by value because they run after this loop has ended. The number goes
    // into videoId too, as in v-109, so the four rows differ in content.
    for (int num : {109, 110, 111, 112})
        cases.push_back({"play state " + std::to_string(num),
                         [num] {
                             auto m = Make<PlayStateMessage>(kType, num);
                             m->videoId = "v-" + std::to_string(num);
                             return m;
                         },
                         {{"videoId", S}}});
    // These have no fields of their own, yet their payload is not empty: it holds the timestamp.
    for (int num : {6, 7, 8, 14, 15})
        cases.push_back({"header only " + std::to_string(num), [num] { return Make<MessageHeader>(kType, num); },
                         {{"timestamp", I}}});
    // Each number here is 100 above the request it answers, as 103 is for 3 in the builder table.
    for (int num : {101, 103, 104, 106, 107})
        cases.push_back({"response " + std::to_string(num),
                         [num] {
                             auto m = Make<ResponseMessage>(kType, num);
                             m->resultType = -num;
                             m->failReason = "no";
                             return m;
                         },
                         {{"resultType", I}, {"failReason", S}}});
    for (const auto& c : cases)
        CheckRoundTrip(c);
}

TEST(AVFileFamily, RefusesUnknownNumbersAndWrongClasses)
{
    // Encode rows bring a message and leave type and number 0; decode rows bring nullptr and the
    // two numbers instead. A known number with the wrong class is refused with no text, while an
    // unknown number is named in the text.
    std::vector<RejectCase> cases = {
        {"encode a play time as play state 109", [] { return Make<PlayTimeMessage>(kType, 109); }, 0, 0, ""},
        {"encode 1 as a plain header", [] { return Make<MessageHeader>(kType, 1); }, 0, 0, ""},
        {"encode 113 as a response", [] { return Make<ResponseMessage>(kType, 113); }, 0, 0, ""},
    };
    // Gaps between numbers in use: 2 lies between 1 and 3, 5 between 4 and 6, 105 between 104 and
    // 106, 114 between 113 and 115.
    for (int num : {2, 5, 105, 114}) {
        cases.push_back({"encode 8/" + std::to_string(num), [num] { return Make<MessageHeader>(kType, num); }, 0,
                         0, "unkonwn cmd num: " + std::to_string(num) + "\n"});
        cases.push_back({"decode 8/" + std::to_string(num), nullptr, kType, num,
                         "unkonwn cmd num: " + std::to_string(num) + "\n"});
    }
    for (const auto& c : cases)
        CheckReject(c);
}

TEST(AVFileFamily, DecodesDefaultsWhenThePayloadIsNotJson)
{
    // Not JSON, even though it looks like a port setting: the message must still arrive as the
    // class of number 1, with port 0 rather than 80 and the raw text kept.
    auto m = DecodeBare(kType, 1, "port: 80");
    // Has to be an ASSERT, since front() on an empty container is undefined.
    ASSERT_EQ(m.size(), 1u);
    auto* f = dynamic_cast<FileInfoMessage*>(m.front().get());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->port, 0);
    EXPECT_EQ(f->type, 0);
    EXPECT_EQ(f->width, 0);
    EXPECT_EQ(f->height, 0);
    EXPECT_EQ(f->name, "");
    EXPECT_EQ(f->uri, "");
    EXPECT_EQ(f->text, "port: 80");

    m = DecodeBare(kType, 3, R"({"other": 1})");
    ASSERT_EQ(m.size(), 1u);
    // The cast to a reference throws std::bad_cast for another class, so no null check is needed
    // here.
    EXPECT_EQ(dynamic_cast<PlayProgressMessage&>(*m.front()).progress, 0.0);
    m = DecodeBare(kType, 3, R"({"progress": 1})");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(dynamic_cast<PlayProgressMessage&>(*m.front()).progress, 1.0) << "an integer reads as a real";
}

TEST(AVFileFamily, BuildersFillTheirFieldsInArgumentOrder)
{
    using PM = ProtocolManager;
    const std::string ok = R"({"resultType": 1, "failReason": "why"})";
    // The sequences run from 200 to 219, one per row, so bytes built for another row would show.
    // Arguments of one type compile in either order, so they get different values: swapped, 1280
    // and 720 would land under the wrong keys.
    const std::vector<BuilderCase> cases = {
        {"AVFileMediaFileUrlRequest takes the uri before type and name",
         [] { return PM::AVFileMediaFileUrlRequest(200, 8080, "http://h/a.mp4", 2, "a.mp4", 1280, 720); }, kType, 1,
         200,
         R"({"port": 8080, "uri": "http://h/a.mp4", "type": 2, "name": "a.mp4", "width": 1280, "height": 720})"},
        {"AVFileMediaFileUrlResponse", [] { return PM::AVFileMediaFileUrlResponse(201, 1, "why"); }, kType, 101, 201,
         ok},
        {"AVFilePlaytimeResponse", [] { return PM::AVFilePlaytimeResponse(202, 5000, 1, "v"); }, kType, 102, 202,
         R"({"playTime": 5000, "isInitiative": 1, "videoId": "v"})"},
        {"AVFileProgressSetRequest", [] { return PM::AVFileProgressSetRequest(203, 0.5); }, kType, 3, 203,
         R"({"progress": 0.5})"},
        {"AVFileProgressSetResponse", [] { return PM::AVFileProgressSetResponse(204, 1, "why"); }, kType, 103, 204,
         ok},
        {"AVFileMediaVolumeSetRequest", [] { return PM::AVFileMediaVolumeSetRequest(205, -1); }, kType, 4, 205,
         R"({"increment": -1})"},
        {"AVFileMediaVolumeSetResponse", [] { return PM::AVFileMediaVolumeSetResponse(206, 1, "why"); }, kType, 104,
         206, ok},
        {"AVFileMediaPauseSetRequest", [] { return PM::AVFileMediaPauseSetRequest(207); }, kType, 6, 207, ""},
        {"AVFileMediaPauseSetResponse", [] { return PM::AVFileMediaPauseSetResponse(208, 1, "why"); }, kType, 106,
         208, ok},
        {"AVFileMediaStartPlayRequest", [] { return PM::AVFileMediaStartPlayRequest(209); }, kType, 7, 209, ""},
        {"AVFileMediaStartPlayResponse", [] { return PM::AVFileMediaStartPlayResponse(210, 1, "why"); }, kType, 107,
         210, ok},
        {"AVFileMediaQuitPlayRequest", [] { return PM::AVFileMediaQuitPlayRequest(211); }, kType, 8, 211, ""},
        {"AVFileMediaPlayEndResponse", [] { return PM::AVFileMediaPlayEndResponse(212, "e"); }, kType, 109, 212,
         R"({"videoId": "e"})"},
        {"AVFileMediaPlayErrorResponse", [] { return PM::AVFileMediaPlayErrorResponse(213, "r"); }, kType, 110, 213,
         R"({"videoId": "r"})"},
        {"AVFileMediaPlayPausedResponse", [] { return PM::AVFileMediaPlayPausedResponse(214, "p"); }, kType, 111, 214,
         R"({"videoId": "p"})"},
        {"AVFileMediaPlayIngResponse", [] { return PM::AVFileMediaPlayIngResponse(215, "i"); }, kType, 112, 215,
         R"({"videoId": "i"})"},
        {"AVFileMediaPlayQuitResponse", [] { return PM::AVFileMediaPlayQuitResponse(216, 1); }, kType, 113, 216,
         R"({"type": 1})"},
        {"AVFileMediaChangeUrlRequest", [] { return PM::AVFileMediaChangeUrlRequest(217); }, kType, 14, 217, ""},
        {"AVFileMediaLcxServerRequest", [] { return PM::AVFileMediaLcxServerRequest(218); }, kType, 15, 218, ""},
        {"AVFileMediaLcxServerResponse takes the address before the port",
         [] { return PM::AVFileMediaLcxServerResponse(219, "10.1.1.1", 4500); }, kType, 115, 219,
         R"({"lcxServerIp": "10.1.1.1", "lcxServerPort": 4500})"},
    };
    for (const auto& c : cases)
        CheckBuilder(c);
}
