// DataBuffer ownership and the message constructors shared by every class.
#include <cstring>

#include <gtest/gtest.h>

#include "command/messages/DataBuffer.h"
#include "command/messages/MessageHeader.h"
#include "command/messages/SessionMessages.h"

TEST(DataBuffer, OwnsACopyAndNeverSharesIt)
{
    // The size constructor allocates and zeroes 16 bytes but leaves length at 0, so length counts
    // bytes filled in, not capacity. Copying goes by length, which is why the copy below has null
    // data rather than 16 zero bytes.
    DataBuffer sized(16);
    EXPECT_EQ(sized.length, 0);
    ASSERT_NE(sized.data, nullptr);
    EXPECT_EQ(std::memcmp(sized.data, std::string(16, '\0').data(), 16), 0);
    DataBuffer copyOfSized(sized);
    EXPECT_EQ(copyOfSized.length, 0);
    EXPECT_EQ(copyOfSized.data, nullptr);

    struct Empty {
        const char* src;
        int32_t n;
    };
    // A null source, a zero count and a negative count must each give the same empty state, even
    // where the other argument looks usable.
    for (Empty e : {Empty{nullptr, 5}, Empty{"abc", 0}, Empty{"abc", -1}}) {
        DataBuffer b(e.src, e.n);
        EXPECT_EQ(b.length, 0);
        EXPECT_EQ(b.data, nullptr);
    }
    EXPECT_EQ(DataBuffer(-3).data, nullptr);

    DataBuffer a("hello", 5);
    DataBuffer b("xy", 2);
    // The target already holds 2 bytes and must end up with its own 5-byte block. Sharing the
    // pointer would tie the two lifetimes together.
    b = a;
    ASSERT_EQ(b.length, 5);
    EXPECT_NE(b.data, a.data);
    EXPECT_EQ(std::string(b.data, 5), "hello");
    // Self-assignment: an operator that freed its bytes before copying would lose "hello" here.
    b = *&b;
    EXPECT_EQ(std::string(b.data, 5), "hello");
    b = DataBuffer();
    EXPECT_EQ(b.length, 0);
    EXPECT_EQ(b.data, nullptr);
}

TEST(MessageModel, FrameConstructorTakesTheHeaderAndLogText)
{
    // The braces matter: with empty parentheses this line would declare a function instead of an
    // object.
    SDK_Message::MessageHeader fromNothing(std::shared_ptr<SDK_Message::MessageFrame>{});
    EXPECT_EQ(fromNothing.version, 0);
    EXPECT_EQ(fromNothing.sequence, 0u);
    EXPECT_EQ(fromNothing.text, "");

    auto frame = std::make_shared<SDK_Message::MessageFrame>();
    frame->version = 69;
    frame->sequence = 9;
    frame->cmdType = 1;
    frame->cmdNum = 5;
    SDK_Session::FullScreenMessage noPayload(frame);
    EXPECT_EQ(noPayload.text, "(1, 5)");
    EXPECT_EQ(noPayload.version, 69);
    EXPECT_EQ(noPayload.sequence, 9u);
    EXPECT_EQ(noPayload.timestamp, 0);

    frame->cmdNum = 101;
    frame->length = 4;
    // The payload has no terminating zero, so length alone decides that all four characters,
    // including the trailing x, reach the text.
    frame->payload.reset(new char[4]{'{', '"', '}', 'x'});
    SDK_Message::ResponseMessage withPayload(frame);
    EXPECT_EQ(withPayload.text, "(1, 101){\"}x");

    frame->length = -7;  // a corrupt frame appends nothing
    EXPECT_EQ(SDK_Message::MessageHeader(frame).text, "(1, 101)");
}

TEST(MessageModel, DefaultsOfTheClassesThatDifferFromZero)
{
    EXPECT_EQ(SDK_Session::ConnectResponseMessage().version, 0);
    EXPECT_TRUE(SDK_Session::ConnectResponseMessage().supportKeyboard);
    EXPECT_FALSE(SDK_Session::DeviceReportMessage().connected);
    // The default depends on the constructor: false without a frame, true when built from one,
    // even an empty frame.
    EXPECT_TRUE(SDK_Session::DeviceReportMessage(std::make_shared<SDK_Message::MessageFrame>()).connected);

    SDK_Session::ControlGrantMessage a;
    a.text = "t";
    a.devices.resize(2);
    SDK_Session::ControlGrantMessage b;
    // Assignment must carry both the inherited text and the class's own device list.
    b = a;
    EXPECT_EQ(b.text, "t");
    EXPECT_EQ(b.devices.size(), 2u);
}
