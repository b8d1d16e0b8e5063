// Stream framing: records split, joined and broken in every way a TCP stream
// can deliver them, fed through DifferentProtocol::Deserialize per key.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CodecTestUtil.h"
#include "tests/support/TestSupport.h"
#include "command/sdk_serialize/EnvelopeCodec.h"

using namespace codectest;

namespace {

// A delimited 1/106 record whose sequence identifies it; `padding` lengthens
// the payload so that the varint takes two bytes.
std::string Record(uint32_t sequence, size_t padding = 0)
{
    // The padding is whitespace inside the JSON object, so the record grows without changing what
    // it decodes to.
    const std::string payload = "{\"numOfWindows\": 1" + std::string(padding, ' ') + "}";
    return Bytes(BuildEnvelope(1, 106, sequence, 0, payload, true));
}

// Takes int values so that bytes such as 0xff can be listed without a narrowing error; zero bytes
// are kept as well.
std::string Raw(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes)
        s.push_back(static_cast<char>(b));
    return s;
}

// One call to Deserialize and what it must leave behind. Steps of a case run in order, and those
// with the same key continue the same stream.
struct Step {
    std::string key;
    std::string bytes;
    std::vector<uint32_t> sequences;  // of the messages this call yields, in order
    size_t pendingAfter;               // bytes the key keeps for the next call
    // True if this call must report the stream as broken. Records completed before the bad length
    // are still expected in sequences.
    bool broken = false;
    // Drops the key before the bytes are fed, so that an earlier step's remainder cannot join
    // them.
    bool dropKeyFirst = false;
};

struct FramingCase {
    std::string name;
    std::vector<Step> steps;
    std::string logged;  // a line that must have been logged, if any
};

std::vector<FramingCase> Cases()
{
    const std::string a = Record(1), b = Record(2), c = Record(3);
    // One varint byte holds lengths up to 127; 200 bytes of padding push the record beyond that.
    const std::string big = Record(7, 200);  // two-byte varint
    std::vector<FramingCase> cases;
    cases.push_back({"two records in one chunk", {{"k", a + b, {1, 2}, 0}}, ""});
    // The first half of b is held back and counted as pending. The second call supplies only the
    // missing half, so b decodes only if the two are joined.
    cases.push_back({"one and a half, then the rest",
                     {{"k", a + b.substr(0, b.size() / 2), {1}, b.size() / 2},
                      {"k", b.substr(b.size() / 2), {2}, 0}},
                     ""});
    {
        FramingCase byByte{"byte by byte", {}, ""};
        for (size_t i = 0; i < big.size(); ++i) {
            const bool last = i + 1 == big.size();
            // After byte i the key holds i + 1 bytes and yields nothing. The last byte completes
            // record 7 and empties the key.
            byByte.steps.push_back({"k", big.substr(i, 1), last ? std::vector<uint32_t>{7} : std::vector<uint32_t>{},
                                    last ? 0 : i + 1});
        }
        cases.push_back(byByte);
    }
    // The lone first byte has its continuation bit set, so no length can be known yet and it has
    // to wait as 1 pending byte.
    cases.push_back({"split inside the varint", {{"k", big.substr(0, 1), {}, 1}, {"k", big.substr(1), {7}, 0}}, ""});
    // The third step both finishes a and starts c: it yields 1 and keeps 2 bytes, while the half
    // record under y stays untouched.
    cases.push_back({"two keys interleaved",
                     {{"x", a.substr(0, 5), {}, 5},
                      {"y", b.substr(0, 3), {}, 3},
                      {"x", a.substr(5) + c.substr(0, 2), {1}, 2},
                      {"y", b.substr(3), {2}, 0},
                      {"x", c.substr(2), {3}, 0}},
                     ""});
    // The zero byte is a complete record with an empty body, hence sequence 0 ahead of 1.
    cases.push_back({"zero-length record is a Ping", {{"k", Raw({0x00}) + a, {0, 1}, 0}}, ""});
    // The length byte 3 is valid even though the three bytes after it do not parse, so the reader
    // can step over them and find b. This does not count as a broken stream.
    cases.push_back({"garbage record between two good ones is skipped by its length",
                     {{"k", a + Raw({0x03, 0xff, 0xff, 0xff}) + b, {1, 2}, 0}},
                     "skipped a record of 3 bytes"});
    {
        // Field 6 holding the byte 0xC3 alone: not UTF-8, so not an envelope.
        const std::string badUtf8 = Raw({0x03, 0x32, 0x01, 0xc3});
        cases.push_back({"payload that is not UTF-8 is skipped", {{"k", a + badUtf8 + b, {1, 2}, 0}}, ""});
    }
    {
        // DifferentProtocol::kMaxEnvelopeBytes + 1 = 4194305 = 0x400001.
        const std::string overCap = Raw({0x81, 0x80, 0x80, 0x02});
        // With a length that cannot be accepted there is no telling where the next record starts,
        // so b is lost and nothing stays pending. Record a, complete before that, is still
        // delivered. The next call on the same key starts afresh and decodes c.
        cases.push_back({"length over the cap breaks the stream",
                         {{"k", a + overCap + b, {1}, 0, true}, {"k", c, {3}, 0}},
                         "broken"});
        // The first two bytes both announce another byte, so they are kept without a verdict. The
        // length is complete, and refused, only once the rest arrives.
        cases.push_back({"over-cap length arriving byte by byte",
                         {{"k", overCap.substr(0, 2), {}, 2}, {"k", overCap.substr(2), {}, 0, true}},
                         "broken"});
    }
    // Five bytes in a row have the continuation bit set, so the length is given up and the good
    // record behind it goes too.
    cases.push_back({"varint longer than five bytes breaks the stream",
                     {{"k", Raw({0xff, 0xff, 0xff, 0xff, 0xff, 0x01}) + a, {}, 0, true}},
                     "broken"});
    // Without the drop, b would be read as the remainder of a, whose first 6 bytes are still held.
    cases.push_back({"a dropped key forgets its half record",
                     {{"k", a.substr(0, 6), {}, 6}, {"k", b, {2}, 0, false, true}},
                     ""});
    cases.push_back({"unknown family between good ones",
                     {{"k", a + Bytes(BuildEnvelope(15, 1, 9, 0, "{}", true)) + b, {1, 2}, 0}},
                     ""});
    return cases;
}

}  // namespace

