// The command server in this process against real senders on 127.0.0.1: the
// real candidate ports, Pings, keying by device uuid, replies from any
// thread, framing across reads, broken streams, slow and resetting peers,
// and the disconnect call-backs. The server is a process-wide singleton that
// is started once; each test uses uuids of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "command/dispatch/MessageDispatcher.h"
#include "command/messages/DataBuffer.h"
#include "command/messages/MessageHeader.h"
#include "command/messages/SessionMessages.h"
#include "command/sdk_serialize/DifferentProtocol.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "command/transport/CmdTcpManager.h"
#include "command/transport/MessageToClient.h"
#include "command/transport/PeerLog.h"
#include "command/transport/Sequencer.h"
#include "common/AppState.h"
#include "tests/support/CommandRecords.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/PrivateLoopback.h"
#include "tests/support/TestSupport.h"

namespace {

using kstest::LoopbackClient;
using kstest::WaitUntil;

std::string Bytes(const std::shared_ptr<DataBuffer>& b)
{
    return b && b->data && b->length > 0 ? std::string(b->data, static_cast<size_t>(b->length)) : std::string();
}

std::string ConnectRequest(const std::string& uuid, int sequence = 1)
{
    return Bytes(ProtocolManager::SessionConnectRequest(sequence, "tester", 1, "", 0, "1.0.0", {}, uuid, "127.0.0.1"));
}

using kstest::Varint;

struct Received {
    std::string ip;
    std::string uuid;
    int type;
    int num;
    std::shared_ptr<SDK_Message::MessageHeader> message;
};

// What the dispatcher handed to the call-backs that the tests registered.
struct Recorder {
    std::mutex m;
    std::vector<Received> messages;
    std::set<std::string> ignoredIps;  // flooding hosts, whose messages are not kept
    std::vector<std::string> disconnects;  // "module:uuid" in call order

    template <class Pred>
    int Count(Pred pred)
    {
        std::lock_guard<std::mutex> lock(m);
        return static_cast<int>(std::count_if(messages.begin(), messages.end(), pred));
    }
    int CountMessages(const std::string& uuid, int type, int num)
    {
        return Count([&](const Received& r) { return r.uuid == uuid && r.type == type && r.num == num; });
    }
    std::vector<std::string> DisconnectsOf(const std::string& uuid)
    {
        std::lock_guard<std::mutex> lock(m);
        std::vector<std::string> out;
        for (const auto& d : disconnects)
            if (d.substr(d.find(':') + 1) == uuid)
                out.push_back(d);
        return out;
    }
    std::vector<std::string> AllDisconnects()
    {
        std::lock_guard<std::mutex> lock(m);
        return disconnects;
    }
};

Recorder& Record()
{
    static Recorder* recorder = new Recorder;
    return *recorder;
}

// The server, started once per process with 7385 held by another listener, as
// on a receiver where something else took the first candidate.
unsigned short ServerPort()
{
    static const unsigned short port = [] {
        static kstest::PortHolder holder(7385);
        (void)holder;
        MessageDispatcher* dispatcher = MessageDispatcher::GetInstance();
        for (char family : {0, 1}) {
            dispatcher->RegisterMessageCallback(
                family, [](std::string ip, std::string uuid, char type, char num,
                           std::shared_ptr<SDK_Message::MessageHeader> message) {
                    std::lock_guard<std::mutex> lock(Record().m);
                    if (!Record().ignoredIps.count(ip))
                        Record().messages.push_back({ip, uuid, type, num, message});
                });
        }
        // A module answering on a worker thread, as the session controller does.
        dispatcher->RegisterMessageCallback(1, [](std::string, std::string uuid, char, char num,
                                                  std::shared_ptr<SDK_Message::MessageHeader> message) {
            if (num != 2)
                return;
            auto reply = ProtocolManager::SessionDisconnectResponse(static_cast<int>(message->sequence));
            MessageToClient::GetInstance()->SendMessageToClient(uuid, reply->data, reply->length);
        });
        for (const char* module : {"device", "session", "file"}) {
            dispatcher->RegisterDisconnectCallback([module](std::string uuid) {
                std::lock_guard<std::mutex> lock(Record().m);
                Record().disconnects.push_back(std::string(module) + ":" + uuid);
            });
        }
        CmdTcpManager* server = CmdTcpManager::GetInstance();
        server->OpenTcpServer();
        server->StartTcpServer();
        return static_cast<unsigned short>(AppState::GetInstance()->GetCmdServerPort());
    }();
    return port;
}

// A sender: a blocking client plus a decoder of what the server sends.
class Sender {
public:
    bool Connect(int receiveBuffer = 0, const char* source = nullptr)
    {
        return client_.Connect(ServerPort(), receiveBuffer, "127.0.0.1", source);
    }
    bool Send(const std::string& bytes) { return client_.Send(bytes); }

