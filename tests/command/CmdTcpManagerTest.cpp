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
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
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
#include "platform/log/LogBudget.h"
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
    // The accepts have spent the address's burst: a refusal line may wait
    // for its share.
    EXPECT_TRUE(WaitUntil([&] {
        Sender extra;
        if (extra.Connect() && extra.Send(ping))
            (void)extra.Next();
        return kstest::LogContains("connections are open");
    }));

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

// What the log says of some lines that peers caused: how many of them were
// written, what they cost on disk (as kslog::LogBudget::LineCost counts it,
// near enough), and every count of lines left out told about them: in the
// tail of a later line, in a connection's closing line, or kept by their
// address for its next line (taken here, as that line would).
struct Account {
    int written = 0;
    unsigned long long leftOut = 0;
    std::size_t bytes = 0;
};

class LineAccount {
public:
    // The lines from the `from`-th captured one on, of which `mine` picks
    // the lines in question; `addresses` are the peers' addresses.
    LineAccount(std::size_t from, std::function<bool(const std::string&)> mine, std::vector<std::string> addresses)
        : from_(from), mine_(std::move(mine)), addresses_(std::move(addresses))
    {
    }

    Account Take()
    {
        static const std::regex tail(R"(; (\d+) more lines [^;]* left out$)");
        static const std::regex closing(R"((\d+) lines of the connection from \S+ left out before it ended)");
        for (const std::string& address : addresses_) {
            unsigned long long kept = 0;
            if (PeerLog::Budget().Admit(*PeerLog::Budget().SourceOf(address), &kept))
                keptByAddresses_ += kept;
        }
        Account account;
        account.leftOut = keptByAddresses_;
        const auto lines = kstest::CapturedLogLines();
        for (std::size_t i = from_; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            // The tests' own connect requests, built here.
            if (line.find("LogSendedFrame: Send 1(Session) cmd. Cmd num: 1 ") != std::string::npos || !mine_(line))
                continue;
            std::smatch m;
            if (std::regex_search(line, m, tail))
                account.leftOut += std::stoull(m[1]);
            if (std::regex_search(line, m, closing)) {
                account.leftOut += std::stoull(m[1]);
                continue;
            }
            ++account.written;
            const std::size_t copies = line[0] == 'E' ? 3 : line[0] == 'W' ? 2 : 1;
            account.bytes += (line.size() + 40) * copies;
        }
        return account;
    }

private:
    const std::size_t from_;
    const std::function<bool(const std::string&)> mine_;
    const std::vector<std::string> addresses_;
    unsigned long long keptByAddresses_ = 0;
};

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
    const std::size_t from = kstest::CapturedLogLines().size();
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

    // Beside the flood's: its connect request's frame line, its uuid's
    // line, and the accept and close lines that name it.
    constexpr int kOtherLines = 4;
    LineAccount account(
        from,
        [&](const std::string& line) {
            return line.find("paced-flood") != std::string::npos || line.find(peer) != std::string::npos;
        },
        {"127.0.0.8"});
    Account lines;
    EXPECT_TRUE(WaitUntil([&] {
        lines = account.Take();
        return lines.written + lines.leftOut == 2ull * sent + kOtherLines;
    })) << lines.written << " written, " << lines.leftOut << " told left out, of " << 2 * sent + kOtherLines;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LE(lines.written, static_cast<int>(PeerLog::kLinesPerSecond) * (seconds.count() + 1) + kOtherLines);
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
    const auto answers = LineAccount(from, [](const std::string& line) {
                             return line.find("Send 1(Session) cmd. Cmd num: 102 ") != std::string::npos;
                         }, {}).Take();
    EXPECT_EQ(answers.written, kRounds) << "the answers";
    EXPECT_EQ(answers.leftOut, 0u);
}

// Connections from several addresses (127.0.0.<firstHost> on) that each
// identify themselves with a uuid that starts with `marker` and then send
// `perConnection` full-screen requests at once; the test's module writes a
// line for each (KSLOG_PEER), beside its frame line.
class AddressFlood {
public:
    static constexpr int kLinesPerMessage = 2;
    // New Client Connection, GetDeviceNet, the connect request's frame line,
    // the uuid's line and the close line.
    static constexpr int kLinesPerConnection = 5;

