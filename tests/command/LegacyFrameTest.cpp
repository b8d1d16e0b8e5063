// The legacy frame codec: the byte-wise decoder per stream key, the encoder,
// the family dispatch with its printed texts, every family's rows (through
// DifferentProtocol with m_IsNewVersion false) and hostile payloads.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CodecTestUtil.h"
#include "TableCheck.h"
#include "command/legacy/LegacyConverters.h"
#include "command/legacy/ProtocolProcessor.h"
#include "command/legacy/TQSTProtocol.h"

using namespace codectest;
using SDK_Message::MessageHeader;

namespace {

// A frame built by hand from the wire layout: big-endian length, version,
// big-endian sequence, cmd type, cmd num, payload.
std::string Frame(int type, int num, const std::string& payload, uint32_t sequence = 0x80000011u,
                  int64_t length = -1)
{
    const uint32_t n = static_cast<uint32_t>(length < 0 ? static_cast<int64_t>(payload.size()) : length);
    std::string f;
    for (int shift : {24, 16, 8, 0})
        f.push_back(static_cast<char>(n >> shift));
    f.push_back(69);
    for (int shift : {24, 16, 8, 0})
        f.push_back(static_cast<char>(sequence >> shift));
    f.push_back(static_cast<char>(type));
    f.push_back(static_cast<char>(num));
    return f + payload;
}

// Switches DifferentProtocol to the legacy codec for one test.
class LegacyCodec : public testing::Test {
protected:
    void SetUp() override { DifferentProtocol::SetupEnv(false); }
    void TearDown() override { DifferentProtocol::SetupEnv(true); }

    static std::list<std::shared_ptr<MessageHeader>> Feed(const std::string& key, const std::string& bytes,
                                                          bool* broken = nullptr)
    {
        auto buffer = Buffer(bytes);
        return DifferentProtocol::Deserialize(key, buffer, true, broken);
    }
    static std::list<std::shared_ptr<MessageHeader>> DecodeAll(const std::string& bytes)
    {
        static int counter = 0;
        const std::string key = "legacy-" + std::to_string(++counter);
        auto out = Feed(key, bytes);
        DifferentProtocol::DropKey(key);
        return out;
    }
    template <class T>
    static std::shared_ptr<T> DecodeOne(int type, int num, const std::string& payload)
    {
        auto messages = DecodeAll(Frame(type, num, payload));
        if (messages.size() != 1) {
            ADD_FAILURE() << messages.size() << " messages for " << type << "/" << num;
            return std::make_shared<T>();
        }
        auto typed = std::dynamic_pointer_cast<T>(messages.front());
        if (!typed) {
            ADD_FAILURE() << "wrong class for " << type << "/" << num;
            return std::make_shared<T>();
        }
        return typed;
    }
    // The payload the codec writes for the message, "" when it writes nothing.
    static std::string Payload(const std::shared_ptr<MessageHeader>& m)
    {
        const std::string b = Bytes(DifferentProtocol::Serialize(m, true));
        return b.size() >= 11 ? b.substr(11) : std::string();
    }
};

// Frames of a stream: (type, num, payload size) as decoded.
using Summary = std::vector<std::tuple<int, int, uint32_t, std::string>>;
Summary Summarise(const std::list<std::shared_ptr<MessageHeader>>& messages)
{
    Summary s;
    for (const auto& m : messages)
        s.emplace_back(m->cmdType, m->cmdNum, m->sequence, m->text);
    return s;
}

TEST_F(LegacyCodec, AnyChunkingGivesTheSameFrames)
{
    // Every kind of frame the decoder meets: payloads, header-only, empty,
    // oversized (skipped by its length) and one split over many reads.
    std::string stream = Frame(1, 106, R"({"DisplayCount": 4})", 1) + Frame(0, 0, "", 2) +
                         Frame(3, 25, R"({"X": 0.5, "Y": 0.25, "Enable": true})", 3) +
                         Frame(1, 111, std::string(40000, 'x'), 4) + Frame(13, 101, R"({"mode": 2})", 5) +
                         Frame(9, 4, "not json", 6) + Frame(2, 1, "{}", 7) + Frame(1, 111, std::string(3000, ' '), 8);
    std::string whole;
    const Summary expected = [&] {
        std::list<std::shared_ptr<MessageHeader>> out;
        Stdout([&] { out = Feed("chunks-whole", stream); });
        DifferentProtocol::DropKey("chunks-whole");
        return Summarise(out);
    }();
    ASSERT_EQ(expected.size(), 7u) << "the 2/1 frame has no family; the rest decode";
    EXPECT_EQ(std::get<3>(expected[3]), "(1, 111)") << "the oversized frame goes out without payload";

    std::mt19937 random(20261215);
    for (int round = 0; round < 60; ++round) {
        const size_t most = round == 0 ? 1 : 1 + random() % (round < 30 ? 16 : 5000);
        const std::string key = "chunks-" + std::to_string(round);
        std::list<std::shared_ptr<MessageHeader>> got;
        Stdout([&] {
            for (size_t pos = 0; pos < stream.size();) {
                const size_t n = std::min(stream.size() - pos, 1 + random() % most);
                got.splice(got.end(), Feed(key, stream.substr(pos, n)));
                pos += n;
            }
        });
        EXPECT_EQ(Summarise(got), expected) << "round " << round << ", pieces up to " << most;
        DifferentProtocol::DropKey(key);
    }
}

TEST_F(LegacyCodec, DecoderKeepsPartialFramesPerKey)
{
    const std::string a = Frame(1, 106, R"({"DisplayCount": 4})");
    const std::string b = Frame(1, 106, R"({"DisplayCount": 9})");
    // Header split after 5 bytes, and two frames and a half in one read.
    EXPECT_TRUE(Feed("split", a.substr(0, 5)).empty());
    auto got = Feed("split", a.substr(5) + b + a.substr(0, 15));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(std::dynamic_pointer_cast<SDK_Session::DisplayCountMessage>(got.back())->numOfWindows, 9);
    got = Feed("split", a.substr(15));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got.front()->sequence, 0x80000011u);