TEST(Framing, DeliversEveryCompleteRecordOnceAndKeepsOnlyTheUnfinishedTail)
{
    int run = 0;
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.name);
        // Pending bytes are stored per key outside this test, so a prefix of its own for each case
        // keeps one case from feeding another.
        const std::string prefix = "framing-" + std::to_string(++run) + "-";
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            const std::string key = prefix + s.key;
            if (s.dropKeyFirst)
                DifferentProtocol::DropKey(key);
            auto buffer = Buffer(s.bytes);
            bool broken = false;
            std::list<std::shared_ptr<SDK_Message::MessageHeader>> got;
            // Unknown families print to standard output; it is captured here and the text ignored.
            Stdout([&] { got = DifferentProtocol::Deserialize(key, buffer, true, &broken); });
            std::vector<uint32_t> sequences;
            for (const auto& m : got)
                sequences.push_back(m->sequence);
            EXPECT_EQ(sequences, s.sequences);
            EXPECT_EQ(broken, s.broken);
            // Checked after each step, so a reader that keeps bytes it has already delivered fails
            // at once.
            EXPECT_EQ(DifferentProtocol::PendingBytes(key), s.pendingAfter);
        }
        if (!c.logged.empty()) {
            EXPECT_TRUE(kstest::LogContains(c.logged)) << c.logged;
        }
        // Releases what the case left under its keys. The checks above are EXPECTs, which do not
        // return early, so this is reached after a mismatch too.
        for (const auto& s : c.steps)
            DifferentProtocol::DropKey(prefix + s.key);
    }
}

TEST(Framing, ZeroLengthRecordDecodesAsAnAllZeroPing)
{
    // Built with an explicit count, because a literal "\0" would convert to an empty string.
    auto got = DecodeOnce(std::string(1, '\0'));
    ASSERT_EQ(got.size(), 1u);
    const auto& m = *got.front();
    // Applied to a reference to a polymorphic object, typeid gives the dynamic type, so a derived
    // message would fail here.
    EXPECT_EQ(typeid(m), typeid(SDK_Message::MessageHeader));
    EXPECT_EQ(m.cmdType, 0);
    EXPECT_EQ(m.cmdNum, 0);
    EXPECT_EQ(m.version, 0);
    EXPECT_EQ(m.sequence, 0u);
    EXPECT_EQ(m.text, "");
}