    AddressFlood(const std::string& marker, int firstHost, int addresses, int perAddress, int perConnection)
        : marker_(marker), perConnection_(perConnection)
    {
        static const bool registered = [] {
            MessageDispatcher::GetInstance()->RegisterMessageCallback(
                1, [](std::string, std::string uuid, char, char num, std::shared_ptr<SDK_Message::MessageHeader>) {
                    if (uuid.rfind("address-flood", 0) != 0 || num != SDK_Session::CmdNum::FullScreenRequest)
                        return;
                    KSLOG_PEER(1) << "a module's line for " << uuid;
                    Handled().fetch_add(1);
                });
            return true;
        }();
        (void)registered;
        for (int a = 0; a < addresses; ++a) {
            addresses_.push_back(Loopback(firstHost + a));
            IgnoreHost(addresses_.back());
        }
        for (int i = 0; i < perAddress; ++i) {
            for (const std::string& address : addresses_) {
                auto sender = std::make_unique<Sender>();
                const std::string uuid = marker_ + "-" + std::to_string(senders_.size());
                // At the pace the server accepts: a connect beyond its listen
                // backlog (5) waits a second for its SYN to be sent again.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (!sender->Connect(0, address.c_str()) || !sender->Send(ConnectRequest(uuid)))
                    return;
                uuids_.push_back(uuid);
                senders_.push_back(std::move(sender));
            }
        }
    }

    // 127.0.0.0/8 from its start: host 1 is 127.0.0.1, host 257 127.0.1.1.
    static std::string Loopback(int host)
    {
        return "127.0." + std::to_string(host / 256) + "." + std::to_string(host % 256);
    }

    bool ok() const { return !uuids_.empty() && senders_.size() == uuids_.size(); }
    const std::vector<std::string>& addresses() const { return addresses_; }
    int connections() const { return static_cast<int>(uuids_.size()); }
    // The flood requests sent so far.
    int messages() const { return rounds_.load() * connections() * perConnection_; }
    // The flood requests whose call-back has run.
    int handled() const { return Handled().load() - handledBefore_; }

    // Every connection sends its requests, and their call-backs have run.
    bool Flood() { return Round(); }

    // Rounds of Flood, one after the other, until `stop` is set.
    bool FloodUntil(const std::atomic<bool>& stop)
    {
        while (!stop.load())
            if (!Round())
                return false;
        return true;
    }

    // Resets every connection (leaving no TIME_WAIT behind for the ports of
    // other tests) and waits until the server has let them go.
    bool Close()
    {
        for (auto& sender : senders_)
            sender->client().Reset();
        senders_.clear();
        return WaitUntil([&] {
            for (const std::string& uuid : uuids_)
                if (Record().DisconnectsOf(uuid).size() != 3)
                    return false;
            return true;
        });
    }

    // The flood's lines from the `from`-th captured one on, and those of
    // `others` (addresses) and of uuids that start with `othersMarker`.
    LineAccount Account(std::size_t from, const std::vector<std::string>& others = {},
                        const std::string& othersMarker = std::string()) const
    {
        std::vector<std::string> addresses = addresses_;
        addresses.insert(addresses.end(), others.begin(), others.end());
        return LineAccount(
            from,
            [this, addresses, othersMarker](const std::string& line) {
                if (line.find(marker_) != std::string::npos ||
                    line.find("New Client Connection") != std::string::npos ||
                    (!othersMarker.empty() && line.find(othersMarker) != std::string::npos))
                    return true;
                for (const std::string& address : addresses)
                    if (line.find(address + ":") != std::string::npos || line.find(address + " ") != std::string::npos)
                        return true;
                return false;
            },
            addresses);
    }

private:
    bool Round()
    {
        for (std::size_t i = 0; i < senders_.size(); ++i) {
            std::string burst;
            for (int m = 0; m < perConnection_; ++m)
                burst += kstest::CommandRecord(1, SDK_Session::CmdNum::FullScreenRequest, 7000 + m,
                                               R"({"fullScreen":true,"mark":")" + uuids_[i] + R"("})");
            if (!senders_[i]->Send(burst))
                return false;
        }
        rounds_.fetch_add(1);
        return WaitUntil([&] { return handled() >= messages(); }, std::chrono::seconds(60));
    }

    // The flood requests whose call-back has run, of every flood so far.
    static std::atomic<int>& Handled()
    {
        static std::atomic<int> handled{0};
        return handled;
    }

    const int handledBefore_ = Handled().load();
    const std::string marker_;
    const int perConnection_;
    std::atomic<int> rounds_{0};
    std::vector<std::string> addresses_;
    std::vector<std::string> uuids_;
    std::vector<std::unique_ptr<Sender>> senders_;
};

// What all peers together may have written in `seconds`: the bursts' pool,
// a second of the shares, and both rates.
double InAll(double seconds)
{
    const kslog::LogBudget::Limits& l = kslog::LogBudget::kPeerLines;
    return l.sharedBurst + l.bytesPerSecond + (l.bytesPerSecond + l.burstBytesPerSecond) * seconds;
}