    // The next decoded message, or null when none arrives in time.
    std::shared_ptr<SDK_Message::MessageHeader> Next()
    {
        while (pending_.empty()) {
            char buf[4096];
            const ssize_t n = recv(client_.fd(), buf, sizeof(buf), 0);
            if (n <= 0)
                return nullptr;
            auto chunk = std::make_shared<DataBuffer>(buf, static_cast<int32_t>(n));
            for (auto& m : DifferentProtocol::Deserialize(key_, chunk, true))
                pending_.push_back(m);
        }
        auto m = pending_.front();
        pending_.erase(pending_.begin());
        return m;
    }

    LoopbackClient& client() { return client_; }
    ~Sender() { DifferentProtocol::DropKey(key_); }

private:
    static std::string NewKey()
    {
        static int n = 0;
        return "test-sender-" + std::to_string(++n);
    }
    LoopbackClient client_;
    std::string key_ = NewKey();
    std::vector<std::shared_ptr<SDK_Message::MessageHeader>> pending_;
};

void ExpectPing(const std::shared_ptr<SDK_Message::MessageHeader>& m)
{
    ASSERT_NE(m, nullptr) << "no answer";
    EXPECT_EQ(m->cmdType, 0);
    EXPECT_EQ(m->cmdNum, 0);
    EXPECT_EQ(m->sequence, 0u);
}

void SendTo(const std::string& uuid, const std::shared_ptr<DataBuffer>& bytes)
{
    MessageToClient::GetInstance()->SendMessageToClient(uuid, bytes->data, bytes->length);
}

// Every disconnect ran all three call-backs one after the other, in the order
// they were registered.
void ExpectWholeOrderedDisconnects()
{
    const auto all = Record().AllDisconnects();
    ASSERT_EQ(all.size() % 3, 0u);
    for (size_t i = 0; i < all.size(); i += 3) {
        const std::string uuid = all[i].substr(all[i].find(':') + 1);
        EXPECT_EQ(all[i], "device:" + uuid);
        EXPECT_EQ(all[i + 1], "session:" + uuid);
        EXPECT_EQ(all[i + 2], "file:" + uuid);
    }
}

class CmdTcpManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (ServerPort() == 0)
            GTEST_SKIP() << "every command port is taken on this machine";
    }
};

TEST_F(CmdTcpManagerTest, ListensOnTheFirstFreeCandidatePort)
{
    const unsigned short port = ServerPort();
    if (kstest::InPrivateNetworkNamespace()) {
        EXPECT_EQ(port, 29736) << "7385 is held, so the second candidate binds";
        EXPECT_EQ(AppState::GetInstance()->GetCmdServerPortIndex(), 1);
    } else {
        EXPECT_TRUE(port == 29736 || port == 2067 || port == 39458) << port;
    }
}