TEST(Framing, UnknownFamiliesArePrintedAndLeftOut)
{
    for (int type : {2, 15, 99, -1}) {
        SCOPED_TRACE(type);
        const std::string chunk = Record(1) + Bytes(BuildEnvelope(type, 1, 5, 0, "{}", true)) + Record(2);
        std::list<std::shared_ptr<SDK_Message::MessageHeader>> got;
        // The whole output is compared, so an extra line fails as well as a missing one. The
        // spelling must match what the decoder prints.
        EXPECT_EQ(Stdout([&] { got = DecodeOnce(chunk); }), "unkonwn cmd type " + std::to_string(type) + "\n");
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got.front()->sequence, 1u);
        EXPECT_EQ(got.back()->sequence, 2u);
    }
    // A chunk of unknown families and numbers prints one line for each.
    const std::string chunk = Bytes(BuildEnvelope(2, 1, 5, 0, "{}", true)) +
                              Bytes(BuildEnvelope(1, 3, 6, 0, "{}", true)) +
                              Bytes(BuildEnvelope(99, 1, 7, 0, "{}", true)) + Record(8);
    std::list<std::shared_ptr<SDK_Message::MessageHeader>> got;
    // Number 3 is unknown inside the known family 1, so its line names the number instead of the
    // type. The lines follow the order of the records.
    EXPECT_EQ(Stdout([&] { got = DecodeOnce(chunk); }),
              "unkonwn cmd type 2\nunkonwn cmd num: 3\nunkonwn cmd type 99\n");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got.front()->sequence, 8u);
}

TEST(Framing, LaterEnvelopeOmittingAFieldDecodesItAsZero)
{
    // The first envelope carries nonzero values and the second zeros. If values carried over
    // between records, 77 and the timestamp would reappear in the second message.
    const std::string chunk = Bytes(BuildEnvelope(1, 106, 77, 1700000000123, "{}", true)) +
                              Bytes(BuildEnvelope(1, 106, 0, 0, "{}", true));
    auto got = DecodeOnce(chunk);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got.front()->sequence, 77u);
    EXPECT_EQ(got.back()->sequence, 0u);
    EXPECT_EQ(got.back()->timestamp, 0);
}

TEST(Framing, BareDatagramsAreOneEnvelopeAndTouchNoStreamState)
{
    struct Bare {
        std::string name;
        std::string bytes;
        size_t messages;
    };
    // Built without the length in front, since a datagram already marks its own end.
    const std::string one = Bytes(BuildEnvelope(1, 106, 3, 0, "{}", false));
    const std::vector<Bare> cases = {
        {"one envelope", one, 1},
        {"garbage", std::string("\xff\xff\xff\xff\x0f", 5), 0},
        {"empty datagram is a Ping", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto buffer = Buffer(c.bytes);
        auto got = DifferentProtocol::Deserialize("bare", buffer, false);
        EXPECT_EQ(got.size(), c.messages);
        // Holds for the garbage case too: bytes that do not parse are discarded, not kept for a
        // later call.
        EXPECT_EQ(DifferentProtocol::PendingBytes("bare"), 0u);
    }
    std::shared_ptr<DataBuffer> none;
    // A null buffer gives an empty list instead of failing.
    EXPECT_TRUE(DifferentProtocol::Deserialize("bare", none, true).empty());
}

TEST(Framing, LegacySwitchHandsBothDirectionsToTheLegacyCodec)
{
    const std::string record = Record(1);
    // The switch affects the whole process. What the test needs is therefore collected in locals
    // and checked only after the switch is set back, because a failing ASSERT returns at once and
    // would leave the legacy codec on for later tests.
    DifferentProtocol::SetupEnv(false);
    auto message = std::make_shared<SDK_Message::MessageHeader>();
    message->cmdType = 1;
    message->cmdNum = 2;
    const std::string frame = Bytes(DifferentProtocol::Serialize(message, true));
    auto buffer = Buffer(frame);
    const auto decoded = DifferentProtocol::Deserialize("legacy", buffer, true);
    // An envelope record read as a frame: its first bytes are no usable
    // frame length, and the stream is reported broken.
    bool broken = false;
    auto envelope = Buffer(record);
    const size_t fromEnvelope = DifferentProtocol::Deserialize("legacy-envelope", envelope, true, &broken).size();
    DifferentProtocol::SetupEnv(true);
    DifferentProtocol::DropKey("legacy");
    DifferentProtocol::DropKey("legacy-envelope");

    // A header-only disconnect request: 11 header bytes and {"Timestamp"}.
    ASSERT_GT(frame.size(), 11u);
    // Byte 3 of the header carries the body length, which excludes the 11 header bytes. The cast
    // to uint8_t keeps a length above 127 from turning negative where char is signed.
    EXPECT_EQ(static_cast<size_t>(static_cast<uint8_t>(frame[3])), frame.size() - 11);
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded.front()->cmdNum, 2);
    EXPECT_EQ(fromEnvelope, 0u);
    EXPECT_TRUE(broken);
    EXPECT_EQ(DifferentProtocol::PendingBytes("legacy"), 0u);
    // The same record that broke the legacy stream decodes again, which shows that the envelope
    // codec is back in use.
    EXPECT_EQ(DecodeOnce(record).size(), 1u);
}
