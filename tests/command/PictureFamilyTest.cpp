// Picture family (cmd type 9): key tables, refused numbers, decoding edge
// cases and the builders.
#include <gtest/gtest.h>

#include "FamilyCheck.h"
#include "command/messages/PictureMessages.h"
#include "command/sdk_serialize/ProtocolManager.h"

using namespace familycheck;
using namespace SDK_Picture;
using SDK_Message::CloseResponseMessage;
using SDK_Message::LcxServerResponseMessage;
using SDK_Message::MessageHeader;
using SDK_Message::ResponseMessage;

namespace {
constexpr int kType = 9;
// Expected JSON kinds for the key tables. A double holding a whole number, such as 90.0, is still
// listed as R, so it has to be written as a real and not as an integer.
const Json::ValueType I = Json::intValue, S = Json::stringValue, R = Json::realValue;

// Returns a factory for the fields that the scale and rotate messages share; the caller adds scale
// or rotateAngle. num is captured by value because the factory outlives this call. Both centre
// values have exact binary forms, so they can be compared for equality after a trip through text.
// For 104 the imageId is "img-104".
template <class T>
std::function<MessagePtr()> ScaleOrRotate(int num)
{
    return [num] {
        auto m = Make<T>(kType, num);
        m->centerX = 10.5;
        m->centerY = -20.25;
        m->imageId = "img-" + std::to_string(num);
        return m;
    };
}
}  // namespace

TEST(PictureFamily, EveryNumberRoundTripsWithItsKeys)
{
    // One key list serves both the request and the answer, as 4 and 104 use the same class;
    // likewise 5 and 105 share rotateKeys.
    const auto scaleKeys = std::vector<std::pair<std::string, Json::ValueType>>{
        {"scale", R}, {"centerX", R}, {"centerY", R}, {"imageId", S}};
    const auto rotateKeys = std::vector<std::pair<std::string, Json::ValueType>>{
        {"rotateAngle", R}, {"centerX", R}, {"centerY", R}, {"imageId", S}};
    // Each case has a label, a factory and the keys with their kinds. The numbers without fields
    // of their own, 2 and 6, are built from the plain header and are expected to carry a
    // timestamp.
    std::vector<RoundTripCase> cases = {
        {"1 picture url",
         [] {
             auto m = Make<PictrueUrlMessage>(kType, 1);
             m->port = 8080;
             m->animation = 2;
             m->maxZoomIn = 3.5;
             m->md5 = "0cc175b9c0f1b6a831c399e269772661";
             m->uri = "http://10.0.0.5:8080/p.jpg";
             return m;
         },
         {{"port", I}, {"animation", I}, {"maxZoomIn", R}, {"md5", S}, {"uri", S}}},
        {"101 url answer",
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
             m->type = 3;
             return m;
         },
         {{"type", I}}},
        {"103 load result",
         [] {
             auto m = Make<DLResultMessage>(kType, 103);
             m->resultType = -1;
             m->failReason = "404";
             m->imageId = "img-7";
             return m;
         },
         {{"resultType", I}, {"failReason", S}, {"imageId", S}}},
        {"106 relay server",
         [] {
             auto m = Make<LcxServerResponseMessage>(kType, 106);
             m->lcxServerIp = "10.0.0.1";
             m->lcxServerPort = 3000;
             return m;
         },
         {{"lcxServerIp", S}, {"lcxServerPort", I}}},
        {"2 quit request", [] { return Make<MessageHeader>(kType, 2); }, {{"timestamp", I}}},
        {"6 relay server request", [] { return Make<MessageHeader>(kType, 6); }, {{"timestamp", I}}},
    };
    for (int num : {4, 104}) {
        auto base = ScaleOrRotate<PictrueScaleMessage>(num);
        cases.push_back({"scale " + std::to_string(num),
                         [base] {
                             // base is copied into this lambda because the loop variable is gone
                             // by the time the case runs. The factory returns a MessagePtr, so the
                             // cast is needed to reach scale; it is valid because base was made
                             // for PictrueScaleMessage.
                             auto m = base();
                             static_cast<PictrueScaleMessage&>(*m).scale = 1.5;
                             return m;
                         },
                         scaleKeys});
    }
    for (int num : {5, 105}) {
        auto base = ScaleOrRotate<PictrueRotateMessage>(num);
        cases.push_back({"rotate " + std::to_string(num),
                         [base] {
                             auto m = base();
                             // The cast relies on base coming from ScaleOrRotate with
                             // PictrueRotateMessage; a factory for another class would make it
                             // undefined behaviour.
                             static_cast<PictrueRotateMessage&>(*m).rotateAngle = 90.0;
                             return m;
                         },
                         rotateKeys});
    }
    for (const auto& c : cases)
        CheckRoundTrip(c);
}

// A case has one of two shapes. To encode, it gives a factory and leaves type and number at 0; to
// decode, it gives a null factory with a real type and number. The last field is the text expected
// in the output. A known number with the wrong class is refused without any text: 103 needs a
// DLResultMessage, and 102 a CloseResponseMessage.
TEST(PictureFamily, RefusesUnknownNumbersAndWrongClasses)
{
    // The writer prints for an unknown number; the reader drops silently.
    std::vector<RejectCase> cases = {
        {"encode a scale message as 9/5", [] { return Make<PictrueScaleMessage>(kType, 5); }, 0, 0, ""},
        {"encode 103 as a bare response", [] { return Make<ResponseMessage>(kType, 103); }, 0, 0, ""},
        {"encode 102 as a response", [] { return Make<ResponseMessage>(kType, 102); }, 0, 0, ""},
    };
    // These probe the edges of the defined numbers: 0 and 7 around 1 to 6, 3 as the gap inside
    // them, and 100 and 107 around 101 to 106.
    for (int num : {0, 3, 7, 100, 107}) {
        // The expected text must match what the writer prints letter for letter, including its
        // spelling and the newline, so changing that message means changing this line.
        cases.push_back({"encode 9/" + std::to_string(num), [num] { return Make<MessageHeader>(kType, num); }, 0,
                         0, "unkonwn cmd num: " + std::to_string(num) + "\n"});
        cases.push_back({"decode 9/" + std::to_string(num), nullptr, kType, num, ""});
    }
    for (const auto& c : cases)
        CheckReject(c);
}