// A Ping (also a lone zero byte: a record of length 0) is answered with a Ping
// of sequence 0 on the same connection before and after the sender is
// identified, and reaches the dispatcher with the uuid known at the time.
TEST_F(CmdTcpManagerTest, PingIsAnsweredAtOnceBeforeAndAfterIdentification)
{
    struct Case {
        const char* name;
        std::string ping;
        std::string uuid;
    };
    const Case cases[] = {
        {"built ping", Bytes(ProtocolManager::Ping()), "ping-built"},
        {"lone zero byte", std::string(1, '\0'), "ping-zero"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sender sender;
        ASSERT_TRUE(sender.Connect());
        const int anonymousPings = Record().CountMessages("", 0, 0);
        ASSERT_TRUE(sender.Send(c.ping));
        ExpectPing(sender.Next());
        EXPECT_TRUE(WaitUntil([&] { return Record().CountMessages("", 0, 0) > anonymousPings; }));

        ASSERT_TRUE(sender.Send(ConnectRequest(c.uuid)));
        ASSERT_TRUE(sender.Send(c.ping));
        ExpectPing(sender.Next());
        EXPECT_TRUE(WaitUntil([&] { return Record().CountMessages(c.uuid, 0, 0) == 1; }));
        // The dispatcher's workers take the connect request and the Ping in
        // no fixed order: the Ping's record says nothing of the request's.
        EXPECT_TRUE(WaitUntil([&] { return Record().CountMessages(c.uuid, 1, 1) == 1; }));
    }
}

// The connection is keyed by the deviceUuid of its latest connect request: a
// send by uuid reaches it, also from a worker answering a request; after a
// switch the old uuid reaches nothing; a request without uuid keeps the key.
TEST_F(CmdTcpManagerTest, ConnectRequestKeysTheConnection)
{
    Sender sender;
    ASSERT_TRUE(sender.Connect());
    ASSERT_TRUE(sender.Send(ConnectRequest("key-A", 900000)));
    ASSERT_TRUE(WaitUntil([&] { return Record().CountMessages("key-A", 1, 1) == 1; }));
    EXPECT_EQ(Sequencer::GetInstance()->CreateSequence(), 900000u) << "the received sequence raised the counter";

    SendTo("key-A", ProtocolManager::SessionDisplayCountReport(11, 2));
    auto m = sender.Next();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->cmdNum, 106);
    EXPECT_EQ(m->sequence, 11u);

    ASSERT_TRUE(sender.Send(ConnectRequest("key-B")));
    ASSERT_TRUE(WaitUntil([&] { return Record().CountMessages("key-B", 1, 1) == 1; }));
    SendTo("key-A", ProtocolManager::SessionDisplayCountReport(12, 2));
    ASSERT_TRUE(sender.Send(ConnectRequest("")));
    ASSERT_TRUE(WaitUntil([&] { return Record().CountMessages("key-B", 1, 1) == 2; }))
        << "the request without uuid still carries the known one";
    SendTo("key-B", ProtocolManager::SessionDisplayCountReport(13, 2));
    m = sender.Next();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->sequence, 13u) << "bytes for the old uuid reached the connection";

    // A disconnect request goes through the dispatcher to a worker, whose
    // reply comes back on this connection.
    ASSERT_TRUE(sender.Send(Bytes(ProtocolManager::SessionDisconnectRequest(77))));
    m = sender.Next();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->cmdType, 1);
    EXPECT_EQ(m->cmdNum, 102);
    EXPECT_EQ(m->sequence, 77u);
    EXPECT_EQ(Record().CountMessages("key-B", 1, 2), 1);

    SendTo("nobody-has-this-uuid", ProtocolManager::SessionDisplayCountReport(14, 2));  // dropped
}

// Two connections announce one uuid: sends reach the one accepted first; the
// uuid is reported gone only when its last connection closes.
TEST_F(CmdTcpManagerTest, DuplicateUuidIsReportedGoneWithItsLastConnection)
{
    auto first = std::make_unique<Sender>();
    Sender second;
    ASSERT_TRUE(first->Connect());
    ASSERT_TRUE(first->Send(ConnectRequest("dup")));
    ASSERT_TRUE(WaitUntil([&] { return Record().CountMessages("dup", 1, 1) == 1; }));
    ASSERT_TRUE(second.Connect());
    ASSERT_TRUE(second.Send(ConnectRequest("dup")));
    ASSERT_TRUE(WaitUntil([&] { return Record().CountMessages("dup", 1, 1) == 2; }));

    SendTo("dup", ProtocolManager::SessionDisplayCountReport(21, 1));
    auto m = first->Next();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->sequence, 21u);

    first.reset();
    EXPECT_TRUE(WaitUntil([] { return kstest::LogContains("uuid dup is still held by another connection"); }));
    EXPECT_TRUE(Record().DisconnectsOf("dup").empty());

    SendTo("dup", ProtocolManager::SessionDisplayCountReport(22, 1));
    m = second.Next();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->sequence, 22u) << "the second connection received what was meant for the first";

    second.client().Close();
    ASSERT_TRUE(WaitUntil([] { return Record().DisconnectsOf("dup").size() == 3; }));
    EXPECT_EQ(Record().DisconnectsOf("dup"), (std::vector<std::string>{"device:dup", "session:dup", "file:dup"}));
    ExpectWholeOrderedDisconnects();
}

