// The log lines that one peer makes the receiver write, paced: at most
// kLinesPerSecond a second are written, the others are counted, the next
// line written says how many were left out, and the closing line (when the
// last holder lets the PeerLog go) says what is still counted. A peer
// decides how many messages it sends; lines of other peers are paced apart,
// so one peer's flood never hides another's traffic.
//
// A PeerLog that names its peer's address is paced by the process's Budget
// too (kslog::LogBudget::kPeerLines): all connections of an address share
// that address's part of it, and all addresses together write at most about
// 50 KB a second of what peers cause (the command server's accept, refusal
// and close lines, the frame lines, the modules' lines for their messages,
// and the upload servers' request lines).
// A line held back there is counted here as well; what a closed connection
// could not tell any more is told by its address's next line.
//
// Each command connection has one, for its frame lines and every line
// written while the receiver handles one of its messages: the command server
// makes it the network thread's (Scope) while it takes the connection's
// record, the dispatcher while a call-back runs with one of its messages, so
// the lines of the modules, and the sent lines of the replies they build,
// are paced with the connection's. Lines written outside such a scope (the
// GUI, timers, the modules' own threads) are not paced, unless the module
// kept the PeerLog (Current) for the work a peer's messages left it, or
// keeps one of its own for lines that any peer's messages cause there.
//
//   KSLOG_PEER(2) << "screen group request " << num << " from " << ip << ", ignored";
//
// Threads: Admit, Charge and their Current forms on any thread (the pace and
// the budget have their own locks);
// a Scope belongs to the thread that made it.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "cmdhub_export.h"
#include "platform/log/LogBudget.h"
#include "platform/log/LogPace.h"

class CMDHUB_EXPORT PeerLog : public std::enable_shared_from_this<PeerLog> {
public:
    // A sender in a normal session writes a few dozen lines in its first
    // second (connect request and answer, a projection's start) and a few a
    // second after; a flood writes this many and a count.
    static constexpr unsigned kLinesPerSecond = 40;
    // The tail's words for a command connection's lines.
    static constexpr const char* kConnectionLines = "more lines of this connection";

    // `name` names the lines' source in the closing line ("the connection
    // from 10.0.0.7:51234"); `leftOutWhat` names them in the tail of a line
    // written after some were left out (kConnectionLines). With an
    // `address`, the lines are paced by that address's part of Budget too.
    PeerLog(std::string name, std::string leftOutWhat, const std::string& address = std::string());
    // The closing line, when some are still counted.
    ~PeerLog();
    PeerLog(const PeerLog&) = delete;
    PeerLog& operator=(const PeerLog&) = delete;

    // As LogPace::Admit; *leftOutWhat gets this log's words for the tail.
    bool Admit(unsigned long long* leftOut, const char** leftOutWhat);
    // What an admitted line cost (kslog::LogBudget::LineCost).
    void Charge(std::size_t bytes);

    // The same for the thread's PeerLog; true, with nothing left out,
    // outside a scope.
    static bool AdmitCurrent(unsigned long long* leftOut, const char** leftOutWhat);
    static void ChargeCurrent(std::size_t bytes);
    // The thread's PeerLog; empty outside a scope.
    static std::shared_ptr<PeerLog> Current();

    // The budget of all peers' lines in this process.
    static kslog::LogBudget& Budget();

    // Makes `log` the thread's until the scope ends (the one before it is
    // restored); a null log paces nothing.
    class CMDHUB_EXPORT Scope {
    public:
        explicit Scope(std::shared_ptr<PeerLog> log);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<PeerLog> m_log;  // kept alive while it is the thread's
        PeerLog* m_previous;
    };

private:
    const std::string m_name;
    const std::string m_leftOutWhat;
    kslog::LogPace m_pace;
    const std::shared_ptr<kslog::LogBudget::Source> m_source;  // null without an address
    // Lines the pace let through and the budget held back, not told yet.
    std::atomic<unsigned long long> m_heldBack{0};
};

// A log line as KSLOG writes it, paced with the thread's PeerLog; nothing
// after it is evaluated when it is left out.
#define KSLOG_PEER(severity)                                                                                     \
    for (::kslog::PacedLine ks_peer_line_(&::PeerLog::AdmitCurrent, &::PeerLog::ChargeCurrent, __FILE__, __LINE__, \
                                          __PRETTY_FUNCTION__, (severity));                                      \
         ks_peer_line_.Pending(); ks_peer_line_.Done())                                                          \
    ks_peer_line_.stream()
