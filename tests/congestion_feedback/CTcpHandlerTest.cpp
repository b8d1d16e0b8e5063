// The acknowledgement listener against a real sender-side socket: records are
// built byte by byte, acknowledgements are read back and compared byte by byte.
#include "congestion_feedback/CTcpHandler.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/LoopbackClient.h"
#include "tests/support/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A record as the sender builds it: three header bytes of its own, the
// big-endian sequence, and 16 bytes it wants echoed.
Bytes Record(uint32_t sequence, uint8_t fill = 0xA0)
{
    Bytes r = {0x80, 0x11, 0x22, uint8_t(sequence >> 24), uint8_t(sequence >> 16), uint8_t(sequence >> 8),
               uint8_t(sequence)};
    for (int i = 0; i < 16; ++i)
        r.push_back(uint8_t(fill + i));
    return r;
}

uint32_t Be32(const Bytes& b, size_t at)
{
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | uint32_t(b[at + 3]);
}

// The acknowledgement expected for a record, except the elapsed field (23-26).
Bytes ExpectedReply(const Bytes& record, uint32_t count, uint64_t total)
{
    Bytes r = {0x41, 0x02, 0x27};
    r.insert(r.end(), record.begin() + 3, record.end());
    r.insert(r.end(), 4, 0);  // elapsed, compared separately
    for (int i = 3; i >= 0; --i)
        r.push_back(uint8_t(count >> (8 * i)));
    for (int i = 7; i >= 0; --i)
        r.push_back(uint8_t(total >> (8 * i)));
    return r;
}

Bytes WithoutElapsed(Bytes reply)
{
    if (reply.size() == 39)
        std::fill(reply.begin() + 23, reply.begin() + 27, 0);
    return reply;
}

// The sender's end: the shared loopback client, plus the reads of this
// listener's 39-byte acknowledgements.
class SenderSocket {
public:
    bool Connect(const std::string& address, int port, const std::string& source = "")
    {
        return client_.Connect(uint16_t(port), 0, address.c_str(), source.empty() ? nullptr : source.c_str());
    }

    void Send(const Bytes& bytes) { ASSERT_TRUE(client_.Send(std::string(bytes.begin(), bytes.end()))); }