TEST(PictureFamily, DecodesConvertibleAndMissingValues)
{
    // Shows the numeric conversions: the integer 3 becomes 3.0, and 8080.9 loses its fraction and
    // becomes 8080. The absent uri stays empty without stopping the decoding.
    auto m = DecodeBare(kType, 1, R"({"maxZoomIn": 3, "port": 8080.9, "md5": "m"})");
    ASSERT_EQ(m.size(), 1u);
    // The reference points into a message held by m, so it must not be used after m is assigned
    // again below. If the decoder chose another class, the cast throws std::bad_cast and the test
    // fails.
    auto& url = dynamic_cast<PictrueUrlMessage&>(*m.front());
    EXPECT_EQ(url.maxZoomIn, 3.0);
    EXPECT_EQ(url.port, 8080);
    EXPECT_EQ(url.uri, "");
    EXPECT_EQ(url.md5, "m");

    m = DecodeBare(kType, 1, "not json");
    ASSERT_EQ(m.size(), 1u);
    auto& raw = dynamic_cast<PictrueUrlMessage&>(*m.front());
    EXPECT_EQ(raw.port, 0);
    EXPECT_EQ(raw.maxZoomIn, 0.0);
    // The payload is kept in text even when it cannot be parsed, so a handler can still get at
    // what was sent.
    EXPECT_EQ(raw.text, "not json");

    m = DecodeBare(kType, 104, R"({"scale": 2.0, "centerX": 1, "centerY": true, "imageId": "i"})");
    ASSERT_EQ(m.size(), 1u);
    auto& scale = dynamic_cast<PictrueScaleMessage&>(*m.front());
    // Scale requests and answers decode to the same class, so cmdNum is what tells 104 from 4.
    EXPECT_EQ(scale.cmdNum, 104);
    EXPECT_EQ(scale.scale, 2.0);
    EXPECT_EQ(scale.centerX, 1.0);
    EXPECT_EQ(scale.centerY, 1.0) << "true reads as 1";
}

// Checks that arguments reach the right keys, which the compiler cannot do for neighbouring
// doubles. PictureScaleResponse(305, 1.0, 2.0, 3.0, "i") must give centerX 1.0, centerY 2.0 and
// scale 3.0; a swap would show because the three values differ.
TEST(PictureFamily, BuildersFillTheirFieldsInArgumentOrder)
{
    using PM = ProtocolManager;
    // A case holds a label, the builder call, then the type, number and id expected in the
    // envelope, and the expected payload. Nearly every row has its own id, so an id taken from
    // another argument is noticed.
    const std::vector<BuilderCase> cases = {
        {"PictureUrlRequest takes the uri second",
         [] { return PM::PictureUrlRequest(300, 8080, "http://h/p.jpg", 1, 4.0, "md5"); }, kType, 1, 300,
         R"({"port": 8080, "uri": "http://h/p.jpg", "animation": 1, "maxZoomIn": 4.0, "md5": "md5"})"},
        {"PictureUrlResponse", [] { return PM::PictureUrlResponse(301, 1, "r"); }, kType, 101, 301,
         R"({"resultType": 1, "failReason": "r"})"},
        {"PicturePlayQuitRequest", [] { return PM::PicturePlayQuitRequest(302); }, kType, 2, 302, ""},
        {"PicturePlayQuitResponse", [] { return PM::PicturePlayQuitResponse(303, 1); }, kType, 102, 303,
         R"({"type": 1})"},
        {"PicturePlayResultResponse", [] { return PM::PicturePlayResultResponse(304, -1, "f", "id"); }, kType, 103,
         304, R"({"resultType": -1, "failReason": "f", "imageId": "id"})"},
        {"PictureScaleRequest takes the centre first", [] { return PM::PictureScaleRequest(7, 10.0, 20.0, 1.5, "i"); },
         kType, 4, 7, R"({"scale": 1.5, "centerX": 10.0, "centerY": 20.0, "imageId": "i"})"},
        {"PictureScaleResponse", [] { return PM::PictureScaleResponse(305, 1.0, 2.0, 3.0, "i"); }, kType, 104, 305,
         R"({"scale": 3.0, "centerX": 1.0, "centerY": 2.0, "imageId": "i"})"},
        {"PictureRotateRequest", [] { return PM::PictureRotateRequest(306, 1.0, 2.0, 90.0, "i"); }, kType, 5, 306,
         R"({"rotateAngle": 90.0, "centerX": 1.0, "centerY": 2.0, "imageId": "i"})"},
        {"PictureRotateResponse", [] { return PM::PictureRotateResponse(307, 1.0, 2.0, 90.0, "i"); }, kType, 105, 307,
         R"({"rotateAngle": 90.0, "centerX": 1.0, "centerY": 2.0, "imageId": "i"})"},
        {"PictureLcxServerRequest", [] { return PM::PictureLcxServerRequest(308); }, kType, 6, 308, ""},
        {"PictureLcxServerResponse takes the address first",
         [] { return PM::PictureLcxServerResponse(309, "10.0.0.1", 3000); }, kType, 106, 309,
         R"({"lcxServerIp": "10.0.0.1", "lcxServerPort": 3000})"},
    };
    for (const auto& c : cases)
        CheckBuilder(c);
}
