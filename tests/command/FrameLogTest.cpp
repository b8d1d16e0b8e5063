// Sequence numbers, replies by uuid and the frame log with its masking.
#include <thread>

#include <gtest/gtest.h>

#include "CodecTestUtil.h"
#include "tests/support/TestSupport.h"
#include "command/messages/SessionMessages.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "command/transport/FrameLogger.h"
#include "command/transport/MessageToClient.h"
#include "command/transport/Sequencer.h"

using namespace codectest;

// The counter is process-wide, so each check runs in a freshly started copy
// of this test program ("threadsafe" re-executes it) that exits without the
// leak check.
TEST(Sequencer, CountsFromOneHundredAndOnlyMovesForward)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child can report only through its exit status, so the checks are gathered in ok. After
    // 100 and 101, eighteen calls use up 102 to 119, leaving 120 next. Setting 50 is ignored
    // because it lies behind the counter, while 5000 lies ahead and is taken. 4294967295 is the
    // largest 32-bit value, so the call after it wraps to 0.
    EXPECT_EXIT(
        {
            auto* s = Sequencer::GetInstance();
            bool ok = s->CreateSequence() == 100 && s->CreateSequence() == 101;
            for (int i = 0; i < 18; ++i)
                s->CreateSequence();  // counter now 120
            s->SetSequence(50);
            ok = ok && s->CreateSequence() == 120;
            s->SetSequence(5000);
            ok = ok && s->CreateSequence() == 5000 && s->CreateSequence() == 5001;
            s->SetSequence(4294967295u);
            ok = ok && s->CreateSequence() == 4294967295u && s->CreateSequence() == 0;
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Sequencer, FirstUseFromManyThreadsMakesOneCounter)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Eight threads race for the first GetInstance call. Each writes its own element, so the
    // vector needs no lock, and the joins come before the sort reads it. Sorted, the values must
    // be exactly 100 to 107: a second counter or a lost increment would show up as a duplicate.
    EXPECT_EXIT(
        {
            std::vector<unsigned> got(8);
            std::vector<std::thread> threads;
            for (size_t i = 0; i < got.size(); ++i)
                threads.emplace_back([&got, i] { got[i] = Sequencer::GetInstance()->CreateSequence(); });
            for (auto& t : threads)
                t.join();
            std::sort(got.begin(), got.end());
            bool ok = true;
            for (size_t i = 0; i < got.size(); ++i)
                ok = ok && got[i] == 100 + i;
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(MessageToClient, HandsBytesToTheInstalledSenderAndDropsWithoutOne)
{
    auto* m = MessageToClient::GetInstance();
    EXPECT_EQ(m, MessageToClient::GetInstance());
    char bytes[] = {1, 2, 3};
    // The instance is shared by the whole process, so the test clears the sender first instead of
    // relying on none being installed.
    m->RegisterCallback(nullptr);
    m->SendMessageToClient("nobody", bytes, 3);  // must not throw
    EXPECT_TRUE(kstest::LogContains("3 bytes for nobody dropped"));

    std::string uuid, copy;
    m->RegisterCallback([&](std::string u, char* d, int n) {
        uuid = u;
        // The length is passed explicitly because the data is raw bytes, not a terminated string.
        copy.assign(d, static_cast<size_t>(n));
    });
    m->SendMessageToClient("uuid-7", bytes, 3);
    EXPECT_EQ(uuid, "uuid-7");
    EXPECT_EQ(copy, std::string("\x01\x02\x03", 3));
    // The callback holds references to the local uuid and copy, so it must be removed before they
    // go out of scope.
    m->RegisterCallback(nullptr);
}

TEST(FrameLog, FamilyNamesAsPrintedInLogs)
{
    // Numbers without a printed name, negative ones included, give an empty string. Family 20 is
    // one of them, which is why its log lines read "20()".
    const std::vector<std::pair<int, std::string>> names = {
        {0, "Ping"},   {1, "Session"}, {2, ""},       {3, "Keyboard Mouse"}, {4, "Remote Screen"}, {5, "Airplay"},
        {6, "Screen"}, {7, "Camera"},  {8, "File"},   {9, "Picture"},        {10, ""},              {11, "File Transfer"},
        {12, ""},      {19, ""},       {20, ""},      {-3, ""}};
    for (const auto& n : names)
        EXPECT_EQ(GetCmdTypeName(n.first), n.second) << n.first;
}

TEST(FrameLog, ReceivedLineNamesTheFamilyAndSkipsPings)
{
    auto m = std::make_shared<SDK_Message::MessageHeader>();
    m->cmdType = 20;
    m->cmdNum = 3;
    m->text = "{ \"result\" : 100 }";
    FrameLogger::LogReceivedFrame(m);
    EXPECT_TRUE(kstest::LogContains("FrameLogger::LogReceivedFrame: Recv 20() cmd. Cmd num: 3 { \"result\" : 100 }"));

    auto ping = std::make_shared<SDK_Message::MessageHeader>();
    ping->text = "ping-text";
    FrameLogger::LogReceivedFrame(ping);
    // A null message must be accepted quietly, without a crash.
    FrameLogger::LogReceivedFrame(nullptr);
    EXPECT_FALSE(kstest::LogContains("ping-text"));

    auto high = std::make_shared<SDK_Message::MessageHeader>();
    high->cmdType = 1;
    // Where char is signed, 200 becomes 200 - 256 = -56. The log must print it as a number, not as
    // a character.
    high->cmdNum = static_cast<char>(200);
    FrameLogger::LogReceivedFrame(high);
    EXPECT_TRUE(kstest::LogContains("Recv 1(Session) cmd. Cmd num: -56 "));
}

// A peer's payload in the frame line is cut after
// FrameLogger::kMaxLoggedTextBytes, the line saying how much was left out,
// and shown as plain text on one line; secrets stay masked where the cut
// falls inside them.
TEST(FrameLog, ALongOrMultiLinePayloadIsCutAndShownOnOneLine)
{
    const std::size_t max = FrameLogger::kMaxLoggedTextBytes;
    // The opening {"name":" is 9 bytes long, so max - 9 of the x characters fill the logged part
    // up to exactly max bytes.
    const std::string big = "{\"name\":\"" + std::string(512 * 1024, 'x') + "\"}";
    // The pin code text is 19 bytes after max - 14 spaces, so the whole is max + 5 bytes long. The
    // cut keeps "pinCode":"739 and drops the last 5 bytes. The digits that remain have no closing
    // quote and must still be masked.
    const std::string secretAtCut = std::string(max - 14, ' ') + "\"pinCode\":\"739164\"}";
    const struct {
        const char* what;
        std::string text;
        // Only the end is compared, because the line starts with the logger's own prefix. In the
        // multi-line case each newline inside the text and the escape byte become one space, and
        // the final newline disappears.
        std::string shown;  // the end of the line
    } cases[] = {
        {"a frame's worth", big,
         "{\"name\":\"" + std::string(max - 9, 'x') + "\u2026 (" + std::to_string(big.size() - max) +
             " bytes left out)"},
        {"as long as allowed", std::string(max, 'y'), " " + std::string(max, 'y')},
        {"lines of its own", "{\n   \"a\" : 1\nE0101 forged line\x1b[2J\n}\n",
         " {    \"a\" : 1 E0101 forged line [2J }"},
        {"a secret cut in two", secretAtCut, "\"pinCode\":\"***\u2026 (5 bytes left out)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = std::make_shared<SDK_Message::MessageHeader>();
        m->cmdType = 4;
        m->cmdNum = 4;
        m->text = c.text;
        FrameLogger::LogReceivedFrame(m);
        const auto lines = kstest::CapturedLogLines();
        ASSERT_FALSE(lines.empty());
        // The frame just logged is expected to be the newest captured line, so nothing else may
        // log between the call and this read.
        const std::string& line = lines.back();
        EXPECT_NE(line.find("Recv 4(Remote Screen) cmd. Cmd num: 4 "), std::string::npos) << line;
        // Without this check a line shorter than the expected text would make the unsigned
        // subtraction below wrap around.
        ASSERT_GE(line.size(), c.shown.size());
        EXPECT_EQ(line.substr(line.size() - c.shown.size()), c.shown);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_EQ(line.find("739164"), std::string::npos);
    }
}

TEST(FrameLog, SecretsAreMaskedInLogLinesOnly)
{
    struct Case {
        std::string text;
        std::string secret;
        std::string masked;
    };
    // The rows cover a quoted value with spaces around the colon, a compact one, a bare number
    // that gets *** without quotes, and a value with an escaped quote. In the last, the mask must
    // run past \" to the real closing quote, or the digits after it would show.
    const std::vector<Case> cases = {
        {"{\n   \"pinCode\" : \"739164\",\n   \"x\" : 1\n}\n", "739164", "\"pinCode\" : \"***\""},
        {R"({"token":"0123456789abcdef0123456789abcdef","url":"http://h/"})", "0123456789abcdef", R"("token":"***")"},
        {R"((1, 1){"pinCode": 424242})", "424242", R"("pinCode": ***)"},
        {R"({"pinCode":"a\"b739164"})", "739164", R"("pinCode":"***")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string masked = MaskFrameSecrets(c.text);
        EXPECT_EQ(masked.find(c.secret), std::string::npos) << masked;
        EXPECT_NE(masked.find(c.masked), std::string::npos) << masked;
    }
    // Text is left alone when "token" is a value rather than a key, and when "pinCode" has no
    // colon and value after it.
    EXPECT_EQ(MaskFrameSecrets(R"({"name":"token","pinCode"})"), R"({"name":"token","pinCode"})");

    // Built and received: the wire and the message keep the pin code.
    auto bytes = ProtocolManager::SessionConnectRequest(1, "n", 1, "739164", 0, "", {}, "u", "");
    EXPECT_NE(Bytes(bytes).find("739164"), std::string::npos);
    auto got = DecodeOnce(Bytes(bytes));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(As<SDK_Session::ConnectRequestMessage>(*got.front()).pinCode, "739164");
    // Only the received frame is logged by hand; the Send line checked below comes from building
    // the request.
    FrameLogger::LogReceivedFrame(got.front());
    EXPECT_TRUE(kstest::LogContains("Send 1(Session) cmd. Cmd num: 1 "));
    EXPECT_TRUE(kstest::LogContains("Recv 1(Session) cmd. Cmd num: 1 "));
    // The upload token of a file share answer, likewise.
    auto answer = ProtocolManager::FileShareResponse(2, 100, "5f0c9e1d2b3a48a6b7c8d9e0f1a2b3c4", "http://h/", "");
    EXPECT_NE(Bytes(answer).find("5f0c9e1d2b3a48a6b7c8d9e0f1a2b3c4"), std::string::npos);
    EXPECT_TRUE(kstest::LogContains("Send 20() cmd. Cmd num: 101 "));
    // Every captured line is searched, not just the newest, so an unmasked copy logged at any step
    // fails the test. For the token, half its digits are enough to match, which also catches
    // partial masking.
    for (const auto& line : kstest::CapturedLogLines()) {
        EXPECT_EQ(line.find("739164"), std::string::npos) << line;
        EXPECT_EQ(line.find("5f0c9e1d2b3a48a6"), std::string::npos) << line;
    }
}