    // Two keys side by side decode independently.
    EXPECT_TRUE(Feed("left", a.substr(0, 20)).empty());
    EXPECT_TRUE(Feed("right", b.substr(0, 3)).empty());
    EXPECT_EQ(Feed("left", a.substr(20)).size(), 1u);
    got = Feed("right", b.substr(3));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<SDK_Session::DisplayCountMessage>(got.front())->numOfWindows, 9);

    // Dropping a key in the middle of a payload discards that frame.
    EXPECT_TRUE(Feed("drop", a.substr(0, 14)).empty());
    EXPECT_TRUE(SDK_Message::HasProtocolProcessor("drop"));
    DifferentProtocol::DropKey("drop");
    EXPECT_FALSE(SDK_Message::HasProtocolProcessor("drop"));
    EXPECT_EQ(Feed("drop", b).size(), 1u);
    for (const char* key : {"split", "left", "right", "drop"})
        DifferentProtocol::DropKey(key);
}

TEST_F(LegacyCodec, PayloadLimitAndBrokenLengths)
{
    const std::string next = Frame(1, 106, R"({"DisplayCount": 3})");
    // 32766 bytes are a payload; 32767 are stepped over, exactly, and the
    // frame goes out without them.
    auto got = DecodeAll(Frame(1, 111, R"({"Message": ")" + std::string(32766 - 15, 'm') + R"("})") + next);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(std::dynamic_pointer_cast<SDK_Session::UndefinedMessage>(got.front())->message.size(), 32766u - 15);
    got = DecodeAll(Frame(1, 111, std::string(32767, '{')) + next);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got.front()->text, "(1, 111)");
    EXPECT_EQ(std::dynamic_pointer_cast<SDK_Session::DisplayCountMessage>(got.back())->numOfWindows, 3);

    // A negative length, or one above the skip cap, resets the key and says
    // so; frames before it still come out, bytes after it are not read.
    for (int64_t length : {int64_t(0x80000000u), int64_t(0xffffffffu), int64_t(SDK_Message::kMaxSkippedFrameBytes) + 1}) {
        SCOPED_TRACE(length);
        bool broken = false;
        Stdout([&] { got = Feed("broken", next + Frame(1, 106, "", 0, length) + next, &broken); });
        EXPECT_TRUE(broken);
        EXPECT_EQ(got.size(), 1u);
        got = Feed("broken", next, &broken);
        EXPECT_FALSE(broken);
        EXPECT_EQ(got.size(), 1u) << "the key starts at a header again";
    }
    // Length 0: a frame without payload at once; Ping keeps timestamp 0.
    got = DecodeAll(Frame(0, 57, ""));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(typeid(*got.front()), typeid(MessageHeader));
    EXPECT_EQ(got.front()->cmdNum, 57);
    EXPECT_EQ(got.front()->timestamp, 0);
    DifferentProtocol::DropKey("broken");
}

