// WebRTC family (cmd type 10): key tables, refused numbers, decoding edge
// cases and the builders.
#include <gtest/gtest.h>

#include "FamilyCheck.h"
#include "command/messages/WebRTCMessages.h"
#include "command/sdk_serialize/DifferentProtocol.h"
#include "command/sdk_serialize/ProtocolManager.h"

using namespace familycheck;
using namespace SDK_WebRTC;
using SDK_Message::CloseResponseMessage;
using SDK_Message::MessageHeader;
using SDK_Message::ResponseMessage;

namespace {
constexpr int kType = 10;
const Json::ValueType I = Json::intValue, S = Json::stringValue;
// Line breaks, quotes and a backslash must survive JSON escaping unchanged.
const char* const kSdp = "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=\"quoted\" \\ end\r\n";
}  // namespace

// Each case pairs a factory with the body keys and JSON types its message should produce, and
// CheckRoundTrip takes them one at a time. The order of the cases matters, because the SDP text
// check at the end picks one by index.
TEST(WebRTCFamily, EveryNumberRoundTripsWithItsKeys)
{
    // These four cases take indexes 0 to 3. Numbers that share a class and a key table are
    // appended by the loops that follow.
    std::vector<RoundTripCase> cases = {
        {"1 start",
         [] {
             auto m = Make<WebRTCStartMessage>(kType, 1);
             m->displayMode = 2;
             m->authorizeMode = 1;
             return m;
         },
         {{"displayMode", I}, {"authorizeMode", I}}},
        {"101 start answer",
         [] {
             auto m = Make<ResponseMessage>(kType, 101);
             m->resultType = 1;
             m->failReason = "r";
             return m;
         },
         {{"resultType", I}, {"failReason", S}}},
        {"102 quit answer",
         [] {
             auto m = Make<CloseResponseMessage>(kType, 102);
             m->type = 4;
             return m;
         },
         {{"type", I}}},
        {"105 renderer size",
         [] {
             auto m = Make<RendererSizeMessage>(kType, 105);
             m->screenWidth = 1920;
             m->screenHeight = 1080;
             return m;
         },
         {{"screenWidth", I}, {"screenHeight", I}}},
    };
    // Both directions of the SDP exchange use one class, so only the number differs. These cases
    // land at indexes 4 and 5. The lambda captures num by value because it runs after the loop
    // variable is gone.
    for (int num : {3, 103})
        cases.push_back({"sdp " + std::to_string(num),
                         [num] {
                             auto m = Make<SdpDescriptionMessage>(kType, num);
                             m->type = 1;
                             m->sdp = kSdp;
                             return m;
                         },
                         {{"type", I}, {"sdp", S}}});
    // sdpMid is text even when it looks like a number, so "0" is listed as S while the line index
    // 1 is listed as I.
    for (int num : {4, 104})
        cases.push_back({"candidate " + std::to_string(num),
                         [num] {
                             auto m = Make<SdpCandidateMessage>(kType, num);
                             m->sdpMid = "0";
                             m->sdpMLineIndex = 1;
                             m->candidate = "candidate:842163049 1 udp 1677729535 10.0.0.5 51874 typ srflx";
                             return m;
                         },
                         {{"sdpMid", S}, {"sdpMLineIndex", I}, {"candidate", S}}});
    // These numbers carry no fields of their own, so a plain MessageHeader is built and timestamp
    // is the only key listed.
    for (int num : {2, 6, 106})
        cases.push_back({"header only " + std::to_string(num), [num] { return Make<MessageHeader>(kType, num); },
                         {{"timestamp", I}}});
    for (const auto& c : cases)
        CheckRoundTrip(c);

    // Index 4 is the "sdp 3" case: four fixed cases come first, then the first pass of the SDP
    // loop. Adding a fixed case moves it, and the cast below would then meet another class and
    // throw std::bad_cast.
    auto bytes = DifferentProtocol::Serialize(cases[4].make(), false);
    auto back = DifferentProtocol::Deserialize("webrtc-sdp", bytes, false);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(dynamic_cast<SdpDescriptionMessage&>(*back.front()).sdp, kSdp);
}

