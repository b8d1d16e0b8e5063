#include "congestion_feedback/CTcpHandler.h"

#include <chrono>
#include <cstring>
#include <exception>

#include "platform/log/Logger.h"
#include "platform/log/WorkerFaultLog.h"

namespace {

uint32_t ReadBigEndian32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void WriteBigEndian(uint8_t* p, uint64_t value, int size)
{
    for (int i = size - 1; i >= 0; --i) {
        p[i] = uint8_t(value & 0xff);
        value >>= 8;
    }
}

int64_t SteadyNowNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A v4-mapped IPv6 peer (on a dual-stack listener) is the same sender as its
// IPv4 address.
boost::asio::ip::address Normalised(const boost::asio::ip::address& a)
{
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
    return a;
}

}  // namespace

std::shared_ptr<CTcpHandler> CTcpHandler::Create(const std::string& address, unsigned short port,
                                                 const std::string& allowedPeer, std::string* error)
{
    try {
        std::shared_ptr<CTcpHandler> handler(new CTcpHandler());
        if (!handler->Open(address, port, allowedPeer, error))
            return nullptr;
        return handler;
    } catch (const std::exception& e) {
        // Thread creation or allocation; nothing may leave the library.
        KSLOG(3) << "CTcpHandler init failed: " << e.what();
        if (error)
            *error = std::string("start: ") + e.what();
        return nullptr;
    }
}

CTcpHandler::CTcpHandler()
    : WorkerThread(kslog::LogWorkerFault),
      m_buffer{},
      m_work(boost::asio::make_work_guard(m_io)),
      m_peer(m_io),
      m_pending(m_io),
      m_origin(SteadyNowNanos()),
      m_acceptor(m_io)
{
}

bool CTcpHandler::Open(const std::string& address, unsigned short port, const std::string& allowedPeer,
                       std::string* error)
{
    boost::system::error_code ec;
    auto fail = [&](const char* step) {
        KSLOG(3) << "CTcpHandler init failed, " << step << ": " << ec.message() << ", address=" << address
                 << ", port=" << port;
        if (error)
            *error = std::string(step) + ": " + ec.message();
        return false;
    };

    const boost::asio::ip::address local = boost::asio::ip::make_address(address, ec);
    if (ec)
        return fail("address");
    m_allowedPeer = Normalised(boost::asio::ip::make_address(allowedPeer, ec));
    if (ec)
        return fail("peer address");

    m_acceptor.open(local.is_v4() ? boost::asio::ip::tcp::v4() : boost::asio::ip::tcp::v6(), ec);
    if (ec)
        return fail("open");
    // Exclusive use of the port: Linux refuses a second listener anyway, and
    // SO_REUSEADDR lets a restarted receiver bind again past TIME_WAIT.
    m_acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (ec)
        return fail("set_option");
    m_acceptor.bind(boost::asio::ip::tcp::endpoint(local, port), ec);
    if (ec)
        return fail("bind");
    m_acceptor.listen(1, ec);
    if (ec)
        return fail("listen");
    m_port = m_acceptor.local_endpoint(ec).port();
    if (ec)
        return fail("bind");

    KSLOG(1) << "CTcpHandler init success,the ctcp port is" << m_port;
    StartAccept();
    if (!Start()) {
        if (error)
            *error = "start: no io thread";
        return false;
    }
    return true;
}

void CTcpHandler::WorkingThread()
{
    // Handlers catch nothing themselves; whatever escapes ends the io thread
    // with a log line rather than the process.
    try {
        m_io.run();
    } catch (const std::exception& e) {
        KSLOG(3) << "CtcpIoThread ended: " << e.what();
    } catch (...) {
        KSLOG(3) << "CtcpIoThread ended by an unknown exception";
    }
}

CTcpHandler::~CTcpHandler()
{
    StopAndWake([this] { m_io.stop(); });
    KSLOG(1) << "Ctcp handler closed";
    boost::system::error_code ec;
    m_acceptor.close(ec);
    m_pending.close(ec);
    m_peer.close(ec);
    // The io service goes last (members are destroyed in reverse order); the
    // handlers it still holds, with their timers, are dropped uncalled.
}

void CTcpHandler::StartAccept()
{
    m_acceptor.async_accept(m_pending, [this](const boost::system::error_code& error) { HandleAccept(error); });
}