// A closed connection runs every disconnect call-back with its uuid, in
// registration order, also with the empty uuid of a sender that never
// identified itself; orderly closes and resets alike.
TEST_F(CmdTcpManagerTest, DisconnectCallbacksRunWithTheUuidInOrder)
{
    struct Case {
        const char* name;
        std::string uuid;  // empty: never identifies
        bool reset;
    };
    const Case cases[] = {
        {"identified, orderly close", "gone-1", false},
        {"identified, reset", "gone-2", true},
        {"never identified", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sender sender;
        ASSERT_TRUE(sender.Connect());
        ASSERT_TRUE(sender.Send(c.uuid.empty() ? Bytes(ProtocolManager::Ping()) : ConnectRequest(c.uuid)));
        ASSERT_TRUE(WaitUntil([&] { return Record().CountMessages(c.uuid, c.uuid.empty() ? 0 : 1, c.uuid.empty() ? 0 : 1) > 0; }));
        const size_t before = Record().DisconnectsOf(c.uuid).size();
        if (c.reset)
            sender.client().Reset();
        else
            sender.client().Close();
        ASSERT_TRUE(WaitUntil([&] { return Record().DisconnectsOf(c.uuid).size() >= before + 3; }));
        ExpectWholeOrderedDisconnects();
    }
}

// Records split across reads, a record that does not parse between two good
// ones, and a length no envelope may have.
TEST_F(CmdTcpManagerTest, FramingAcrossReadsAndBrokenStreams)
{
    {
        SCOPED_TRACE("one and a half messages per read");
        Sender sender;
        ASSERT_TRUE(sender.Connect());
        const std::string a = ConnectRequest("half-1");
        const std::string b = Bytes(ProtocolManager::SessionDisconnectRequest(5));
        ASSERT_TRUE(sender.Send(a + b.substr(0, b.size() / 2)));
        ASSERT_TRUE(WaitUntil([] { return Record().CountMessages("half-1", 1, 1) == 1; }));
        ASSERT_TRUE(sender.Send(b.substr(b.size() / 2)));
        EXPECT_TRUE(WaitUntil([] { return Record().CountMessages("half-1", 1, 2) == 1; }));
    }
    {
        SCOPED_TRACE("garbage record between two good ones");
        Sender sender;
        ASSERT_TRUE(sender.Connect());
        const std::string garbage = "\xff\xff\xff";
        ASSERT_TRUE(sender.Send(ConnectRequest("garbage-1") + Varint(garbage.size()) + garbage +
                                Bytes(ProtocolManager::SessionDisconnectRequest(6))));
        EXPECT_TRUE(WaitUntil([] { return Record().CountMessages("garbage-1", 1, 2) == 1; }));
        // On another of the dispatcher's workers, in no fixed order.
        EXPECT_TRUE(WaitUntil([] { return Record().CountMessages("garbage-1", 1, 1) == 1; }));
        ASSERT_TRUE(sender.Send(Bytes(ProtocolManager::Ping())));
        auto m = sender.Next();
        // The disconnect response of the worker may come first.
        if (m && m->cmdType == 1)
            m = sender.Next();
        ExpectPing(m);
    }
    {
        SCOPED_TRACE("over-cap length closes the connection");
        Sender sender;
        ASSERT_TRUE(sender.Connect());
        ASSERT_TRUE(sender.Send(ConnectRequest("overcap-1")));
        ASSERT_TRUE(WaitUntil([] { return Record().CountMessages("overcap-1", 1, 1) == 1; }));
        ASSERT_TRUE(sender.Send(Varint(DifferentProtocol::kMaxEnvelopeBytes + 1) + "abc"));
        EXPECT_TRUE(sender.client().WaitClosedByPeer());
        EXPECT_TRUE(WaitUntil([] { return Record().DisconnectsOf("overcap-1").size() == 3; }));
    }
}

// With the legacy frame codec chosen, the server reads frames split anywhere,
// answers a Ping as a frame, and closes a connection whose frame length it
// cannot step over (the decoder of that key starts clean for the next one).
TEST_F(CmdTcpManagerTest, LegacyFramesAreServedAndAnUnusableLengthCloses)
{
    DifferentProtocol::SetupEnv(false);
    struct Restore {
        ~Restore() { DifferentProtocol::SetupEnv(true); }
    } restore;
    Sender sender;
    ASSERT_TRUE(sender.Connect());
    const std::string request = ConnectRequest("legacy-1");
    ASSERT_GT(request.size(), 11u);
    ASSERT_EQ(static_cast<uint8_t>(request[9]), 1) << "a frame header, not an envelope";
    ASSERT_TRUE(sender.Send(request.substr(0, 5)));
    ASSERT_TRUE(sender.Send(request.substr(5)));
    ASSERT_TRUE(WaitUntil([] { return Record().CountMessages("legacy-1", 1, 1) == 1; }));
    ASSERT_TRUE(sender.Send(Bytes(ProtocolManager::Ping())));
    ExpectPing(sender.Next());

    // Length 0x80000000, read as a negative count.
    ASSERT_TRUE(sender.Send(std::string("\x80\0\0\0\x45\0\0\0\x01\x01\x02", 11)));
    EXPECT_TRUE(sender.client().WaitClosedByPeer());
    EXPECT_TRUE(WaitUntil([] { return Record().DisconnectsOf("legacy-1").size() == 3; }));
    EXPECT_EQ(Record().CountMessages("legacy-1", 1, 2), 0);
}

// A sender that never reads: its queue stops at the budget, it is closed and
// logged, and reported gone.
TEST_F(CmdTcpManagerTest, PeerThatNeverReadsIsClosedAtItsBudget)
{
    Sender sender;
    ASSERT_TRUE(sender.Connect(4096));
    ASSERT_TRUE(sender.Send(ConnectRequest("never-reads")));
    ASSERT_TRUE(WaitUntil([] { return Record().CountMessages("never-reads", 1, 1) == 1; }));
    const std::string chunk(64 * 1024, 'q');
    bool gone = false;
    for (int i = 0; i < 4000 && !gone; ++i) {
        MessageToClient::GetInstance()->SendMessageToClient("never-reads", const_cast<char*>(chunk.data()),
                                                            static_cast<int>(chunk.size()));
        gone = !Record().DisconnectsOf("never-reads").empty();
    }
    EXPECT_TRUE(WaitUntil([] { return Record().DisconnectsOf("never-reads").size() == 3; }));
    EXPECT_TRUE(kstest::LogContains("stopped reading"));
}

// A sender that resets while a large amount is being sent to it is removed;
// the server goes on serving others.
TEST_F(CmdTcpManagerTest, PeerResetDuringSendLeavesOthersServed)
{
    Sender victim;
    ASSERT_TRUE(victim.Connect(4096));
    ASSERT_TRUE(victim.Send(ConnectRequest("reset-during-send")));
    ASSERT_TRUE(WaitUntil([] { return Record().CountMessages("reset-during-send", 1, 1) == 1; }));
    const std::string chunk(1024 * 1024, 'r');
    for (int i = 0; i < 6; ++i)
        MessageToClient::GetInstance()->SendMessageToClient("reset-during-send", const_cast<char*>(chunk.data()),
                                                            static_cast<int>(chunk.size()));
    EXPECT_EQ(victim.client().Receive(20000).size(), 20000u);
    victim.client().Reset();
    EXPECT_TRUE(WaitUntil([] { return Record().DisconnectsOf("reset-during-send").size() == 3; }));

    Sender other;
    ASSERT_TRUE(other.Connect());
    ASSERT_TRUE(other.Send(Bytes(ProtocolManager::Ping())));
    ExpectPing(other.Next());
}

// Idle connections far beyond the old 64-socket set do not starve a new one,
// and every one of them is still served.
TEST_F(CmdTcpManagerTest, HundredIdleConnectionsDoNotStarveTheNext)
{
    const std::string ping = Bytes(ProtocolManager::Ping());
    std::vector<std::unique_ptr<Sender>> idle;
    for (int i = 0; i < 100; ++i) {
        idle.push_back(std::make_unique<Sender>());
        ASSERT_TRUE(idle.back()->Connect());
        ASSERT_TRUE(idle.back()->Send(ping));
        ExpectPing(idle.back()->Next());
    }
    Sender next;
    ASSERT_TRUE(next.Connect());
    ASSERT_TRUE(next.Send(ping));
    ExpectPing(next.Next());
    for (auto& s : idle)
        ASSERT_TRUE(s->Send(ping));
    for (auto& s : idle)
        ExpectPing(s->Next());
}

}  // namespace