TEST_F(LegacyCodec, EncoderWritesTheFrameLayout)
{
    auto m = Filled<SDK_Session::UndefinedMessage>(1, 111, 0x01020304);
    m->version = 69;
    m->message = std::string(100 - 20, 'a');  // styled: {\n   "Message" : "..."\n}\n
    std::shared_ptr<DataBuffer> bytes;
    EXPECT_EQ(Stdout([&] { bytes = DifferentProtocol::Serialize(m, true); }), "");
    const std::string b = Bytes(bytes);
    ASSERT_EQ(b.size(), 111u) << b;
    EXPECT_EQ(b.substr(0, 11), Frame(1, 111, "", 0x01020304, 100));
    EXPECT_EQ(m->text, "(1, 111)" + b.substr(11)) << "the log text is the header pair and the payload";

    // The encoder refuses a payload the decoder would drop.
    m->message = std::string(40000, 'a');
    m->text.clear();
    EXPECT_EQ(Stdout([&] { bytes = DifferentProtocol::Serialize(m, true); }), "frame payload too long: 40020");
    EXPECT_FALSE(bytes);
}

TEST_F(LegacyCodec, RefusalsPrintTheirTexts)
{
    const struct {
        const char* name;
        std::function<void()> run;
        std::string printed;
    } cases[] = {
        {"type without family", [] { DecodeAll(Frame(2, 1, "{}")); }, "unkonwn cmd type 2"},
        {"screen group", [] { DecodeAll(Frame(19, 2, "{}")); }, "unkonwn cmd type 19"},
        {"file share", [] { DecodeAll(Frame(20, 1, "{}")); }, "unkonwn cmd type 20"},
        {"signed type", [] { DecodeAll(Frame(200, 1, "{}")); }, "unkonwn cmd type -56"},
        {"signed num", [] { DecodeAll(Frame(1, 200, "{}")); }, "unkonwn cmd num: -56"},
        {"unknown num", [] { DecodeAll(Frame(1, 3, "{}")); }, "unkonwn cmd num: 3"},
        {"key press has no frame", [] { DecodeAll(Frame(3, 30, "{}")); }, "unkonwn cmd num: 30"},
        {"desktop sync has no frame", [] { DecodeAll(Frame(4, 107, "{}")); }, "unkonwn cmd num: 107"},
        {"encode 6/113", [] { Payload(Filled<MessageHeader>(6, 113)); }, "unkonwn cmd num: 113"},
        {"encode 3/30",
         [] { Payload(Filled<SDK_Control::KeyBoardPressMessage>(3, 30)); },
         "unkonwn cmd num: 30"},
        {"encode 19/2", [] { Payload(Filled<MessageHeader>(19, 2)); }, "unkonwn cmd type 19"},
        {"class of another num",
         [] { Payload(Filled<MessageHeader>(4, 1)); },
         "message <std::shared_ptr<SDK_Desktop::RDRequestMessage>> is empty"},
        {"plain header as a reply",
         [] { Payload(Filled<MessageHeader>(10, 101)); },
         "message <std::shared_ptr<SDK_Message::ResponseMessage>> is empty"},
        {"family decoder, empty frame",
         [] { SessionFrameToMsg(nullptr); },
         "frame <std::shared_ptr<SDK_Message::MessageFrame>> is empty"},
        {"family encoder, empty message",
         [] { QuizMsgToFrame(nullptr); },
         "message <std::shared_ptr<SDK_Message::MessageHeader>> is empty"},
        {"family decoder, other type",
         [] {
             auto f = std::make_shared<SDK_Message::MessageFrame>();
             f->cmdType = 7;
             WebRTCFrameToMsg(f);
         },
         "cmd type error: 7"},
        {"family encoder, other type", [] { DesktopMsgToFrame(Filled<MessageHeader>(5, 2)); }, "cmd type error: 5"},
        {"class decoder, empty frame",
         [] {
             auto out = std::make_shared<SDK_Quiz::ResultSubmitMessage>();
             EXPECT_FALSE(FrameToResultSubmitMessage(nullptr, out));
             EXPECT_FALSE(out);
         },
         "failed convert to <std::shared_ptr<SDK_Quiz::ResultSubmitMessage>>"},
        {"class encoder, empty message",
         [] { EXPECT_FALSE(TouchMessageToFrame(nullptr)); },
         "message <std::shared_ptr<SDK_Control::TouchMessage>> is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Stdout(c.run), c.printed);
    }
    Stdout([] { EXPECT_TRUE(DecodeAll(Frame(2, 1, "{}")).empty()); });
    EXPECT_EQ(Stdout([] { EXPECT_FALSE(TQSTProtocol::Serialize(nullptr)); }), "");
    EXPECT_EQ(Stdout([] { EXPECT_FALSE(TQSTProtocol::FrameToMsg(nullptr)); }), "");
}

struct LegacyWire : tablecheck::Wire {
    cmdcodec::Codec codec() const override { return cmdcodec::Codec::Legacy; }
    std::list<std::shared_ptr<MessageHeader>> Decode(int type, int num, const std::string& payload) const override
    {
        auto buffer = Buffer(Frame(type, num, payload));
        auto messages = DifferentProtocol::Deserialize("legacy-table", buffer, true);
        DifferentProtocol::DropKey("legacy-table");
        return messages;
    }
    bool Encode(const std::shared_ptr<MessageHeader>& m, std::string* payload) const override
    {
        const std::string b = Bytes(DifferentProtocol::Serialize(m, true));
        if (b.size() < 11)
            return false;
        *payload = b.substr(11);
        return true;
    }
};

TEST_F(LegacyCodec, EveryLegacyRowTravelsAsDeclared)
{
    const LegacyWire wire;
    for (const auto& family : tablecheck::LegacyFamilies())
        tablecheck::CheckFamily(family.name, *family.table, wire);
}

// Fields the legacy form does not carry, and the classes' own defaults.
TEST_F(LegacyCodec, FieldsOutsideTheFrameKeepTheirDefaults)
{
    using namespace SDK_Session;
    auto request = Filled<ConnectRequestMessage>(1, 1);
    request->originIp = "10.0.0.9";
    request->deviceVersion = "5.0";
    const Json::Value r = ParseJson(Payload(request));
    EXPECT_EQ(Keys(r), (std::set<std::string>{"DeviceName", "DeviceType", "PinCode", "ConnectType", "ClientVersion",
                                              "DeviceUuid"}))
        << "an empty functions list writes no member";
    EXPECT_EQ(r["ClientVersion"], Json::Value("5.0"));

    auto response = DecodeOne<ConnectResponseMessage>(
        1, 101, R"({"ResultType": 1, "touchable": true, "supportKeyboard": false, "flavor": "x"})");
    EXPECT_EQ(response->resultType, 1);
    EXPECT_FALSE(response->touchable);
    EXPECT_TRUE(response->supportKeyboard);
    EXPECT_EQ(response->flavor, "");

    EXPECT_EQ(DecodeOne<SDK_Control::SocketPortMessage>(3, 101, R"({"Port": 5, "touchState": 0})")->touchState, 1);
    auto rd = Filled<SDK_Desktop::RDResponseMessage>(4, 101);
    rd->videoIp = "10.0.0.2";
    rd->resultType = 1;
    EXPECT_EQ(DecodeOne<SDK_Desktop::RDResponseMessage>(4, 101, Payload(rd))->videoIp, "");
    auto media = Filled<SDK_AVStream::MediaPortMessage>(6, 102);
    media->ctcpPort = 9000;
    EXPECT_EQ(DecodeOne<SDK_AVStream::MediaPortMessage>(6, 102, Payload(media))->ctcpPort, 0);
    auto size = DecodeOne<SDK_AVStream::DisplaySizeMessage>(6, 105, R"({"DisplayWidth": 1280, "DisplayHeight": 720})");
    EXPECT_EQ(size->screenWidth, 1280);
    EXPECT_TRUE(size->keepSending);
    EXPECT_EQ(size->desireFps, 30);
    auto view = Filled<SDK_AVStream::ViewClientMessage>(6, 101);
    view->bitrate = 4000;
    const std::string viewPayload = Payload(view);
    EXPECT_EQ(Keys(ParseJson(viewPayload)), std::set<std::string>{"Timestamp"});
    EXPECT_EQ(DecodeOne<SDK_AVStream::ViewClientMessage>(7, 101, viewPayload)->bitrate, 0);
    EXPECT_EQ(DecodeOne<SDK_AVStream::ViewClientMessage>(7, 101, R"({"bitrate": 7})")->cmdType, 7);

    // Defaults that depend on whether the payload parsed.
    const struct {
        const char* payload;
        bool fullScreen, connected;
        int32_t state;
    } parsed[] = {{"{}", true, false, 0}, {R"({"fullScreen": false, "connected": true})", false, true, 0},
                  {"not json", false, true, -1}, {R"({"fullScreen": null, "State": 4})", true, false, 4}};
    for (const auto& c : parsed) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(DecodeOne<FullScreenMessage>(1, 105, c.payload)->fullScreen, c.fullScreen);
        EXPECT_EQ(DecodeOne<DeviceReportMessage>(1, 114, c.payload)->connected, c.connected);
        EXPECT_EQ(DecodeOne<SDK_DocFile::DLFileTransferMessage>(11, 5, c.payload)->state, c.state);
    }
    auto header = DecodeOne<MessageHeader>(8, 6, R"({"Timestamp": 5000000000})");
    EXPECT_EQ(header->timestamp, 5000000000LL);
    EXPECT_EQ(DecodeOne<SDK_Session::UndefinedMessage>(1, 111, R"({"Message": "m"})")->timestamp, 0)
        << "only header-only messages carry a timestamp";
}