// Every one of the `caused` lines is written or told left out, some were
// left out, and what was written since `start` stays within the bound in all.
void ExpectBoundedInAllAndAccounted(LineAccount& account, unsigned long long caused,
                                    std::chrono::steady_clock::time_point start)
{
    Account lines;
    EXPECT_TRUE(WaitUntil([&] {
        lines = account.Take();
        return lines.written + lines.leftOut == caused;
    })) << lines.written << " written, " << lines.leftOut << " told left out, of " << caused;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(static_cast<double>(lines.bytes), InAll(seconds + 1)) << lines.bytes << " bytes in " << seconds << " s";
    EXPECT_GT(lines.leftOut, 0u);
}

// Many connections from several addresses flood at once: what they make the
// receiver write stays within the bound in all, however many they are, and
// every line left out is told.
TEST_F(CmdTcpManagerTest, AFloodFromManyConnectionsAndAddressesWritesABoundedLogInAll)
{
    const auto start = std::chrono::steady_clock::now();
    const std::size_t from = kstest::CapturedLogLines().size();
    AddressFlood flood("address-flood-bound", 101, 10, 12, 200);
    ASSERT_TRUE(flood.ok());
    ASSERT_TRUE(flood.Flood());
    ASSERT_TRUE(flood.Close());

    const unsigned long long caused = static_cast<unsigned long long>(flood.messages()) *
                                          AddressFlood::kLinesPerMessage +
                                      static_cast<unsigned long long>(flood.connections()) *
                                          AddressFlood::kLinesPerConnection;
    LineAccount account = flood.Account(from);
    ExpectBoundedInAllAndAccounted(account, caused, start);
}

// A host that connects, identifies itself and closes, again and again, from
// a few addresses: each connection writes only a few lines, and all of them
// together stay within the bound in all.
TEST_F(CmdTcpManagerTest, AConnectAndCloseLoopWritesABoundedLogInAll)
{
    const auto start = std::chrono::steady_clock::now();
    const std::size_t from = kstest::CapturedLogLines().size();
    const std::vector<std::string> addresses = {"127.0.0.121", "127.0.0.122", "127.0.0.123"};
    constexpr int kRounds = 375;
    // At once: the listen backlog is 5, and a connect beyond it waits a
    // second for its SYN to be sent again.
    constexpr int kPerRound = 4;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::string> uuids;
        LoopbackClient clients[kPerRound];
        for (int i = 0; i < kPerRound; ++i) {
            uuids.push_back("connect-loop-" + std::to_string(round) + "-" + std::to_string(i));
            ASSERT_TRUE(clients[i].Connect(ServerPort(), 0, "127.0.0.1", addresses[i % addresses.size()].c_str()));
            ASSERT_TRUE(clients[i].Send(ConnectRequest(uuids.back())));
        }
        // Closed with a reset once the request is in, so that thousands of
        // connections leave no TIME_WAIT behind for the ports of other tests.
        ASSERT_TRUE(WaitUntil([&] {
            for (const std::string& uuid : uuids)
                if (Record().CountMessages(uuid, 1, 1) != 1)
                    return false;
            return true;
        }));
        for (LoopbackClient& client : clients)
            client.Reset();
        ASSERT_TRUE(WaitUntil([&] {
            for (const std::string& uuid : uuids)
                if (Record().DisconnectsOf(uuid).size() != 3)
                    return false;
            return true;
        }));
    }

    const unsigned long long caused = 1ull * kRounds * kPerRound * AddressFlood::kLinesPerConnection;
    LineAccount account(
        from,
        [](const std::string& line) {
            return line.find("connect-loop") != std::string::npos || line.find("127.0.0.12") != std::string::npos ||
                   line.find("New Client Connection") != std::string::npos;
        },
        addresses);
    ExpectBoundedInAllAndAccounted(account, caused, start);
}