namespace {

// Beyond the maximum a new connection is refused at accept with a log line;
// once a connection goes, a new one is served again.
TEST_F(CmdTcpManagerTest, ConnectionsBeyondTheMaximumAreRefused)
{
    const std::string ping = Bytes(ProtocolManager::Ping());
    std::vector<std::unique_ptr<Sender>> open;
    bool refused = false;
    for (int i = 0; i < CmdTcpManager::kMaxClientCount + 5 && !refused; ++i) {
        auto s = std::make_unique<Sender>();
        ASSERT_TRUE(s->Connect());
        ASSERT_TRUE(s->Send(ping));
        auto answer = s->Next();
        if (!answer) {
            refused = true;
            break;
        }
        ExpectPing(answer);
        open.push_back(std::move(s));
    }
    EXPECT_TRUE(refused);
    EXPECT_LE(open.size(), static_cast<size_t>(CmdTcpManager::kMaxClientCount));
    EXPECT_TRUE(kstest::LogContains("connections are open"));

    open.front().reset();
    Sender again;
    EXPECT_TRUE(WaitUntil([&] {
        if (!again.Connect() || !again.Send(ping))
            return false;
        auto answer = again.Next();
        return answer && answer->cmdType == 0;
    }));
}

}  // namespace

namespace {

// Sends `bytes` from another thread as fast as the server takes them, so a
// flood that the server holds back by TCP does not block the test.
class Flooder {
public:
    Flooder(const char* source, std::string bytes) : bytes_(std::move(bytes))
    {
        connected_ = client_.Connect(ServerPort(), 0, "127.0.0.1", source);
        if (connected_)
            thread_ = std::thread([this] { Run(); });
    }
    ~Flooder()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool connected() const { return connected_; }

private:
    void Run()
    {
        size_t done = 0;
        while (!stop_ && done < bytes_.size()) {
            pollfd p{client_.fd(), POLLOUT, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = send(client_.fd(), bytes_.data() + done, bytes_.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return;
            if (n > 0)
                done += static_cast<size_t>(n);
        }
    }

    std::string bytes_;
    LoopbackClient client_;
    bool connected_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A well-behaved sender from 127.0.0.1 gets its Ping answered and its connect
// request dispatched with its uuid.
void ExpectServed(const std::string& uuid)
{
    Sender sender;
    ASSERT_TRUE(sender.Connect());
    ASSERT_TRUE(sender.Send(Bytes(ProtocolManager::Ping())));
    ExpectPing(sender.Next());
    ASSERT_TRUE(sender.Send(ConnectRequest(uuid)));
    EXPECT_TRUE(WaitUntil([&] { return Record().CountMessages(uuid, 1, 1) == 1; }));
}

void IgnoreHost(const std::string& ip)
{
    std::lock_guard<std::mutex> lock(Record().m);
    Record().ignoredIps.insert(ip);
}

// Floods that one connection sends as fast as it can: zero bytes (each a
// whole Ping), and connect requests of one uuid. Others are served meanwhile.
TEST_F(CmdTcpManagerTest, FloodingConnectionLeavesOthersServed)
{
    IgnoreHost("127.0.0.5");
    std::string requests;
    for (int i = 0; i < 16384; ++i)
        requests += ConnectRequest("flood-requests", i + 1);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"zero bytes", std::string(512 * 1024, '\0')},
        {"connect requests", requests},
    };
    int served = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Flooder flood("127.0.0.5", c.bytes);
        ASSERT_TRUE(flood.connected());
        for (int i = 0; i < 3; ++i)
            ExpectServed("flood-bystander-" + std::to_string(++served));
    }
}

// The count written right before `pos` in `line` (0 when none).
unsigned long long CountBefore(const std::string& line, std::size_t pos)
{
    std::size_t begin = pos;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(line[begin - 1])))
        --begin;
    return begin < pos ? std::stoull(line.substr(begin, pos - begin)) : 0;
}