TEST_F(LegacyCodec, SharedKeysAndNarrowFields)
{
    // One payload, two classes: the num tells a rotation from a scaling.
    auto rotate = Filled<SDK_Picture::PictrueRotateMessage>(9, 5);
    rotate->rotateAngle = 90.0;
    const std::string payload = Payload(rotate);
    EXPECT_EQ(ParseJson(payload)["Scale"], Json::Value(90.0));
    EXPECT_EQ(DecodeOne<SDK_Picture::PictrueRotateMessage>(9, 5, payload)->rotateAngle, 90.0);
    EXPECT_EQ(DecodeOne<SDK_Picture::PictrueScaleMessage>(9, 4, payload)->scale, 90.0);
    EXPECT_EQ(DecodeOne<SDK_WebRTC::RendererSizeMessage>(10, 105, R"({"screenWidth": 5})")->screenWidth, 0)
        << "the envelope's keys are not the frame's";

    const struct {
        int value;
        signed char stored;
    } bytes[] = {{300, 44}, {200, -56}, {257, 1}, {-1, -1}};
    for (const auto& c : bytes) {
        const std::string p = "{\"State\": " + std::to_string(c.value) + ", \"Action\": " + std::to_string(c.value) + "}";
        EXPECT_EQ(DecodeOne<SDK_Desktop::MarkStateMessage>(4, 5, p)->state, c.stored) << c.value;
        EXPECT_EQ(DecodeOne<SDK_Control::TouchMessage>(3, 31, p)->Action, c.stored) << c.value;
    }
    auto mark = Filled<SDK_Desktop::MarkStateMessage>(4, 5);
    mark->state = -1;
    EXPECT_EQ(ParseJson(Payload(mark))["State"], Json::Value(-1));

    auto modify = Filled<SDK_Session::ModifyNameMessage>(1, 103);
    modify->deviceName = "Room 4";
    EXPECT_EQ(DecodeOne<SDK_Session::ModifyNameMessage>(1, 103, Payload(modify))->deviceName, "Room 4");
    EXPECT_EQ(Stdout([&] { EXPECT_FALSE(DifferentProtocol::MsgToEnvelope(modify, true)); }), "unkonwn cmd num: 103")
        << "the envelope codec does not carry it";
}