// Encoding is refused both for a number with no message and for a known number paired with the
// wrong class. Decoding is tried only with numbers that have no message.
TEST(WebRTCFamily, RefusesUnknownNumbersAndWrongClasses)
{
    // Encode cases leave type and number at 0 because the message from the factory already carries
    // its own.
    std::vector<RejectCase> cases = {
        {"encode an SDP description as 10/4", [] { return Make<SdpDescriptionMessage>(kType, 4); }, 0, 0, ""},
        {"encode 105 as a plain header", [] { return Make<MessageHeader>(kType, 105); }, 0, 0, ""},
    };
    // These five border the numbers in use, which are 1 to 4, 6 and 101 to 106, so a range check
    // that is off by one at either end shows up here.
    for (int num : {0, 5, 7, 100, 107}) {
        cases.push_back({"encode 10/" + std::to_string(num), [num] { return Make<MessageHeader>(kType, num); }, 0,
                         0, "unkonwn cmd num: " + std::to_string(num) + "\n"});
        // A decode case has no message to build, so the factory is null and the type and number
        // are given directly.
        cases.push_back({"decode 10/" + std::to_string(num), nullptr, kType, num,
                         "unkonwn cmd num: " + std::to_string(num) + "\n"});
    }
    for (const auto& c : cases)
        CheckReject(c);
}

TEST(WebRTCFamily, DecodesViewRequestAsHeaderAndMissingIndexAsZero)
{
    auto m = DecodeBare(kType, 106, R"({"lcxServerIp": "10.0.0.1", "lcxServerPort": 1})");
    ASSERT_EQ(m.size(), 1u);
    // typeid demands exactly MessageHeader, where a dynamic_cast would also accept a derived
    // class. The two keys in the body therefore do not select a class of their own.
    EXPECT_EQ(typeid(*m.front()), typeid(MessageHeader));
    EXPECT_EQ(m.front()->cmdNum, 106);

    // 1.9 tells truncation from rounding: truncating gives 1, rounding would give 2.
    m = DecodeBare(kType, 4, R"({"sdpMid": "audio", "candidate": "c", "sdpMLineIndex": 1.9})");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(dynamic_cast<SdpCandidateMessage&>(*m.front()).sdpMLineIndex, 1) << "a real is truncated";
    // Without the key the index reads as 0, so a receiver cannot tell a missing index from a real
    // index 0.
    m = DecodeBare(kType, 4, R"({"sdpMid": "audio", "candidate": "c"})");
    ASSERT_EQ(m.size(), 1u);
    auto& c = dynamic_cast<SdpCandidateMessage&>(*m.front());
    EXPECT_EQ(c.sdpMLineIndex, 0);
    EXPECT_EQ(c.sdpMid, "audio");
}

// Integers that sit side by side get different values, such as 2 and 1 or 1280 and 720, so swapped
// arguments change the body and fail the comparison.
TEST(WebRTCFamily, BuildersFillTheirFieldsInArgumentOrder)
{
    using PM = ProtocolManager;
    // A row holds a label, the builder call, the expected type and number, the call's first
    // argument again, and the body. That first argument runs from 400 to 410, so a value taken
    // from another row would not match.
    const std::vector<BuilderCase> cases = {
        {"WebRTCStartRequest", [] { return PM::WebRTCStartRequest(400, 2, 1); }, kType, 1, 400,
         R"({"displayMode": 2, "authorizeMode": 1})"},
        {"WebRTCStartResponse", [] { return PM::WebRTCStartResponse(401, 1, "r"); }, kType, 101, 401,
         R"({"resultType": 1, "failReason": "r"})"},
        {"WebRTCQuitRequest", [] { return PM::WebRTCQuitRequest(402); }, kType, 2, 402, ""},
        {"WebRTCQuitResponse", [] { return PM::WebRTCQuitResponse(403, 1); }, kType, 102, 403, R"({"type": 1})"},
        {"WebRTCSdpDescRequest", [] { return PM::WebRTCSdpDescRequest(404, 0, "v=0"); }, kType, 3, 404,
         R"({"type": 0, "sdp": "v=0"})"},
        {"WebRTCSdpDescResponse is 103", [] { return PM::WebRTCSdpDescResponse(405, 1, "v=1"); }, kType, 103, 405,
         R"({"type": 1, "sdp": "v=1"})"},
        {"WebRTCCandidateRequest", [] { return PM::WebRTCCandidateRequest(406, "0", 2, "cand"); }, kType, 4, 406,
         R"({"sdpMid": "0", "sdpMLineIndex": 2, "candidate": "cand"})"},
        {"WebRTCCandidateResponse", [] { return PM::WebRTCCandidateResponse(407, "1", 0, "c2"); }, kType, 104, 407,
         R"({"sdpMid": "1", "sdpMLineIndex": 0, "candidate": "c2"})"},
        {"WebRTCRendererSizeReport", [] { return PM::WebRTCRendererSizeReport(408, 1280, 720); }, kType, 105, 408,
         R"({"screenWidth": 1280, "screenHeight": 720})"},
        {"WebRTCViewRefused", [] { return PM::WebRTCViewRefused(409); }, kType, 6, 409, ""},
        {"WebRTCViewRequest", [] { return PM::WebRTCViewRequest(410); }, kType, 106, 410, ""},
    };
    for (const auto& c : cases)
        CheckBuilder(c);
}
