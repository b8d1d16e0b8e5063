// Payloads from a hostile or broken peer: values of the wrong JSON kind read
// as a missing key would (0, false, empty) and the message is still delivered.
// One table for every family; each row names the family, the number, the
// payload and what the decoded message must hold.
#include <gtest/gtest.h>

#include "CodecTestUtil.h"
#include "command/messages/AVStreamMessages.h"
#include "command/messages/DesktopMessages.h"
#include "command/messages/FileShareMessages.h"
#include "command/messages/RemoteControlMessages.h"
#include "command/messages/ScreenGroupMessages.h"
#include "command/messages/SessionMessages.h"
#include "command/sdk_serialize/EnvelopeCodec.h"

using namespace codectest;
using SDK_Message::MessageHeader;

namespace {

// One row of the table. The test loop has already confirmed that exactly one message came out,
// with its raw text and sequence intact, before it calls check, so a row states only what the
// decoded fields must hold.
struct HostileCase {
    std::string name;
    int cmdType;
    int cmdNum;
    std::string payload;
    // Takes the base class so that rows for different message classes fit in one vector. Rows
    // about the timestamp use the header as it is; the others go through Expect to reach their own
    // class.
    std::function<void(const MessageHeader&)> check;
};

// Adapts a check on a concrete message class to the common signature by converting the header with
// As. T has to be named at the call, because it cannot be deduced from a generic lambda. The check
// is captured by value since the returned function outlives this call.
template <class T>
std::function<void(const MessageHeader&)> Expect(std::function<void(const T&)> f)
{
    return [f](const MessageHeader& m) { f(As<T>(m)); };
}

std::vector<HostileCase> Cases()
{
    using namespace SDK_Session;
    // The brackets balance, so the depth of 5000 is the only thing wrong with this text; a syntax
    // error would exercise a different path.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    return {
        {"object for a number", 1, 106, R"({"numOfWindows": {"a": 1}})",
         Expect<DisplayCountMessage>([](const auto& m) { EXPECT_EQ(m.numOfWindows, 0); })},
        {"array root", 1, 106, "[1, 2, 3]",
         Expect<DisplayCountMessage>([](const auto& m) { EXPECT_EQ(m.numOfWindows, 0); })},
        {"2^40 in an int", 1, 106, R"({"numOfWindows": 1099511627776})",
         Expect<DisplayCountMessage>([](const auto& m) { EXPECT_EQ(m.numOfWindows, 0); })},
        {"real beyond the int range", 1, 106, R"({"numOfWindows": 1e300})",
         Expect<DisplayCountMessage>([](const auto& m) { EXPECT_EQ(m.numOfWindows, 0); })},
        {"text for a number", 1, 106, R"({"numOfWindows": "7"})",
         Expect<DisplayCountMessage>([](const auto& m) { EXPECT_EQ(m.numOfWindows, 0); })},
        {"real truncates toward zero", 1, 106, R"({"numOfWindows": -2.9})",
         Expect<DisplayCountMessage>([](const auto& m) { EXPECT_EQ(m.numOfWindows, -2); })},
        {"true reads as 1", 1, 106, R"({"numOfWindows": true})",
         Expect<DisplayCountMessage>([](const auto& m) { EXPECT_EQ(m.numOfWindows, 1); })},
        {"null reads as missing", 1, 106, R"({"numOfWindows": null})",
         Expect<DisplayCountMessage>([](const auto& m) { EXPECT_EQ(m.numOfWindows, 0); })},
        {"text for a flag", 1, 105, R"({"fullScreen": "yes"})",
         Expect<FullScreenMessage>([](const auto& m) { EXPECT_FALSE(m.fullScreen); })},
        {"number for a flag", 1, 105, R"({"fullScreen": 3})",
         Expect<FullScreenMessage>([](const auto& m) { EXPECT_TRUE(m.fullScreen); })},
        {"number for a text becomes its text", 1, 111, R"({"message": 42})",
         Expect<UndefinedMessage>([](const auto& m) { EXPECT_EQ(m.message, "42"); })},
        {"object for a text", 1, 111, R"({"message": {"x": []}})",
         Expect<UndefinedMessage>([](const auto& m) { EXPECT_EQ(m.message, ""); })},
        {"text for an array", 1, 1, R"({"functions": "1,2", "deviceUuid": "u"})",
         Expect<ConnectRequestMessage>([](const auto& m) {
             // The text "1,2" is not split into numbers. The second key shows that one bad value
             // does not stop its neighbours from being read.
             EXPECT_TRUE(m.functions.empty());
             EXPECT_EQ(m.deviceUuid, "u");
         })},
        {"object for an array", 1, 1, R"({"functions": {"a": 1}})",
         Expect<ConnectRequestMessage>([](const auto& m) { EXPECT_TRUE(m.functions.empty()); })},
        {"wrong kinds inside an array", 1, 1, R"({"functions": [1, "a", {}, 2.5, null]})",
         Expect<ConnectRequestMessage>([](const auto& m) { EXPECT_EQ(m.functions, (std::vector<int>{1, 0, 0, 2, 0})); })},
        {"device records of the wrong kind", 1, 112, R"({"granted": true, "devices": [5, null, {"name": "ok"}]})",
         Expect<ControlGrantMessage>([](const auto& m) {
             // The entries 5 and null are not dropped: each yields a record with default fields,
             // so three entries give three devices and positions stay aligned with the payload.
             // The size is asserted first because front and back need a non-empty list.
             EXPECT_TRUE(m.granted);
             ASSERT_EQ(m.devices.size(), 3u);
             EXPECT_EQ(m.devices.front().name, "");
             EXPECT_EQ(m.devices.back().name, "ok");
         })},
        {"functions entry of the wrong kind", 1, 114, R"({"functions": ["x", {"type": "1", "state": 2}]})",
         Expect<DeviceReportMessage>([](const auto& m) {
             // The bare "x" still takes a place in the list. In the second entry the text "1" is
             // not converted and reads as 0, while the proper number beside it is kept.
             ASSERT_EQ(m.info.functions.size(), 2u);
             EXPECT_EQ(m.info.functions.back().type, 0);
             EXPECT_EQ(m.info.functions.back().state, 2);
         })},
        {"nesting past the reader's limit", 1, 106, deep,
         Expect<DisplayCountMessage>([](const auto& m) { EXPECT_EQ(m.numOfWindows, 0); })},
        {"header-only timestamp of the wrong kind", 1, 2, R"({"timestamp": "soon"})",
         [](const MessageHeader& m) { EXPECT_EQ(m.timestamp, 0); }},
        {"header-only timestamp as an object", 0, 0, R"({"timestamp": {}})",
         [](const MessageHeader& m) { EXPECT_EQ(m.timestamp, 0); }},
        {"64-bit timestamp beyond int64", 0, 0, R"({"timestamp": 18446744073709551615})",
         [](const MessageHeader& m) { EXPECT_EQ(m.timestamp, 0); }},
        {"AVStream: text for a port", 6, 102, R"({"videoPort": "49200", "audioPort": 49300})",
         Expect<SDK_AVStream::MediaPortMessage>([](const auto& m) {
             // Digits inside quotes do not count as a number, so 49200 is lost while the unquoted
             // 49300 arrives.
             EXPECT_EQ(m.videoPort, 0);
             EXPECT_EQ(m.audioPort, 49300);
         })},
        {"AVStream: object for a flag sent as a number", 7, 6, R"({"toggle": {}})",
         Expect<SDK_AVStream::TouchRequestMessage>([](const auto& m) { EXPECT_FALSE(m.toggle); })},
        {"RemoteControl: text and object for coordinates", 3, 25, R"({"x": "1", "y": {}, "enable": [1]})",
         Expect<SDK_Control::CoordinateMessage>([](const auto& m) {
             // Three wrong kinds in one payload: text, an object and an array. The array [1] does
             // not count as true, although a bare number such as 3 does for a flag.
             EXPECT_EQ(m.x, 0.0);
             EXPECT_EQ(m.y, 0.0);
             EXPECT_FALSE(m.enable);
         })},
        {"RemoteControl: 2^40 touch action", 3, 31, R"({"Action": 1099511627776})",
         Expect<SDK_Control::TouchMessage>([](const auto& m) { EXPECT_EQ(m.Action, 0); })},
        {"Desktop: number where only a JSON string is taken", 4, 7, R"({"clientIp": 5, "deviceId": ["x"]})",
         Expect<SDK_Desktop::ScreenGroupStartDeskTopSyncMessage>([](const auto& m) {
             // These fields are stricter than the session text above, where 42 becomes "42": here
             // the number 5 leaves the field empty, and so does an array that holds a text.
             EXPECT_EQ(m.clientIp, "");
             EXPECT_EQ(m.deviceId, "");
         })},
        {"Desktop: array root for a prepare response", 4, 101, R"([1, {"resultType": 1}])",
         Expect<SDK_Desktop::RDResponseMessage>([](const auto& m) { EXPECT_EQ(m.resultType, 0); })},
        {"ScreenGroup: array for a port", 19, 103, R"({"port": [49400]})",
         Expect<SDK_ScreenGroup::SGStartRemoteRequestMessage>([](const auto& m) { EXPECT_EQ(m.port, 0); })},
        {"FileShare: array entry and text flag", 20, 1, R"({"files": [[]], "useCompress": "yes", "fileCount": {}})",
         Expect<SDK_FileShare::ClientFileShareRequest>([](const auto& m) {
             // The inner empty array is not a file record, yet it still counts as one entry with
             // default fields.
             EXPECT_EQ(m.files.size(), 1u);
             EXPECT_FALSE(m.useCompress);
             EXPECT_EQ(m.fileCount, 0);
         })},
        {"FileShare: object for a text", 20, 1, R"({"files": [{"fileName": {"a": 1}, "action": "1"}]})",
         Expect<SDK_FileShare::ClientFileShareRequest>([](const auto& m) {
             ASSERT_EQ(m.files.size(), 1u);
             EXPECT_EQ(m.files[0].fileName, "");
             EXPECT_EQ(m.files[0].action, 0);
         })},
    };
}

}  // namespace