TEST_F(LegacyCodec, HostilePayloadsGiveDefaults)
{
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    const struct {
        const char* name;
        std::string payload;
    } cases[] = {
        {"wrong kinds",
         R"({"DeviceName": {"a": 1}, "DeviceType": "x", "functions": {"0": 1}, "DeviceUuid": [1], "PinCode": null})"},
        {"huge numbers", R"({"DeviceType": 1e300, "ConnectType": 99999999999, "DeviceName": -0.0})"},
        {"not an object", "[1, 2, 3]"},
        {"a number", "42"},
        {"deep nesting", deep},
        {"deep inside", std::string(R"({"DeviceName": )") + deep + "}"},
        {"bytes", std::string("\0\xff\xfe{", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = DecodeOne<SDK_Session::ConnectRequestMessage>(1, 1, c.payload);
        EXPECT_EQ(m->deviceType, 0);
        EXPECT_EQ(m->connectType, 0);
        EXPECT_TRUE(m->functions.empty());
        EXPECT_EQ(m->deviceUuid, "");
        EXPECT_EQ(m->text, "(1, 1)" + c.payload);
    }
    auto grant = DecodeOne<SDK_Session::ControlGrantMessage>(
        1, 112, R"({"devices": [{"identity": 5, "functions": [{"type": "t", "state": 2}, 7]}, "x"], "granted": 1})");
    EXPECT_TRUE(grant->granted);
    ASSERT_EQ(grant->devices.size(), 2u);
    EXPECT_EQ(grant->devices.front().identity, "5");
    ASSERT_EQ(grant->devices.front().functions.size(), 2u);
    EXPECT_EQ(grant->devices.front().functions.front().state, 2);
    EXPECT_EQ(grant->devices.back().name, "");
}

}  // namespace