// The lines of one connection in the log so far: those that carry `marker`,
// and what its lines and its closing line (naming `peer`) say was left out.
struct PacedLines {
    int written = 0;
    unsigned long long leftOut = 0;
};

PacedLines LinesOf(const std::string& marker, const std::string& peer)
{
    const std::string tail = std::string(" ") + PeerLog::kConnectionLines + " left out";
    const std::string closing = " lines of the connection from " + peer + " left out before it ended";
    PacedLines lines;
    for (const auto& line : kstest::CapturedLogLines()) {
        if (line.find(marker) != std::string::npos) {
            ++lines.written;
            const std::size_t at = line.find(tail);
            if (at != std::string::npos)
                lines.leftOut += CountBefore(line, at);
        } else if (const std::size_t at = line.find(closing); at != std::string::npos) {
            lines.leftOut += CountBefore(line, at);
        }
    }
    return lines;
}

// One connection floods while another goes through an ordinary session: the
// flood's lines (its frame lines and a module's line for each of its
// messages, written in the dispatcher's call-back) are paced to
// PeerLog::kLinesPerSecond a second and every one held back is counted (by a
// later line of that connection or by its closing line); the other
// connection's lines are all there, whole.
TEST_F(CmdTcpManagerTest, AFloodsLinesArePacedAndCountedWhileAnotherConnectionIsLoggedWhole)
{
    static const bool registered = [] {
        MessageDispatcher::GetInstance()->RegisterMessageCallback(
            1, [](std::string, std::string uuid, char, char num, std::shared_ptr<SDK_Message::MessageHeader>) {
                if (uuid == "paced-flood" && num == SDK_Session::CmdNum::FullScreenRequest)
                    KSLOG_PEER(1) << "a module's line for paced-flood-line";
            });
        return true;
    }();
    (void)registered;
    constexpr int kRounds = 10;
    constexpr int kPerRound = 300;
    const auto start = std::chrono::steady_clock::now();
    Sender flood;
    ASSERT_TRUE(flood.Connect(0, "127.0.0.8"));
    const std::string peer = "127.0.0.8:" + std::to_string(kstest::LocalPort(flood.client().fd()));
    Sender quiet;
    ASSERT_TRUE(quiet.Connect());
    ASSERT_TRUE(flood.Send(ConnectRequest("paced-flood")));
    ASSERT_TRUE(quiet.Send(ConnectRequest("paced-quiet")));
    ASSERT_TRUE(WaitUntil([] { return Record().CountMessages("paced-flood", 1, 1) == 1; }));

    std::string burst;
    for (int i = 0; i < kPerRound; ++i)
        burst += kstest::CommandRecord(1, SDK_Session::CmdNum::FullScreenRequest, 5000 + i,
                                       R"({"fullScreen":true,"mark":"paced-flood-line"})");
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(flood.Send(burst));
        // A disconnect request, which the test's session module answers.
        const std::string mark = R"({"mark":"paced-quiet-)" + std::to_string(round) + R"("})";
        ASSERT_TRUE(quiet.Send(kstest::CommandRecord(1, SDK_Session::CmdNum::DisconnectRequest, 100 + round, mark)));
        const auto reply = quiet.Next();
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(reply->sequence, 100u + round);
    }
    const int sent = kRounds * kPerRound;
    ASSERT_TRUE(WaitUntil([&] {
        return Record().CountMessages("paced-flood", 1, SDK_Session::CmdNum::FullScreenRequest) == sent;
    }));
    flood.client().Close();

    PacedLines lines;
    EXPECT_TRUE(WaitUntil([&] {
        lines = LinesOf("paced-flood-line", peer);
        return lines.written + lines.leftOut == 2ull * sent;
    })) << lines.written << " written, " << lines.leftOut << " told left out, of " << 2 * sent;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LE(lines.written, static_cast<int>(PeerLog::kLinesPerSecond) * (seconds.count() + 1));
    EXPECT_GT(lines.leftOut, 0u);

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const std::string recv = R"(Recv 1(Session) cmd. Cmd num: 2 {"mark":"paced-quiet-)" + std::to_string(round) +
                                 R"("})";
        int found = 0;
        for (const auto& line : kstest::CapturedLogLines())
            if (line.find(recv) != std::string::npos) {
                ++found;
                EXPECT_EQ(line.substr(line.size() - recv.size()), recv) << "nothing was left out before it";
            }
        EXPECT_EQ(found, 1);
    }
    EXPECT_EQ(LinesOf("Send 1(Session) cmd. Cmd num: 102 ", "nobody").written, kRounds) << "the answers";
}