void CTcpHandler::HandleAccept(const boost::system::error_code& error)
{
    if (error) {
        KSLOG(3) << "CTcp Server built failed:" << error.message();
        boost::system::error_code ec;
        m_acceptor.close(ec);
        return;
    }
    boost::system::error_code ec;
    const boost::asio::ip::tcp::endpoint remote = m_pending.remote_endpoint(ec);
    if (ec) {
        // Gone again before we looked at it.
        m_pending.close(ec);
        StartAccept();
        return;
    }
    const std::string peerText = remote.address().to_string();
    if (Normalised(remote.address()) != m_allowedPeer) {
        // Only the sender that owns this stream may pace it; a stranger must
        // not take over (or reset) the sender's feedback connection.
        KSLOG(2) << "CTcp refused connection from: " << peerText << ", expected " << m_allowedPeer.to_string();
        m_pending.close(ec);
        StartAccept();
        return;
    }
    KSLOG(1) << "CTcp Accepted new connection from: " << peerText;
    m_peer.close(ec);
    m_peer = std::move(m_pending);
    // A moved-from socket has no executor left; the next accept needs a fresh one.
    m_pending = boost::asio::ip::tcp::socket(m_io);
    m_peerText = peerText;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_generation;
        generation = m_generation;
        Reset();
    }
    m_recordOverflowLogged = false;
    m_replyOverflowLogged = false;
    // Replies still queued for the closed connection are skipped by StartNextSend.
    StartAccept();
    StartRecv(generation);
}

void CTcpHandler::Reset()
{
    m_records.clear();
    m_origin = SteadyNowNanos();
    m_totalBytes = 0;
    m_ackCount = 0;
    m_fill = 0;
}

void CTcpHandler::StartRecv(uint64_t generation)
{
    m_peer.async_read_some(boost::asio::buffer(m_buffer + m_fill, sizeof(m_buffer) - m_fill),
                           [this, generation](const boost::system::error_code& error, std::size_t bytes) {
                               HandleRecv(error, static_cast<unsigned int>(bytes), generation);
                           });
}

void CTcpHandler::HandleRecv(const boost::system::error_code& error, unsigned int bytes, uint64_t generation)
{
    // m_generation changes only on this thread, so reading it here needs no lock.
    if (generation != m_generation)
        return;  // a read of the connection that a newer one replaced
    if (error == boost::asio::error::eof) {
        KSLOG(2) << "CTcp Connection closed by peer.";
        return;
    }
    if (error) {
        KSLOG(3) << "CTcp Connection Error: " << error.message() << "ip addr=" << m_peerText;
        return;
    }
    ParseCtcpData(m_buffer, bytes);
    StartRecv(generation);
}

void CTcpHandler::ParseCtcpData(unsigned char* data, unsigned int length)
{
    const unsigned int available = m_fill + length;
    unsigned int offset = 0;
    while (available - offset >= sizeof(RequesterHeader)) {
        RequesterHeader record;
        std::memcpy(&record, data + offset, sizeof(record));
        offset += sizeof(RequesterHeader);
        const uint32_t key = ReadBigEndian32(record.sequence);
        if (m_armedTimers >= kMaxPendingRecords) {
            if (!m_recordOverflowLogged)
                KSLOG(2) << "CTcp too many pending records (" << m_armedTimers << "), dropping record " << key
                         << " and further ones, ip addr=" << m_peerText;
            m_recordOverflowLogged = true;
            continue;
        }
        bool arrived = false;
        int64_t origin = 0;
        uint32_t count = 0;
        uint64_t total = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            CompletedFrame* frame = FindCompleted(key, SteadyNowNanos());
            if (frame && !frame->answered) {
                // Its frame is here already: answered now as received.
                frame->answered = true;
                m_totalBytes += static_cast<uint64_t>(static_cast<int64_t>(frame->bytes));
                ++m_ackCount;
                origin = m_origin;
                count = m_ackCount;
                total = m_totalBytes;
                arrived = true;
            } else {
                m_records[key] = record;
            }
        }
        if (arrived) {
            Reply(record, origin, count, total, m_generation);
            continue;
        }
        auto timer = std::make_shared<boost::asio::deadline_timer>(
            m_io, boost::posix_time::microseconds(kRecordTimeoutMicros));
        ++m_armedTimers;
        const uint64_t generation = m_generation;
        // The wait owns its timer; whatever the outcome, the record is
        // answered if it is still waiting.
        timer->async_wait([this, key, generation, timer](const boost::system::error_code&) {
            --m_armedTimers;
            CtcpRecordTimeout(key, generation);
        });
    }
    const unsigned int rest = available - offset;
    if (rest > 0 && offset > 0)
        std::memmove(data, data + offset, rest);
    m_fill = rest;
}

