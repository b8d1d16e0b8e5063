// The legacy frame codec: the byte-wise decoder per stream key, the encoder,
// the family dispatch with its printed texts, every family's rows (through
// DifferentProtocol with m_IsNewVersion false) and hostile payloads.
#include <map>
#include <random>
#include <set>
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
    // A negative length, the default, means the true payload size. Passing one explicitly lets a
    // test claim a length that does not match the bytes; it is 64-bit so that 0xffffffff arrives
    // as a positive value and not as the default.
    const uint32_t n = static_cast<uint32_t>(length < 0 ? static_cast<int64_t>(payload.size()) : length);
    std::string f;
    // The shifts run from the top byte down, which gives big-endian order: a length of 100 becomes
    // 00 00 00 64 in hex.
    for (int shift : {24, 16, 8, 0})
        f.push_back(static_cast<char>(n >> shift));
    // The version byte. With 4 bytes of length, 4 of sequence and one each for type and num, it
    // makes the 11-byte header that the tests below cut off or split.
    f.push_back(69);
    for (int shift : {24, 16, 8, 0})
        f.push_back(static_cast<char>(sequence >> shift));
    // Type and num each get a single byte, so 200 is read back as the signed value -56, which is
    // what the refusal texts expect.
    f.push_back(static_cast<char>(type));
    f.push_back(static_cast<char>(num));
    return f + payload;
}

// Switches DifferentProtocol to the legacy codec for one test.
class LegacyCodec : public testing::Test {
protected:
    void SetUp() override { DifferentProtocol::SetupEnv(false); }
    // The codec choice is shared state, not part of the fixture object. It must be set back even
    // when a test fails, and gtest runs TearDown after a fatal assertion too; otherwise later
    // tests would run with the wrong codec.
    void TearDown() override { DifferentProtocol::SetupEnv(true); }

    // Acts as one network read. The decoder keeps unfinished input under the key between calls, so
    // a caller picks its own key and drops it when done.
    static std::list<std::shared_ptr<MessageHeader>> Feed(const std::string& key, const std::string& bytes,
                                                          bool* broken = nullptr)
    {
        auto buffer = Buffer(bytes);
        return DifferentProtocol::Deserialize(key, buffer, true, broken);
    }
    static std::list<std::shared_ptr<MessageHeader>> DecodeAll(const std::string& bytes)
    {
        // A new key for each call, such as legacy-1 and then legacy-2, so a frame left unfinished
        // by one call cannot swallow the start of the next one.
        static int counter = 0;
        const std::string key = "legacy-" + std::to_string(++counter);
        auto out = Feed(key, bytes);
        DifferentProtocol::DropKey(key);
        return out;
    }
    // Frames the payload, decodes it and returns the message as T. On failure it records the error
    // and returns a default T instead of null, because callers dereference the result at once.
    // ADD_FAILURE is used because the fatal ASSERT macros cannot be used in a function that
    // returns a value.
    template <class T>
    static std::shared_ptr<T> DecodeOne(int type, int num, const std::string& payload)
    {
        auto messages = DecodeAll(Frame(type, num, payload));
        if (messages.size() != 1) {
            ADD_FAILURE() << messages.size() << " messages for " << type << "/" << num;
            return std::make_shared<T>();
        }
        // The cast also accepts classes derived from T, so asking for MessageHeader does not prove
        // that a plain header came back; tests that need the exact class compare typeid.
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
        // Cuts off the 11 header bytes. A refused message and a frame without payload both give an
        // empty string here; LegacyWire::Encode below tells the two apart.
        return b.size() >= 11 ? b.substr(11) : std::string();
    }
};

// Frames of a stream: (type, num, payload size) as decoded.
using Summary = std::vector<std::tuple<int, int, uint32_t, std::string>>;
// Reduces messages to values that can be compared: type, num, sequence and log text. The log text
// contains the payload, so equal summaries also mean equal payloads in the same order.
Summary Summarise(const std::list<std::shared_ptr<MessageHeader>>& messages)
{
    Summary s;
    for (const auto& m : messages)
        s.emplace_back(m->cmdType, m->cmdNum, m->sequence, m->text);
    return s;
}