// One address cannot take every slot: with its share open (identified, so
// they stay), its next connection is refused and a sender from another
// address gets in. A connection that never identifies itself is closed after
// a few seconds.
TEST_F(CmdTcpManagerTest, IdleConnectionsOfOneHostDoNotLockOthersOut)
{
    std::vector<std::unique_ptr<LoopbackClient>> idle;
    for (int i = 0; i < CmdTcpManager::kMaxClientCount; ++i) {
        auto c = std::make_unique<LoopbackClient>();
        ASSERT_TRUE(c->Connect(ServerPort(), 0, "127.0.0.1", "127.0.0.6"));
        ASSERT_TRUE(c->Send(ConnectRequest("idle-" + std::to_string(i))));
        idle.push_back(std::move(c));
    }
    EXPECT_TRUE(WaitUntil([] { return kstest::LogContains("connections are open from this address"); }));
    EXPECT_TRUE(idle.back()->WaitClosedByPeer()) << "one host took more than its share";
    ExpectServed("idle-bystander-1");
    ExpectServed("idle-bystander-2");
    idle.clear();

    LoopbackClient silent;
    ASSERT_TRUE(silent.Connect(ServerPort(), 0, "127.0.0.1", "127.0.0.7"));
    EXPECT_TRUE(silent.WaitClosedByPeer());
    EXPECT_TRUE(kstest::LogContains("sent no connect request within"));
    ExpectServed("idle-bystander-3");
}