// While many connections from many addresses flood, senders connect one
// after another, each from an address of its own as a new sender comes: the
// accept, the uuid and the connect request's frame line of every one are
// written, however many addresses flood, and all the lines stay within the
// bound in all.
TEST_F(CmdTcpManagerTest, ASendersConnectIsLoggedDuringAFloodFromOtherAddresses)
{
    struct Case {
        const char* name;
        const char* marker;
        int firstHost;  // of the flood's addresses (AddressFlood::Loopback)
        int addresses;
        int perAddress;
        int perConnection;  // requests of each connection in each round
        int firstSender;    // host of the first sender's address
        int senders;
    };
    constexpr int kTracked = static_cast<int>(kslog::LogBudget::kPeerLines.maxSources);
    const Case cases[] = {
        {"6 addresses, 36 connections", "address-flood-few", 131, 6, 6, 100, 140, 3},
        // With the senders, as many addresses as are paced apart (236).
        {"hundreds of addresses", "address-flood-many", 257, kTracked - 20, 1, 10, 513, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        const std::size_t from = kstest::CapturedLogLines().size();
        AddressFlood flood(c.marker, c.firstHost, c.addresses, c.perAddress, c.perConnection);
        ASSERT_TRUE(flood.ok());
        std::atomic<bool> stop{false};
        bool flooded = false;
        std::thread flooding([&] { flooded = flood.FloodUntil(stop); });
        // Well into the flood: a round of it handled (so every connection
        // of it accepted), and a second past the time of its addresses'
        // first lines, in which they drew from the pool as newcomers do.
        const bool going = WaitUntil([&] { return flood.messages() > 0 && flood.handled() >= flood.messages(); },
                                     std::chrono::seconds(60));
        std::this_thread::sleep_for(kslog::LogBudget::kPeerLines.burstFor + std::chrono::seconds(1));

        struct Seen {
            std::string address;
            std::string uuid;
            std::string port;
        };
        std::vector<Seen> senders;
        std::vector<std::string> senderAddresses;
        // Four a second, more than a meeting room's senders come.
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < c.senders; ++i, next += std::chrono::milliseconds(250)) {
            std::this_thread::sleep_until(next);
            const std::string address = AddressFlood::Loopback(c.firstSender + i);
            // No uuid is the start of another's.
            const std::string uuid = "flood-cover-sender-" + std::to_string(c.firstSender + i);
            Sender sender;
            if (!sender.Connect(0, address.c_str()) || !sender.Send(ConnectRequest(uuid)))
                break;
            senders.push_back({address, uuid, std::to_string(kstest::LocalPort(sender.client().fd()))});
            senderAddresses.push_back(address);
            if (!WaitUntil([&] { return Record().CountMessages(uuid, 1, 1) == 1; }))
                break;
            // Gone before the next comes, leaving no TIME_WAIT behind.
            sender.client().Reset();
        }
        stop.store(true);
        flooding.join();
        EXPECT_TRUE(going);
        EXPECT_TRUE(flooded);
        ASSERT_EQ(senders.size(), static_cast<std::size_t>(c.senders)) << "a sender was not served";
        ASSERT_TRUE(flood.Close());
        ASSERT_TRUE(WaitUntil([&] { return Record().DisconnectsOf(senders.back().uuid).size() == 3; }));

        std::string notWhole;
        const auto lines = kstest::CapturedLogLines();
        for (const Seen& sender : senders) {
            bool accepted = false;
            bool identified = false;
            int frames = 0;
            for (std::size_t i = from; i < lines.size(); ++i) {
                const std::string& line = lines[i];
                accepted =
                    accepted || line.find("GetDeviceNet:" + sender.address + ":" + sender.port) != std::string::npos;
                identified = identified || line.find("Receice client uuid:" + sender.uuid) != std::string::npos;
                frames += line.find("Recv 1(Session) cmd. Cmd num: 1 ") != std::string::npos &&
                                  line.find(sender.uuid) != std::string::npos
                              ? 1
                              : 0;
            }
            if (!accepted || !identified || frames != 1)
                notWhole += " " + sender.address + (accepted ? "" : " (accept)") + (identified ? "" : " (uuid)") +
                            (frames == 1 ? "" : " (" + std::to_string(frames) + " frame lines)");
        }
        EXPECT_EQ(notWhole, "") << "senders not logged whole, of " << senders.size();

        const unsigned long long caused =
            static_cast<unsigned long long>(flood.messages()) * AddressFlood::kLinesPerMessage +
            static_cast<unsigned long long>(flood.connections() + c.senders) * AddressFlood::kLinesPerConnection;
        LineAccount account = flood.Account(from, senderAddresses, "flood-cover-sender-");
        ExpectBoundedInAllAndAccounted(account, caused, start);
    }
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
    // The accepts may have spent the address's share of the log: then a
    // later refusal's line tells it.
    EXPECT_TRUE(WaitUntil([] {
        if (kstest::LogContains("connections are open from this address"))
            return true;
        LoopbackClient extra;
        if (extra.Connect(ServerPort(), 0, "127.0.0.1", "127.0.0.6"))
            (void)extra.WaitClosedByPeer();
        return kstest::LogContains("connections are open from this address");
    }));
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