// Decodes one stream in a single read as the reference, then feeds the same bytes in random pieces
// under a new key each round. The results must be equal wherever the cuts fall: inside a header, a
// payload or the skipped bytes.
TEST_F(LegacyCodec, AnyChunkingGivesTheSameFrames)
{
    // Every kind of frame the decoder meets: payloads, header-only, empty,
    // oversized (skipped by its length) and one split over many reads.
    std::string stream = Frame(1, 106, R"({"DisplayCount": 4})", 1) + Frame(0, 0, "", 2) +
                         Frame(3, 25, R"({"X": 0.5, "Y": 0.25, "Enable": true})", 3) +
                         Frame(1, 111, std::string(40000, 'x'), 4) + Frame(13, 101, R"({"mode": 2})", 5) +
                         Frame(9, 4, "not json", 6) + Frame(2, 1, "{}", 7) + Frame(1, 111, std::string(3000, ' '), 8);
    std::string whole;
    // The lambda is called on the spot so that the reference can be const.
    const Summary expected = [&] {
        std::list<std::shared_ptr<MessageHeader>> out;
        Stdout([&] { out = Feed("chunks-whole", stream); });
        DifferentProtocol::DropKey("chunks-whole");
        return Summarise(out);
    }();
    // Eight frames go in and seven messages come out. The check is fatal because the next line
    // indexes into the list.
    ASSERT_EQ(expected.size(), 7u) << "the 2/1 frame has no family; the rest decode";
    EXPECT_EQ(std::get<3>(expected[3]), "(1, 111)") << "the oversized frame goes out without payload";

    // The seed is fixed and the standard defines the output of mt19937, so a failing round can be
    // repeated. Plain remainders are used below; the results of the library's distributions may
    // differ between implementations.
    std::mt19937 random(20261215);
    for (int round = 0; round < 60; ++round) {
        // Round 0 feeds single bytes, rounds 1 to 29 use an upper bound of 1 to 16 bytes, which
        // cuts most headers apart, and the remaining rounds go up to 5000, where one read can hold
        // several frames.
        const size_t most = round == 0 ? 1 : 1 + random() % (round < 30 ? 16 : 5000);
        const std::string key = "chunks-" + std::to_string(round);
        std::list<std::shared_ptr<MessageHeader>> got;
        Stdout([&] {
            for (size_t pos = 0; pos < stream.size();) {
                // At least 1, so the loop always advances, and at most what is left of the stream.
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
    // The two frames differ only in the count, 4 against 9, so the decoded value tells which frame
    // came out.
    const std::string a = Frame(1, 106, R"({"DisplayCount": 4})");
    const std::string b = Frame(1, 106, R"({"DisplayCount": 9})");
    // Header split after 5 bytes, and two frames and a half in one read.
    EXPECT_TRUE(Feed("split", a.substr(0, 5)).empty());
    // The first read stopped right after the length and version bytes. This one brings the rest of
    // the first frame, a whole second one, and 15 bytes of a third: its 11-byte header and 4 bytes
    // of payload.
    auto got = Feed("split", a.substr(5) + b + a.substr(0, 15));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(std::dynamic_pointer_cast<SDK_Session::DisplayCountMessage>(got.back())->numOfWindows, 9);
    got = Feed("split", a.substr(15));
    ASSERT_EQ(got.size(), 1u);
    // The sequence bytes of this frame came with the previous read, so the parsed header must be
    // kept between calls. The high bit is set, which shows that the value is treated as unsigned.
    EXPECT_EQ(got.front()->sequence, 0x80000011u);

    // Two keys side by side decode independently.
    EXPECT_TRUE(Feed("left", a.substr(0, 20)).empty());
    // The left key stops inside the payload, after 11 + 9 bytes, and the right one inside the
    // length field. If they shared any state, the pieces that follow would finish the wrong frame.
    EXPECT_TRUE(Feed("right", b.substr(0, 3)).empty());
    EXPECT_EQ(Feed("left", a.substr(20)).size(), 1u);
    got = Feed("right", b.substr(3));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<SDK_Session::DisplayCountMessage>(got.front())->numOfWindows, 9);

    // Dropping a key in the middle of a payload discards that frame.
    EXPECT_TRUE(Feed("drop", a.substr(0, 14)).empty());
    // After 14 bytes the header is complete and 3 bytes of payload have arrived, so a processor
    // exists and is waiting for more.
    EXPECT_TRUE(SDK_Message::HasProtocolProcessor("drop"));
    DifferentProtocol::DropKey("drop");
    EXPECT_FALSE(SDK_Message::HasProtocolProcessor("drop"));
    // This works only if the drop removed the waiting state. Otherwise the start of this frame
    // would be taken for the rest of the dropped payload.
    EXPECT_EQ(Feed("drop", b).size(), 1u);
    // Includes "drop", because feeding it again made a new processor for that key.
    for (const char* key : {"split", "left", "right", "drop"})
        DifferentProtocol::DropKey(key);
}

TEST_F(LegacyCodec, PayloadLimitAndBrokenLengths)
{
    // Follows both frames at the limit. It decodes only if the decoder consumed exactly the
    // announced number of bytes before it; one byte more or less would put it out of step.
    const std::string next = Frame(1, 106, R"({"DisplayCount": 3})");
    // 32766 bytes are a payload; 32767 are stepped over, exactly, and the
    // frame goes out without them.
    auto got = DecodeAll(Frame(1, 111, R"({"Message": ")" + std::string(32766 - 15, 'm') + R"("})") + next);
    ASSERT_EQ(got.size(), 2u);
    // The JSON around the text takes 15 bytes, 13 before and 2 after, so 32751 letters make a
    // payload of exactly 32766 bytes.
    EXPECT_EQ(std::dynamic_pointer_cast<SDK_Session::UndefinedMessage>(got.front())->message.size(), 32766u - 15);
    got = DecodeAll(Frame(1, 111, std::string(32767, '{')) + next);
    ASSERT_EQ(got.size(), 2u);
    // The log text holds only the header pair, which shows that the skipped bytes were not kept.
    EXPECT_EQ(got.front()->text, "(1, 111)");
    EXPECT_EQ(std::dynamic_pointer_cast<SDK_Session::DisplayCountMessage>(got.back())->numOfWindows, 3);

    // A negative length, or one above the skip cap, resets the key and says
    // so; frames before it still come out, bytes after it are not read.
    for (int64_t length : {int64_t(0x80000000u), int64_t(0xffffffffu), int64_t(SDK_Message::kMaxSkippedFrameBytes) + 1}) {
        // Read as signed 32-bit numbers, the first two lengths are -2147483648 and -1. The third
        // is positive but one above the cap.
        SCOPED_TRACE(length);
        bool broken = false;
        // A good frame stands on both sides of the bad one. Only the one in front may come out,
        // since without a usable length the start of the one behind is unknown.
        Stdout([&] { got = Feed("broken", next + Frame(1, 106, "", 0, length) + next, &broken); });
        EXPECT_TRUE(broken);
        EXPECT_EQ(got.size(), 1u);
        // The flag is still true from the read before, so this also checks that a good read sets
        // it back to false.
        got = Feed("broken", next, &broken);
        EXPECT_FALSE(broken);
        EXPECT_EQ(got.size(), 1u) << "the key starts at a header again";
    }
    // Length 0: a frame without payload at once; Ping keeps timestamp 0.
    got = DecodeAll(Frame(0, 57, ""));
    ASSERT_EQ(got.size(), 1u);
    // Compares the exact class, since a cast to MessageHeader would succeed for the derived
    // message classes as well.
    EXPECT_EQ(typeid(*got.front()), typeid(MessageHeader));
    EXPECT_EQ(got.front()->cmdNum, 57);
    EXPECT_EQ(got.front()->timestamp, 0);
    DifferentProtocol::DropKey("broken");
}

TEST_F(LegacyCodec, EncoderWritesTheFrameLayout)
{
    // The four bytes of the sequence all differ, so a wrong byte order shows up in the comparison
    // of the header.
    auto m = Filled<SDK_Session::UndefinedMessage>(1, 111, 0x01020304);
    m->version = 69;
    m->message = std::string(100 - 20, 'a');  // styled: {\n   "Message" : "..."\n}\n
    std::shared_ptr<DataBuffer> bytes;
    EXPECT_EQ(Stdout([&] { bytes = DifferentProtocol::Serialize(m, true); }), "");
    const std::string b = Bytes(bytes);
    // The 80 letters and 20 bytes of styled JSON around them make a payload of 100, and the header
    // adds 11. A change in how the JSON writer indents would change this number.
    ASSERT_EQ(b.size(), 111u) << b;
    // Frame is given an empty payload and a claimed length of 100, so it yields just the 11 header
    // bytes to compare with.
    EXPECT_EQ(b.substr(0, 11), Frame(1, 111, "", 0x01020304, 100));
    // Serialize also changes the message it is given: it fills in the log text.
    EXPECT_EQ(m->text, "(1, 111)" + b.substr(11)) << "the log text is the header pair and the payload";

    // The encoder refuses a payload the decoder would drop.
    m->message = std::string(40000, 'a');
    m->text.clear();
    // The 40000 letters and the same 20 bytes of JSON give 40020, above the 32766 that the decoder
    // accepts. The result is a null buffer, not a shortened frame.
    EXPECT_EQ(Stdout([&] { bytes = DifferentProtocol::Serialize(m, true); }), "frame payload too long: 40020\n");
    EXPECT_FALSE(bytes);
}

TEST_F(LegacyCodec, RefusalsPrintTheirTexts)
{
    // Each row runs one refused call and gives the exact output expected from it. Some texts end
    // in a newline and others do not, and the comparison is strict about that.
    const struct {
        const char* name;
        std::function<void()> run;
        std::string printed;
    } cases[] = {
        {"type without family", [] { DecodeAll(Frame(2, 1, "{}")); }, "unkonwn cmd type 2\n"},
        {"screen group", [] { DecodeAll(Frame(19, 2, "{}")); }, "unkonwn cmd type 19\n"},
        {"file share", [] { DecodeAll(Frame(20, 1, "{}")); }, "unkonwn cmd type 20\n"},
        {"signed type", [] { DecodeAll(Frame(200, 1, "{}")); }, "unkonwn cmd type -56\n"},
        {"signed num", [] { DecodeAll(Frame(1, 200, "{}")); }, "unkonwn cmd num: -56\n"},
        {"unknown num", [] { DecodeAll(Frame(1, 3, "{}")); }, "unkonwn cmd num: 3\n"},
        {"key press has no frame", [] { DecodeAll(Frame(3, 30, "{}")); }, "unkonwn cmd num: 30\n"},
        {"desktop sync has no frame", [] { DecodeAll(Frame(4, 107, "{}")); }, "unkonwn cmd num: 107\n"},
        {"encode 6/113", [] { Payload(Filled<MessageHeader>(6, 113)); }, "unkonwn cmd num: 113\n"},
        {"encode 3/30",
         [] { Payload(Filled<SDK_Control::KeyBoardPressMessage>(3, 30)); },
         "unkonwn cmd num: 30\n"},
        {"encode 19/2", [] { Payload(Filled<MessageHeader>(19, 2)); }, "unkonwn cmd type 19\n"},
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
             // The frame itself is fine, but type 7 does not belong to the WebRTC family, which
             // has type 10. Calling the family decoder directly goes past the dispatch that would
             // normally choose it by type.
             auto f = std::make_shared<SDK_Message::MessageFrame>();
             f->cmdType = 7;
             WebRTCFrameToMsg(f);
         },
         "cmd type error: 7\n"},
        {"family encoder, other type", [] { DesktopMsgToFrame(Filled<MessageHeader>(5, 2)); }, "cmd type error: 5\n"},
        {"class decoder, empty frame",
         [] {
             // The output pointer starts out non-null on purpose: a failed conversion must clear
             // it, so that a caller cannot take an old object for the result.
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
    // A refused frame adds nothing to the list, not even a null entry, so callers can go through
    // the result without checking each pointer.
    Stdout([] { EXPECT_TRUE(DecodeAll(Frame(2, 1, "{}")).empty()); });
    // At this level a null argument gives a null result without printing, unlike the family
    // functions above.
    EXPECT_EQ(Stdout([] { EXPECT_FALSE(TQSTProtocol::Serialize(nullptr)); }), "");
    EXPECT_EQ(Stdout([] { EXPECT_FALSE(TQSTProtocol::FrameToMsg(nullptr)); }), "");
}

// Lets the shared table checks talk to the legacy codec through plain payload strings. It calls
// DifferentProtocol, so it is valid only while the fixture has switched that to the legacy form.
struct LegacyWire : tablecheck::Wire {
    cmdcodec::Codec codec() const override { return cmdcodec::Codec::Legacy; }
    std::list<std::shared_ptr<MessageHeader>> Decode(int type, int num, const std::string& payload) const override
    {
        auto buffer = Buffer(Frame(type, num, payload));
        auto messages = DifferentProtocol::Deserialize("legacy-table", buffer, true);
        // The same key serves all calls, so it is dropped each time to let the next decode start
        // at a header.
        DifferentProtocol::DropKey("legacy-table");
        return messages;
    }
    bool Encode(const std::shared_ptr<MessageHeader>& m, std::string* payload) const override
    {
        const std::string b = Bytes(DifferentProtocol::Serialize(m, true));
        // Fewer than 11 bytes means that no frame was written. The caller then gets false and its
        // string stays untouched, whereas a frame with an empty payload counts as written.
        if (b.size() < 11)
            return false;
        *payload = b.substr(11);
        return true;
    }
};

TEST_F(LegacyCodec, EveryLegacyRowTravelsAsDeclared)
{
    const LegacyWire wire;
    // Here the field tables are checked against themselves, for a round trip of what they declare.
    // The hand-written rows further down catch errors that the tables would make consistently in
    // both directions.
    for (const auto& family : tablecheck::LegacyFamilies())
        tablecheck::CheckFamily(family.name, *family.table, wire);
}

// The legacy keys as the senders spell them, per family and cmd num: written
// apart from the field tables, so that a misspelt key, a num bound to another
// class or a num the tables forgot fails here. Lists of records also give the
// keys of each entry.
struct LegacyRow {
    // Nums that share a class and a set of keys share a row, for instance 21 to 29 for the
    // coordinates.
    std::vector<int> nums;
    // A reference can be stored here because the objects that typeid yields live until the program
    // ends.
    const std::type_info& decodedAs;
    std::set<std::string> keys;
    // Maps the key of a list to the keys that each of its entries must have. It has a default,
    // like the members after it, so that most rows can leave them out.
    std::map<std::string, std::set<std::string>> entryKeys = {};
    // False for a num that is decoded but refused when sent, such as 113 in the AVStream family.
    bool encodes = true;
    std::set<std::string> encodedKeys = {};  // when it writes other keys than it reads
};
struct LegacyFamilyRows {
    const char* name;
    const cmdcodec::Family& table;
    // More than one type when families share a table: AVStream and Camera use types 6 and 7 with
    // the same rows, and each row is run for both.
    std::vector<int> types;
    std::vector<LegacyRow> rows;
};

// The key of header-only messages has a small s, while the control messages below use "TimeStamp".
// JSON keys are case-sensitive, so the two spellings must not be merged.
const std::set<std::string> kTimestamp = {"Timestamp"};
const std::set<std::string> kReply = {"ResultType", "FailReason"};
const std::set<std::string> kClose = {"Type"};
const std::set<std::string> kLcx = {"LcxServerIp", "LcxServerPort"};
// Used both for a message that is itself a device record (1/15) and for the entries of the device
// list in 1/112.
const std::set<std::string> kDevice = {"identity", "name", "type", "protoVersion", "deviceVersion", "functions"};
const std::set<std::string> kFunction = {"type", "state"};

// Takes the set by value, so the shared constant stays as it is and the caller gets an extended
// copy: kDevice with "connected" has seven keys.
std::set<std::string> Plus(std::set<std::string> keys, std::initializer_list<std::string> more)
{
    keys.insert(more);
    return keys;
}

const std::vector<LegacyFamilyRows>& LegacyKeyTables()
{
    using namespace cmdcodec;
    using SDK_Message::CloseResponseMessage;
    using SDK_Message::LcxServerResponseMessage;
    using SDK_Message::ResponseMessage;
    // Built on the first call, which comes from a running test, so the key sets above are already
    // initialised by then.
    static const std::vector<LegacyFamilyRows> tables = {
        {"Session",
         kSessionFamily,
         {1},
         {
             {{1},
              typeid(SDK_Session::ConnectRequestMessage),
              {"DeviceName", "DeviceType", "PinCode", "ConnectType", "ClientVersion", "functions", "DeviceUuid"}},
             {{2, 7, 8, 13, 102}, typeid(MessageHeader), kTimestamp},
             {{5, 105}, typeid(SDK_Session::FullScreenMessage), {"fullScreen"}},
             {{15}, typeid(SDK_Session::DeviceRequestMessage), kDevice, {{"functions", kFunction}}},
             {{18, 118}, typeid(SDK_Session::LockModeChangeMessage), {"lockMode"}},
             {{66, 67}, typeid(SDK_Session::FlexibleMessage), {"payload"}},
             {{101},
              typeid(SDK_Session::ConnectResponseMessage),
              {"ResultType", "FailReason", "DeviceType", "DeviceName", "ServerVersion", "ControlMode",
               "MaxDisplayCount", "DeviceUuid", "functions"}},
             {{103}, typeid(SDK_Session::ModifyNameMessage), {"DeviceName"}},
             {{106}, typeid(SDK_Session::DisplayCountMessage), {"DisplayCount"}},
             {{110}, typeid(SDK_Session::ScreenLockMessage), {"Locked"}},
             {{111}, typeid(SDK_Session::UndefinedMessage), {"Message"}},
             {{112}, typeid(SDK_Session::ControlGrantMessage), {"granted", "devices"}, {{"devices", kDevice}}},
             {{114},
              typeid(SDK_Session::DeviceReportMessage),
              Plus(kDevice, {"connected"}),
              {{"functions", kFunction}}},
             {{117}, typeid(SDK_Session::MouseStateMessage), {"isInsert"}},
         }},
        {"RemoteControl",
         kRemoteControlFamily,
         {3},
         {
             {{1}, typeid(SDK_Control::ControlRequestMessage), {"RequestType"}},
             {{2, 4, 81}, typeid(MessageHeader), kTimestamp},
             {{3}, typeid(SDK_Control::KeyBoardTextMessage), {"Text"}},
             {{21, 22, 23, 24, 25, 26, 27, 28, 29},
              typeid(SDK_Control::CoordinateMessage),
              {"TimeStamp", "Enable", "X", "Y"}},
             {{31}, typeid(SDK_Control::TouchMessage), {"Action", "TouchX", "TouchY"}},
             {{61}, typeid(SDK_Control::CursorMoveMessage), {"TimeStamp", "Direction"}},
             {{62}, typeid(SDK_Control::VolumeControlMessage), {"TimeStamp", "Increment"}},
             {{63}, typeid(SDK_Control::FunctionKeyMessage), {"TimeStamp", "Function"}},
             {{101}, typeid(SDK_Control::SocketPortMessage), {"Port", "ResultType", "FailReason"}},
             {{102}, typeid(CloseResponseMessage), kClose},
         }},
        {"Desktop",
         kDesktopFamily,
         {4},
         {
             {{1}, typeid(SDK_Desktop::RDRequestMessage), {"ScreenWidth", "ScreenHeight"}},
             {{2}, typeid(SDK_Desktop::CastStartMessage), {"HttpPort", "m_ClientIp"}},
             {{3, 4}, typeid(MessageHeader), kTimestamp},
             {{5}, typeid(SDK_Desktop::MarkStateMessage), {"State"}},
             {{6}, typeid(SDK_Desktop::MarkModeMessage), {"Mode", "Color"}},
             {{101},
              typeid(SDK_Desktop::RDResponseMessage),
              {"VideoPort", "ResultType", "FailReason", "ScreenWidth", "ScreenHeight"}},
             {{103}, typeid(CloseResponseMessage), kClose},
         }},
        {"AirPlay",
         kAirPlayFamily,
         {5},
         {
             {{1}, typeid(SDK_AirPlay::BonjourRequestMessage), {"authorizeMode"}},
             {{2, 105}, typeid(MessageHeader), kTimestamp},
             {{5}, typeid(ResponseMessage), kReply},
             {{101},
              typeid(SDK_AirPlay::BonjourResponseMessage),
              {"ResultType", "FailReason", "Port", "AirPlayName", "AirPlayTxt", "AirTunesName", "AirTunesTxt"}},
             {{104}, typeid(SDK_AirPlay::ConnectStateMessage), {"Type", "State", "Message"}},
         }},
        {"AVStream and Camera",
         kAVStreamFamily,
         {6, 7},
         {
             {{1, 3, 10, 108, 112}, typeid(MessageHeader), kTimestamp},
             {{113}, typeid(MessageHeader), kTimestamp, {}, false},
             {{2}, typeid(SDK_AVStream::DisplayModeMessage), {"Mode", "AuthorizeMode"}},
             {{4}, typeid(SDK_AVStream::DisplayDirectionMessage), {"Direction", "ScreenWidth", "ScreenHeight"}},
             {{6}, typeid(SDK_AVStream::TouchRequestMessage), {"TouchSwitch"}},
             {{7}, typeid(SDK_AVStream::RatioRequestMessage), {"RatioSwitch"}},
             {{9}, typeid(SDK_AVStream::PptStatusMessage), {"pptMode"}},
             {{11, 111},
              typeid(SDK_AVStream::PreviewDisplayModeMessage),
              {"videoPort", "previewWidth", "previewHeight", "rotation", "bitrate"}},
             {{101}, typeid(SDK_AVStream::ViewClientMessage), {"bitrate"}, {}, true, kTimestamp},
             {{102},
              typeid(SDK_AVStream::MediaPortMessage),
              {"VideoPort", "AudioPort", "ResultType", "FailReason", "Bitrate"}},
             {{103}, typeid(CloseResponseMessage), kClose},
             {{105}, typeid(SDK_AVStream::DisplaySizeMessage), {"DisplayWidth", "DisplayHeight"}},
             {{106}, typeid(SDK_AVStream::TouchbackPortMessage), {"ResultType", "FailReason", "UdpServerPort"}},
             {{110}, typeid(SDK_AVStream::PptOperateMessage), {"operate"}},
         }},
        {"AVFile",
         kAVFileFamily,
         {8},
         {
             {{1},
              typeid(SDK_AVFile::FileInfoMessage),
              {"HttpPort", "FilePath", "FileType", "FileName", "Width", "Height"}},
             {{3}, typeid(SDK_AVFile::PlayProgressMessage), {"Progress"}},
             {{4}, typeid(SDK_AVFile::VolumeSettingMessage), {"Increment"}},
             {{6, 7, 8, 14, 15}, typeid(MessageHeader), kTimestamp},
             {{101, 103, 104, 106, 107}, typeid(ResponseMessage), kReply},
             {{102}, typeid(SDK_AVFile::PlayTimeMessage), {"Time", "Initiative", "FilePath"}},
             {{109, 110, 111, 112}, typeid(SDK_AVFile::PlayStateMessage), {"FilePath"}},
             {{113}, typeid(CloseResponseMessage), kClose},
             {{115}, typeid(LcxServerResponseMessage), kLcx},
         }},
        {"Picture",
         kPictureFamily,
         {9},
         {
             {{1},
              typeid(SDK_Picture::PictrueUrlMessage),
              {"HttpPort", "Animation", "MaxZoomIn", "FileMd5", "FilePath"}},
             {{2, 6}, typeid(MessageHeader), kTimestamp},
             {{4, 104}, typeid(SDK_Picture::PictrueScaleMessage), {"Scale", "ScaleX", "ScaleY", "FilePath"}},
             {{5, 105}, typeid(SDK_Picture::PictrueRotateMessage), {"Scale", "ScaleX", "ScaleY", "FilePath"}},
             {{101}, typeid(ResponseMessage), kReply},
             {{102}, typeid(CloseResponseMessage), kClose},
             {{103}, typeid(SDK_Picture::DLResultMessage), {"ResultType", "FailReason", "FilePath"}},
             {{106}, typeid(LcxServerResponseMessage), kLcx},
         }},
        {"WebRTC",
         kWebRTCFamily,
         {10},
         {
             {{1}, typeid(SDK_WebRTC::WebRTCStartMessage), {"displayMode", "authorizeMode"}},
             {{2, 6, 106}, typeid(MessageHeader), kTimestamp},
             {{3, 103}, typeid(SDK_WebRTC::SdpDescriptionMessage), {"type", "sdp"}},
             {{4, 104}, typeid(SDK_WebRTC::SdpCandidateMessage), {"sdpMid", "sdpMLineIndex", "candidate"}},
             {{101}, typeid(ResponseMessage), kReply},
             {{102}, typeid(CloseResponseMessage), kClose},
             {{105}, typeid(SDK_WebRTC::RendererSizeMessage), {"rendererWidth", "rendererHeight"}},
         }},
        {"DocFile",
         kDocFileFamily,
         {11},
         {
             {{1},
              typeid(SDK_DocFile::DLRequestMessage),
              {"HttpPort", "OpenImmediately", "FilePath", "FileName", "FileMd5"}},
             {{2, 4}, typeid(MessageHeader), kTimestamp},
             {{5, 105},
              typeid(SDK_DocFile::DLFileTransferMessage),
              {"ServerPort", "FileSize", "MimeType", "FileName", "FileMd5", "ModelName", "State", "ClientIp",
               "ClientPort", "Source"}},
             {{101, 103}, typeid(ResponseMessage), kReply},
             {{104}, typeid(LcxServerResponseMessage), kLcx},
         }},
        {"DesktopCast",
         kDesktopCastFamily,
         {12},
         {
             {{1, 101}, typeid(SDK_DesktopCast::DesktopCastMessage), {"isCasting", "roomId", "ip", "port", "count"}},
         }},
        {"Quiz",
         kQuizFamily,
         {13},
         {
             {{5}, typeid(SDK_Quiz::ResultSubmitMessage), {"id", "mode", "index", "answer"}},
             {{101, 102, 103, 104}, typeid(SDK_Quiz::ModeStateChangeMessage), {"mode", "count"}},
             {{106}, typeid(SDK_Quiz::ResultAnnounceMessage), {"mode", "index", "answer"}},
             {{107}, typeid(SDK_Quiz::StuSelectResultMessage), {"mode", "students"}, {{"students", {"id", "name"}}}},
         }},
        {"MultiPicture",
         kMultiPictureFamily,
         {14},
         {
             {{1, 4, 5}, typeid(MessageHeader), kTimestamp},
             {{2},
              typeid(SDK_MultiPicture::UploadRequestMessage),
              {"pictureCount", "pictures"},
              {{"pictures", {"port", "uri", "maxZoomIn", "md5"}}}},
             {{101}, typeid(SDK_MultiPicture::CountResponseMessage), {"supportCount"}},
             {{102}, typeid(SDK_MultiPicture::UploadResponseMessage), {"supportCount", "ResultType", "FailReason"}},
             {{103},
              typeid(SDK_MultiPicture::DownloadResponseMessage),
              {"failPictures", "ResultType", "FailReason"},
              {{"failPictures", {"uri", "failReason"}}}},
             {{105}, typeid(LcxServerResponseMessage), kLcx},
         }},
    };
    return tables;
}

// Message, frame, message for every row: the decoded class, the keys written
// and the keys of each list entry; every num left out is refused both ways.
TEST_F(LegacyCodec, EveryFamilySpeaksTheSendersKeys)
{
    using cmdcodec::Codec;
    for (const auto& family : LegacyKeyTables()) {
        SCOPED_TRACE(family.name);
        // Collect the nums that the rows mention, separately for each direction. The loop at the
        // end of the family compares them with what the table really holds.
        std::set<int> decoded, encoded;
        for (const auto& row : family.rows) {
            for (int num : row.nums) {
                (row.encodes ? encoded : decoded).insert(num);
                if (row.encodes)
                    decoded.insert(num);
                // The check is fatal because the entry is dereferenced on the next line to build
                // the example.
                const cmdcodec::MessageEntry* entry = family.table.Find(num, cmdcodec::kRead, Codec::Legacy);
                ASSERT_TRUE(entry) << num << " not decoded";
                // The example is made from the field table and not from the row, so a key misspelt
                // in the table passes through decoding and encoding unnoticed. It is the
                // comparison with the row's keys below that reveals it.
                const std::string example = tablecheck::ExamplePayload(*entry->codec, Codec::Legacy).toStyledString();
                for (int type : family.types) {
                    SCOPED_TRACE(std::to_string(type) + "/" + std::to_string(num));
                    auto messages = DecodeAll(Frame(type, num, example));
                    ASSERT_EQ(messages.size(), 1u);
                    const auto message = messages.front();
                    EXPECT_TRUE(typeid(*message) == row.decodedAs) << typeid(*message).name();
                    EXPECT_EQ(message->cmdType, type);
                    if (!row.encodes) {
                        // Encoding a read-only num must give no payload and name the num in the
                        // refusal. There is nothing written to compare after that, hence the
                        // continue.
                        EXPECT_EQ(Stdout([&] { EXPECT_EQ(Payload(message), ""); }),
                                  "unkonwn cmd num: " + std::to_string(num) + "\n");
                        continue;
                    }
                    const Json::Value written = ParseJson(Payload(message));
                    // Most rows write the keys they read. Where they differ, as for 6/101, which
                    // reads "bitrate" but writes "Timestamp", encodedKeys takes over.
                    EXPECT_EQ(Keys(written), row.encodedKeys.empty() ? row.keys : row.encodedKeys);
                    for (const auto& [list, keys] : row.entryKeys) {
                        ASSERT_TRUE(written[list].isArray()) << list;
                        // Without this an empty list would pass, because the loop over its entries
                        // would check nothing.
                        ASSERT_FALSE(written[list].empty()) << list;
                        for (const auto& element : written[list])
                            EXPECT_EQ(Keys(element), keys) << list;
                    }
                }
            }
        }
        // Covers all values of a signed byte, which is how a num is read from the frame. The
        // comparison works both ways: a num missing from the table fails, and so does one that the
        // rows above do not mention.
        for (int num = -128; num < 128; ++num) {
            EXPECT_EQ(family.table.Find(num, cmdcodec::kRead, Codec::Legacy) != nullptr, decoded.count(num) != 0)
                << "decoding " << num;
            EXPECT_EQ(family.table.Find(num, cmdcodec::kWrite, Codec::Legacy) != nullptr, encoded.count(num) != 0)
                << "encoding " << num;
        }
    }
}

// Fields the legacy form does not carry, and the classes' own defaults.
TEST_F(LegacyCodec, FieldsOutsideTheFrameKeepTheirDefaults)
{
    using namespace SDK_Session;
    auto request = Filled<ConnectRequestMessage>(1, 1);
    // The address has no key in the legacy frame and must not appear in the output. The version
    // does travel, under the key "ClientVersion".
    request->originIp = "10.0.0.9";
    request->deviceVersion = "5.0";
    const Json::Value r = ParseJson(Payload(request));
    EXPECT_EQ(Keys(r), (std::set<std::string>{"DeviceName", "DeviceType", "PinCode", "ConnectType", "ClientVersion",
                                              "DeviceUuid"}))
        << "an empty functions list writes no member";
    EXPECT_EQ(r["ClientVersion"], Json::Value("5.0"));

    // The payload carries keys that the frame does not define, with values opposite to the class
    // defaults. Had they been read, touchable would be true and supportKeyboard false; the result
    // type proves that the payload was parsed at all.
    auto response = DecodeOne<ConnectResponseMessage>(
        1, 101, R"({"ResultType": 1, "touchable": true, "supportKeyboard": false, "flavor": "x"})");
    EXPECT_EQ(response->resultType, 1);
    EXPECT_FALSE(response->touchable);
    EXPECT_TRUE(response->supportKeyboard);
    EXPECT_EQ(response->flavor, "");

    EXPECT_EQ(DecodeOne<SDK_Control::SocketPortMessage>(3, 101, R"({"Port": 5, "touchState": 0})")->touchState, 1);
    auto rd = Filled<SDK_Desktop::RDResponseMessage>(4, 101);
    // Set on the sending side only. The round trip must lose it, since the frame has no key for
    // it, and ctcpPort below goes the same way.
    rd->videoIp = "10.0.0.2";
    rd->resultType = 1;
    EXPECT_EQ(DecodeOne<SDK_Desktop::RDResponseMessage>(4, 101, Payload(rd))->videoIp, "");
    auto media = Filled<SDK_AVStream::MediaPortMessage>(6, 102);
    media->ctcpPort = 9000;
    EXPECT_EQ(DecodeOne<SDK_AVStream::MediaPortMessage>(6, 102, Payload(media))->ctcpPort, 0);
    auto size = DecodeOne<SDK_AVStream::DisplaySizeMessage>(6, 105, R"({"DisplayWidth": 1280, "DisplayHeight": 720})");
    // The key says DisplayWidth while the member is screenWidth. The two members after it are not
    // in the frame and keep the values the class gives them.
    EXPECT_EQ(size->screenWidth, 1280);
    EXPECT_TRUE(size->keepSending);
    EXPECT_EQ(size->desireFps, 30);
    auto view = Filled<SDK_AVStream::ViewClientMessage>(6, 101);
    view->bitrate = 4000;
    const std::string viewPayload = Payload(view);
    // The bitrate of 4000 is not sent, so decoding this payload gives 0, although the decoder does
    // read the key when a peer supplies it.
    EXPECT_EQ(Keys(ParseJson(viewPayload)), std::set<std::string>{"Timestamp"});
    EXPECT_EQ(DecodeOne<SDK_AVStream::ViewClientMessage>(7, 101, viewPayload)->bitrate, 0);
    EXPECT_EQ(DecodeOne<SDK_AVStream::ViewClientMessage>(7, 101, R"({"bitrate": 7})")->cmdType, 7);

    // Defaults that depend on whether the payload parsed.
    const struct {
        // One payload is decoded as three classes, each of which looks for its own key. An empty
        // object gives true, false and 0, but text that does not parse gives false, true and -1,
        // so a missing key and an unreadable payload are different cases. A null value counts as a
        // missing key.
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
    // Five billion does not fit in 32 bits, so this fails if the value is narrowed anywhere on the
    // way.
    EXPECT_EQ(header->timestamp, 5000000000LL);
    EXPECT_EQ(DecodeOne<SDK_Session::UndefinedMessage>(1, 111, R"({"Message": "m"})")->timestamp, 0)
        << "only header-only messages carry a timestamp";
}

TEST_F(LegacyCodec, SharedKeysAndNarrowFields)
{
    // One payload, two classes: the num tells a rotation from a scaling.
    auto rotate = Filled<SDK_Picture::PictrueRotateMessage>(9, 5);
    // The angle is written under the key "Scale", the same one a scaling uses. The payload alone
    // therefore cannot tell the two apart, and decoding the same bytes as num 4 gives a scale of
    // 90.
    rotate->rotateAngle = 90.0;
    const std::string payload = Payload(rotate);
    EXPECT_EQ(ParseJson(payload)["Scale"], Json::Value(90.0));
    EXPECT_EQ(DecodeOne<SDK_Picture::PictrueRotateMessage>(9, 5, payload)->rotateAngle, 90.0);
    EXPECT_EQ(DecodeOne<SDK_Picture::PictrueScaleMessage>(9, 4, payload)->scale, 90.0);
    EXPECT_EQ(DecodeOne<SDK_WebRTC::RendererSizeMessage>(10, 105, R"({"screenWidth": 5})")->screenWidth, 0)
        << "the envelope's keys are not the frame's";

    // Values outside a signed byte keep only their low 8 bits: 300 - 256 = 44 and 200 - 256 = -56.
    // They are not clamped and not replaced by 0, unlike numbers too large for an int.
    const struct {
        int value;
        signed char stored;
    } bytes[] = {{300, 44}, {200, -56}, {257, 1}, {-1, -1}};
    for (const auto& c : bytes) {
        // Holds the keys of both classes, so one text serves both decodes.
        const std::string p = "{\"State\": " + std::to_string(c.value) + ", \"Action\": " + std::to_string(c.value) + "}";
        EXPECT_EQ(DecodeOne<SDK_Desktop::MarkStateMessage>(4, 5, p)->state, c.stored) << c.value;
        EXPECT_EQ(DecodeOne<SDK_Control::TouchMessage>(3, 31, p)->Action, c.stored) << c.value;
    }
    auto mark = Filled<SDK_Desktop::MarkStateMessage>(4, 5);
    mark->state = -1;
    // The byte goes out as a signed number; an unsigned conversion would write 255.
    EXPECT_EQ(ParseJson(Payload(mark))["State"], Json::Value(-1));

    auto modify = Filled<SDK_Session::ModifyNameMessage>(1, 103);
    modify->deviceName = "Room 4";
    EXPECT_EQ(DecodeOne<SDK_Session::ModifyNameMessage>(1, 103, Payload(modify))->deviceName, "Room 4");
    // Calls the envelope encoder directly, so the refusal comes from that codec even though the
    // fixture has selected the legacy one.
    EXPECT_EQ(Stdout([&] { EXPECT_FALSE(DifferentProtocol::MsgToEnvelope(modify, true)); }), "unkonwn cmd num: 103\n")
        << "the envelope codec does not carry it";
}

TEST_F(LegacyCodec, HostilePayloadsGiveDefaults)
{
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    const struct {
        const char* name;
        // A std::string and not a char pointer, because the last row begins with a zero byte. That
        // row also passes its length of 4, without which the text would end before its first byte.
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
        // The rows spoil different keys, yet the same expectations hold for all of them, since a
        // key that is absent and one of the wrong kind both leave the default.
        auto m = DecodeOne<SDK_Session::ConnectRequestMessage>(1, 1, c.payload);
        EXPECT_EQ(m->deviceType, 0);
        // 99999999999 is beyond the int range and gives 0, not its low 32 bits.
        EXPECT_EQ(m->connectType, 0);
        EXPECT_TRUE(m->functions.empty());
        EXPECT_EQ(m->deviceUuid, "");
        // The log text keeps the payload byte for byte, even when it could not be parsed.
        EXPECT_EQ(m->text, "(1, 1)" + c.payload);
    }
    auto grant = DecodeOne<SDK_Session::ControlGrantMessage>(
        1, 112, R"({"devices": [{"identity": 5, "functions": [{"type": "t", "state": 2}, 7]}, "x"], "granted": 1})");
    // The number 1 is accepted for a flag.
    EXPECT_TRUE(grant->granted);
    // The bare "x" still becomes a device with default fields, so the list keeps its length.
    ASSERT_EQ(grant->devices.size(), 2u);
    // A number where a text is expected turns into its digits.
    EXPECT_EQ(grant->devices.front().identity, "5");
    // The same holds one level deeper: the 7 counts as a second function entry, and the wrong kind
    // of "type" in the first does not stop its state from being read.
    ASSERT_EQ(grant->devices.front().functions.size(), 2u);
    EXPECT_EQ(grant->devices.front().functions.front().state, 2);
    EXPECT_EQ(grant->devices.back().name, "");
}

}  // namespace