// A connection is one device: when it switches uuids, the one it leaves is
// reported gone; a uuid that a live connection from another address carries
// is refused and the connection closed, so the other host takes nothing over.
TEST_F(CmdTcpManagerTest, OneDevicePerConnection)
{
    {
        SCOPED_TRACE("uuid switch");
        Sender sender;
        ASSERT_TRUE(sender.Connect());
        for (const char* uuid : {"switch-1", "switch-2", "switch-3"}) {
            ASSERT_TRUE(sender.Send(ConnectRequest(uuid)));
            ASSERT_TRUE(WaitUntil([&] { return Record().CountMessages(uuid, 1, 1) == 1; }));
        }
        EXPECT_TRUE(WaitUntil([] { return Record().DisconnectsOf("switch-2").size() == 3; }));
        EXPECT_EQ(Record().DisconnectsOf("switch-1").size(), 3u);
        EXPECT_TRUE(Record().DisconnectsOf("switch-3").empty());
        ExpectWholeOrderedDisconnects();
        sender.client().Close();
        EXPECT_TRUE(WaitUntil([] { return Record().DisconnectsOf("switch-3").size() == 3; }));
    }
    {
        SCOPED_TRACE("uuid held from another address");
        Sender owner;
        ASSERT_TRUE(owner.Connect());
        ASSERT_TRUE(owner.Send(ConnectRequest("held")));
        ASSERT_TRUE(WaitUntil([] { return Record().CountMessages("held", 1, 1) == 1; }));

        for (bool identifiedFirst : {false, true}) {
            SCOPED_TRACE(identifiedFirst ? "intruder identified as another uuid first" : "fresh intruder");
            Sender intruder;
            ASSERT_TRUE(intruder.Connect(0, "127.0.0.7"));
            if (identifiedFirst) {
                ASSERT_TRUE(intruder.Send(ConnectRequest("intruder-own")));
                ASSERT_TRUE(WaitUntil([] { return Record().CountMessages("intruder-own", 1, 1) == 1; }));
            }
            ASSERT_TRUE(intruder.Send(ConnectRequest("held")));
            EXPECT_TRUE(intruder.client().WaitClosedByPeer());
            EXPECT_TRUE(kstest::LogContains("which a connection from another address holds"));
        }
        EXPECT_EQ(Record().CountMessages("held", 1, 1), 1) << "the intruder's request reached the modules";
        EXPECT_TRUE(Record().DisconnectsOf("held").empty());

        SendTo("held", ProtocolManager::SessionDisplayCountReport(31, 1));
        auto m = owner.Next();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->sequence, 31u);
        ASSERT_TRUE(owner.Send(Bytes(ProtocolManager::Ping())));
        ExpectPing(owner.Next());
    }
}

}  // namespace