    // Sends in pieces with a pause between them, so the listener sees
    // separate reads (coalescing would only make a case weaker, never fail it).
    void SendInChunks(const Bytes& bytes, const std::vector<size_t>& chunks)
    {
        size_t at = 0;
        for (size_t c : chunks) {
            Send(Bytes(bytes.begin() + at, bytes.begin() + at + c));
            at += c;
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        ASSERT_EQ(at, bytes.size());
    }

    // Reads exactly one acknowledgement; nothing when none comes within the
    // bound (the bound only ends a failing test, it is not what is tested).
    std::optional<Bytes> ReadReply(int boundMs = 10000)
    {
        Bytes out(39);
        size_t got = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        while (got < out.size()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd p{client_.fd(), POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0)
                return std::nullopt;
            ssize_t n = recv(client_.fd(), out.data() + got, out.size() - got, 0);
            if (n <= 0)
                return std::nullopt;
            got += size_t(n);
        }
        return out;
    }

    // True when the listener closed this connection (end of stream or reset).
    bool WaitClosedByPeer() { return client_.WaitClosedByPeer(); }
    // Closes with a reset instead of an orderly end.
    void Abort() { client_.Reset(); }
    void Close() { client_.Close(); }

private:
    kstest::LoopbackClient client_;
};

std::shared_ptr<CTcpHandler> LoopbackHandler()
{
    std::string error;
    auto handler = CTcpHandler::Create("127.0.0.1", 0, "127.0.0.1", &error);
    EXPECT_TRUE(handler) << error;
    return handler;
}

// The record travels while we call: a frame reported before its record is
// stored is ignored, so the frame is reported again until its acknowledgement
// shows up. Calls after the one that matched find nothing and change nothing.
std::optional<Bytes> AcknowledgeFrame(CTcpHandler& handler, SenderSocket& sender, uint32_t sequence, int bytes)
{
    for (int attempt = 0; attempt < 500; ++attempt) {
        handler.CTcpResponse(static_cast<int>(sequence), false, bytes);
        if (auto reply = sender.ReadReply(20))
            return reply;
    }
    return std::nullopt;
}

TEST(CTcpHandlerTest, AcknowledgementEchoesRecordAndCarriesCounters)
{
    auto handler = LoopbackHandler();
    ASSERT_TRUE(handler);
    SenderSocket sender;
    ASSERT_TRUE(sender.Connect("127.0.0.1", handler->GetCTcpPort()));
    EXPECT_TRUE(kstest::LogContains("CTcpHandler init success,the ctcp port is" +
                                    std::to_string(handler->GetCTcpPort())));

    const struct {
        uint32_t sequence;
        int bytes;
        uint32_t count;
        uint64_t total;
    } frames[] = {
        {300, 1000, 1, 1000},
        {0xFFFFFFFFu, 65536, 2, 66536},  // reported as int -1, keyed unsigned
        {7, 1, 3, 66537},
        {0x01020304u, 16 * 1024 * 1024, 4, 66537 + 16 * 1024 * 1024},
    };
    for (const auto& f : frames) {
        const Bytes record = Record(f.sequence, uint8_t(f.sequence));
        sender.Send(record);
        auto reply = AcknowledgeFrame(*handler, sender, f.sequence, f.bytes);
        ASSERT_TRUE(reply) << f.sequence;
        EXPECT_EQ(WithoutElapsed(*reply), ExpectedReply(record, f.count, f.total)) << f.sequence;

        // Acknowledged already, and a frame whose record never came: neither
        // sends anything nor moves the counters (the next reply shows both).
        handler->CTcpResponse(static_cast<int>(f.sequence), false, f.bytes);
        handler->CTcpResponse(static_cast<int>(f.sequence + 1000), false, 999);
    }
    const Bytes last = Record(42);
    sender.Send(last);
    auto reply = AcknowledgeFrame(*handler, sender, 42, 10);
    ASSERT_TRUE(reply);
    EXPECT_EQ(WithoutElapsed(*reply), ExpectedReply(last, 5, 66537 + 16 * 1024 * 1024 + 10));
}

TEST(CTcpHandlerTest, RecordsAreReassembledAcrossReads)
{
    const struct {
        const char* name;
        std::vector<size_t> chunks;  // of three records, 69 bytes
    } cases[] = {
        {"whole records", {23, 23, 23}},
        {"split 10 + 13", {10, 13, 10, 13, 23}},
        {"two in one read", {46, 23}},
        {"two and 4 bytes kept", {50, 19}},
        {"one byte at a time", std::vector<size_t>(69, 1)},
        {"all in one", {69}},
    };
    for (const auto& c : cases) {
        auto handler = LoopbackHandler();
        ASSERT_TRUE(handler);
        SenderSocket sender;
        ASSERT_TRUE(sender.Connect("127.0.0.1", handler->GetCTcpPort()));
        Bytes stream;
        const uint32_t sequences[] = {11, 12, 13};
        for (uint32_t s : sequences) {
            const Bytes r = Record(s, uint8_t(s * 16));
            stream.insert(stream.end(), r.begin(), r.end());
        }
        sender.SendInChunks(stream, c.chunks);
        uint32_t count = 0;
        for (uint32_t s : sequences) {
            auto reply = AcknowledgeFrame(*handler, sender, s, 100);
            ASSERT_TRUE(reply) << c.name << " sequence " << s;
            ++count;
            EXPECT_EQ(WithoutElapsed(*reply), ExpectedReply(Record(s, uint8_t(s * 16)), count, 100 * count))
                << c.name;
        }
    }
}

TEST(CTcpHandlerTest, RecordWithoutFrameIsAnsweredOnceAsTimeOut)
{
    auto handler = LoopbackHandler();
    ASSERT_TRUE(handler);
    SenderSocket sender;
    ASSERT_TRUE(sender.Connect("127.0.0.1", handler->GetCTcpPort()));

    const Bytes first = Record(1);
    sender.Send(first);
    auto reply = AcknowledgeFrame(*handler, sender, 1, 500);
    ASSERT_TRUE(reply);
    EXPECT_EQ(WithoutElapsed(*reply), ExpectedReply(first, 1, 500));

    // Two records under one sequence: the later is kept, and the earlier
    // record's timer answers it; the later record's own timer finds nothing.
    sender.Send(Record(5, 0x10));
    const Bytes later = Record(5, 0x50);
    sender.Send(later);
    reply = sender.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(WithoutElapsed(*reply), ExpectedReply(later, 1, 500)) << "time-out keeps count and total";
    // The reply was made at least 2 s after the records arrived.
    EXPECT_GE(Be32(*reply, 23), 2000u);
    // A frame after its record timed out is not acknowledged.
    handler->CTcpResponse(5, false, 700);

    // Record 6 is sent after the second record 5, so its timer runs after that
    // one: a second answer for 5 would come first.
    const Bytes next = Record(6);
    sender.Send(next);
    reply = sender.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(WithoutElapsed(*reply), ExpectedReply(next, 1, 500));
}

// The frame and its record travel on different connections, and a frame
// often arrives whole before its record is read. Such a record is answered
// at once as received, with the frame's length, also for a frame that came
// before the feedback connection was accepted; a frame reported twice counts
// once, and a second record of a frame already answered waits for a frame of
// its own (here it gets none, so it times out with the counters unchanged).
TEST(CTcpHandlerTest, RecordReadAfterItsFrameIsAnsweredAsReceived)
{
    auto handler = LoopbackHandler();
    ASSERT_TRUE(handler);
    handler->CTcpResponse(1, false, 400);  // before any connection
    SenderSocket sender;
    ASSERT_TRUE(sender.Connect("127.0.0.1", handler->GetCTcpPort()));

    const struct {
        uint32_t sequence;
        int bytes;
        int reports;  // how often the frame is reported before its record
    } frames[] = {{2, 1000, 1}, {3, 20, 3}, {0xFFFFFFFEu, 5, 1}};
    for (const auto& f : frames)
        for (int i = 0; i < f.reports; ++i)
            handler->CTcpResponse(static_cast<int>(f.sequence), false, f.bytes);

    uint32_t count = 0;
    uint64_t total = 0;
    auto expectReceived = [&](uint32_t sequence, int bytes) {
        const Bytes record = Record(sequence, uint8_t(sequence));
        sender.Send(record);
        auto reply = sender.ReadReply(1500);  // well before any time-out
        ASSERT_TRUE(reply) << sequence;
        ++count;
        total += uint64_t(bytes);
        EXPECT_EQ(WithoutElapsed(*reply), ExpectedReply(record, count, total)) << sequence;
        EXPECT_LT(Be32(*reply, 23), 2000u) << sequence;
    };
    expectReceived(1, 400);
    for (const auto& f : frames)
        expectReceived(f.sequence, f.bytes);

    // A frame whose record is being waited for is answered on arrival, as before.
    const Bytes waiting = Record(9);
    sender.Send(waiting);
    auto reply = AcknowledgeFrame(*handler, sender, 9, 9);
    ASSERT_TRUE(reply);
    EXPECT_EQ(WithoutElapsed(*reply), ExpectedReply(waiting, count + 1, total + 9));
    ++count;
    total += 9;

    const Bytes repeated = Record(3, 0x33);
    sender.Send(repeated);
    reply = sender.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(WithoutElapsed(*reply), ExpectedReply(repeated, count, total)) << "not counted twice";
    EXPECT_GE(Be32(*reply, 23), 2000u);
}

TEST(CTcpHandlerTest, NewConnectionReplacesOldAndStartsFromZero)
{
    auto handler = LoopbackHandler();
    ASSERT_TRUE(handler);
    SenderSocket first;
    ASSERT_TRUE(first.Connect("127.0.0.1", handler->GetCTcpPort()));
    // Record 10 is left waiting, its timer armed on the first connection;
    // the acknowledgement of 9, sent after it, shows it has been stored.
    first.Send(Record(10, 0x01));
    first.Send(Record(9));
    ASSERT_TRUE(AcknowledgeFrame(*handler, first, 9, 1234));

    SenderSocket second;
    ASSERT_TRUE(second.Connect("127.0.0.1", handler->GetCTcpPort()));
    ASSERT_TRUE(first.WaitClosedByPeer()) << "the newest connection wins";

    // The same sequence on the second connection: only its own timer may
    // answer it, 2 s after it arrived, which is after the second accept; the
    // first connection's timer would have answered earlier than that.
    const Bytes again = Record(10, 0x02);
    second.Send(again);
    auto reply = second.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(WithoutElapsed(*reply), ExpectedReply(again, 0, 0));
    EXPECT_GE(Be32(*reply, 23), 2000u);

    const Bytes frame = Record(12);
    second.Send(frame);
    reply = AcknowledgeFrame(*handler, second, 12, 77);
    ASSERT_TRUE(reply);
    EXPECT_EQ(WithoutElapsed(*reply), ExpectedReply(frame, 1, 77)) << "counters restart on a new connection";
}

TEST(CTcpHandlerTest, BadPeersDoNotStopTheListener)
{
    auto handler = LoopbackHandler();
    ASSERT_TRUE(handler);
    {
        // Half a record, then a reset.
        SenderSocket rude;
        ASSERT_TRUE(rude.Connect("127.0.0.1", handler->GetCTcpPort()));
        rude.Send(Bytes(11, 0xEE));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        rude.Abort();
    }
    ASSERT_TRUE(kstest::WaitUntil([] { return kstest::LogContains("CTcp Connection Error: "); }));
    {
        // An orderly close.
        SenderSocket quiet;
        ASSERT_TRUE(quiet.Connect("127.0.0.1", handler->GetCTcpPort()));
        quiet.Close();
    }
    ASSERT_TRUE(kstest::WaitUntil([] { return kstest::LogContains("CTcp Connection closed by peer."); }));

    // A flood of records: the excess past the pending limit is not kept.
    SenderSocket flood;
    ASSERT_TRUE(flood.Connect("127.0.0.1", handler->GetCTcpPort()));
    Bytes records;
    for (uint32_t s = 0; s < CTcpHandler::kMaxPendingRecords + 100; ++s) {
        const Bytes r = Record(s);
        records.insert(records.end(), r.begin(), r.end());
    }
    flood.Send(records);
    ASSERT_TRUE(kstest::WaitUntil([] { return kstest::LogContains("too many pending records"); }));
    handler->CTcpResponse(int(CTcpHandler::kMaxPendingRecords + 50), false, 1);  // dropped: nothing sent
    auto reply = AcknowledgeFrame(*handler, flood, 3, 64);
    ASSERT_TRUE(reply);
    EXPECT_EQ(WithoutElapsed(*reply), ExpectedReply(Record(3), 1, 64));
}

TEST(CTcpHandlerTest, ConstructionFailsWithoutTryingAnotherPort)
{
    // A port held by someone else.
    kstest::PortHolder holder;
    ASSERT_TRUE(holder.held());
    const unsigned short taken = holder.port();

    const struct {
        const char* address;
        unsigned short port;
        const char* peer;
        const char* step;
    } cases[] = {
        {"127.0.0.1", taken, "127.0.0.1", "bind: "},
        {"not-an-address", 0, "127.0.0.1", "address: "},
        {"127.0.0.1", 0, "", "peer address: "},
        {"192.0.2.1", 0, "127.0.0.1", "bind: "},  // not an address of this machine
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(CTcpHandler::Create(c.address, c.port, c.peer, &error)) << c.address;
        EXPECT_EQ(error.rfind(c.step, 0), 0u) << c.address << ": " << error;
    }
}

TEST(CTcpHandlerTest, OnlyTheSendersAddressIsServed)
{
    KS_RUN_IN_NETNS(net, {
        std::string error;
        auto handler = CTcpHandler::Create(net.local, 0, net.peer, &error);
        EXPECT_TRUE(handler) << error;
        if (!handler)
            return 1;
        SenderSocket sender;
        EXPECT_TRUE(sender.Connect(net.local, handler->GetCTcpPort(), net.peer));

        SenderSocket stranger;
        EXPECT_TRUE(stranger.Connect(net.local, handler->GetCTcpPort(), net.local));
        stranger.Send(Record(77));
        EXPECT_TRUE(stranger.WaitClosedByPeer());
        EXPECT_TRUE(kstest::WaitUntil([] { return kstest::LogContains("CTcp refused connection from: "); }));

        // The stranger neither replaced nor reset the sender's connection.
        const Bytes record = Record(78);
        sender.Send(record);
        auto reply = AcknowledgeFrame(*handler, sender, 78, 5);
        EXPECT_TRUE(reply);
        if (reply) {
            EXPECT_EQ(WithoutElapsed(*reply), ExpectedReply(record, 1, 5));
        }
        handler->CTcpResponse(77, false, 5);
        return 0;
    });
}

}  // namespace