// Sends each payload through the whole decoder inside a well-formed envelope, so that only the
// payload can cause a failure. A failed ASSERT ends the test at that row; the trace names it.
TEST(HostilePayload, WrongKindsReadAsMissingAndTheMessageIsDelivered)
{
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.name);
        std::list<std::shared_ptr<MessageHeader>> got;
        ASSERT_NO_THROW(got = DecodeOnce(Bytes(BuildEnvelope(c.cmdType, c.cmdNum, 8, 1, c.payload, true))));
        ASSERT_EQ(got.size(), 1u);
        // The raw payload must survive unchanged even where its fields fell back to defaults, so a
        // log still shows what the peer sent.
        EXPECT_EQ(got.front()->text, c.payload);
        EXPECT_EQ(got.front()->sequence, 8u);
        c.check(*got.front());
    }
}

TEST(HostilePayload, RandomBytesNeverCrashEitherFraming)
{
    // A fixed pseudo-random stream (no seed from the clock): reproducible.
    uint32_t state = 12345;
    // A linear congruential step that relies on unsigned wrap-around. The top byte is used because
    // the low bits of such a generator repeat after short periods. The state is captured by
    // reference, so each round continues the stream instead of repeating the same bytes.
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<char>(state >> 24);
    };
    for (int round = 0; round < 200; ++round) {
        // Gives lengths from 0 to 299 in a scattered order: round 0 is empty, round 42 has 294
        // bytes and round 43 has 301 % 300 = 1.
        std::string bytes(static_cast<size_t>(round * 7 % 300), '\0');
        for (auto& b : bytes)
            b = next();
        bool broken = false;
        auto buffer = Buffer(bytes);
        // Both framings read the same bytes under the same key, and the key is not dropped between
        // rounds, so whatever one round leaves behind comes before the next. Printed refusals are
        // captured to keep the test log readable.
        Stdout([&] {
            DifferentProtocol::Deserialize("hostile", buffer, true, &broken);
            DifferentProtocol::Deserialize("hostile", buffer, false);
        });
        // Bounds what a peer can make the decoder hold: unfinished input may not grow past one
        // envelope of the largest size plus 5 bytes.
        EXPECT_LE(DifferentProtocol::PendingBytes("hostile"), DifferentProtocol::kMaxEnvelopeBytes + 5);
        if (broken) {
            // A stream reported as broken has no usable boundary left, so nothing of it may stay
            // buffered under the key.
            EXPECT_EQ(DifferentProtocol::PendingBytes("hostile"), 0u);
        }
    }
    // Pending bytes are kept per key outside this test, so the key is released at the end.
    DifferentProtocol::DropKey("hostile");
}