void CTcpHandler::CtcpRecordTimeout(uint32_t key, uint64_t generation)
{
    // A timer armed on an earlier connection must not answer (and so consume)
    // a record of the current one stored under the same sequence.
    if (generation != m_generation)
        return;
    CTcpResponse(static_cast<int>(key), true, 0);
}

CTcpHandler::CompletedFrame* CTcpHandler::FindCompleted(uint32_t sequence, int64_t now)
{
    const int64_t oldest = now - int64_t(kRecordTimeoutMicros) * 1000;
    for (CompletedFrame& frame : m_completed)
        if (frame.used && frame.sequence == sequence && frame.at >= oldest)
            return &frame;
    return nullptr;
}

void CTcpHandler::RememberCompleted(uint32_t sequence, int bytes, bool answered, int64_t now)
{
    if (CompletedFrame* frame = FindCompleted(sequence, now)) {
        // The same frame reported again: its first report counts.
        frame->answered = frame->answered || answered;
        return;
    }
    m_completed[m_completedNext] = CompletedFrame{sequence, bytes, now, answered, true};
    m_completedNext = (m_completedNext + 1) % kCompletedHistory;
}

void CTcpHandler::CTcpResponse(int sequence, bool timedOut, int bytes)
{
    const uint32_t key = static_cast<uint32_t>(sequence);
    RequesterHeader record;
    int64_t origin = 0;
    uint32_t count = 0;
    uint64_t total = 0;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_records.find(key);
        if (it == m_records.end()) {
            if (!timedOut)
                RememberCompleted(key, bytes, false, SteadyNowNanos());
            return;
        }
        record = it->second;
        m_records.erase(it);
        m_totalBytes += static_cast<uint64_t>(static_cast<int64_t>(bytes));
        if (!timedOut) {
            ++m_ackCount;
            // A repeated record of this frame must not be answered twice.
            RememberCompleted(key, bytes, true, SteadyNowNanos());
        }
        origin = m_origin;
        count = m_ackCount;
        total = m_totalBytes;
        generation = m_generation;
    }
    Reply(record, origin, count, total, generation);
}

void CTcpHandler::Reply(const RequesterHeader& record, int64_t origin, uint32_t count, uint64_t total,
                        uint64_t generation)
{
    try {
        auto reply = std::make_unique<ReplierHeader>();
        std::memcpy(reply.get(), &record, sizeof(record));
        reply->header = 0x41;
        reply->kind = 0x02;
        reply->length = sizeof(ReplierHeader);
        const uint64_t elapsedMs = static_cast<uint64_t>(SteadyNowNanos() - origin) / 1000000u;
        WriteBigEndian(reply->elapsedMs, elapsedMs & 0xffffffffu, 4);
        WriteBigEndian(reply->ackCount, count, 4);
        WriteBigEndian(reply->totalBytes, total, 8);
        boost::asio::post(m_io, [this, pending = PendingReply{std::move(reply), generation}]() mutable {
            QueueReply(std::move(pending));
        });
    } catch (const std::exception& e) {
        KSLOG(3) << "Send failed: " << e.what();
    }
}

void CTcpHandler::QueueReply(PendingReply reply)
{
    if (reply.generation != m_generation)
        return;  // made for a connection that has been replaced since
    if (m_sendQueue.size() >= kMaxQueuedReplies) {
        if (!m_replyOverflowLogged)
            KSLOG(2) << "Send failed: the peer reads no acknowledgements, dropping them, ip addr=" << m_peerText;
        m_replyOverflowLogged = true;
        return;
    }
    m_sendQueue.push_back(std::move(reply));
    StartNextSend();
}

void CTcpHandler::StartNextSend()
{
    while (!m_sending && !m_sendQueue.empty()) {
        if (m_sendQueue.front().generation != m_generation) {
            m_sendQueue.pop_front();
            continue;
        }
        ReplierHeader* reply = m_sendQueue.front().reply.get();
        m_sending = true;
        boost::asio::async_write(m_peer, boost::asio::buffer(reply, sizeof(ReplierHeader)),
                                 [this, reply](const boost::system::error_code& error, std::size_t bytes) {
                                     HandleSend(error, static_cast<unsigned int>(bytes), reply);
                                 });
    }
}

void CTcpHandler::HandleSend(const boost::system::error_code& error, unsigned int bytes, ReplierHeader* reply)
{
    (void)bytes;
    if (error)
        KSLOG(3) << "Send failed: " << error.message();
    // The reply in flight is always the front of the queue; freeing it here.
    if (!m_sendQueue.empty() && m_sendQueue.front().reply.get() == reply)
        m_sendQueue.pop_front();
    m_sending = false;
    StartNextSend();
}
