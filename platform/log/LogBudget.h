// The pace, in bytes, of every log line that peers make the receiver write:
// each source (a peer's address) is paced apart, and all of them together
// are held to one rate, whatever the number of connections and addresses.
//
// Every source has a share: all shares together refill at bytesPerSecond,
// each at an equal part of it, and hold at most a second of it. A new
// source's share starts empty, and with hundreds of sources it is a line
// now and then; so a source's first lines come out of its burst: it starts
// with sourceBurst, which it may draw for burstFor after it became known,
// and never again. A source whose share is spent writes from its burst while
// the bursts' common pool has more left than the source has already taken
// of its own. The pool refills at burstBytesPerSecond, and only sources in
// their first lines draw it: an address that floods has spent its burst, or
// let its time pass, and leaves the refill to the addresses that come after
// it, so a sender's connect and first lines are written however many
// addresses flood (newcomers that arrive together share the pool). The one
// source beyond maxSources stands for addresses that come and go: its burst
// has no end and refills, a burst in forgetAfter, from the same pool.
//
// So all sources together write at most bytesPerSecond +
// burstBytesPerSecond, beside the pool and one second of the shares at
// once. Churning addresses gains nothing on that: a new address (or one
// forgotten and come back) starts with an empty share, and its burst is the
// pool's; maxSources and forgetAfter bound only how many sources the table
// holds (a forgotten one that comes back is new again, and a new one beyond
// maxSources pushes out the unheld one unused longest, or, with every one
// held, shares the source beyond them).
//
// A line is admitted while its source may write, formatted only then, and
// charged what it costs on disk afterwards (LineCost) to the balance it was
// admitted from, so a balance may end a line below zero (a few, with lines
// admitted on several threads at once); the source waits until it has paid
// that back.
//
// Lines left out are counted by their owner (a connection's pace); what no
// owner can report any more (a connection that closed while its source was
// out of budget) is left with the source (LeaveOut) and told by the source's
// next admitted line, or in one line when the source is forgotten.
//
// Any thread: one lock guards the sources and the balances.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kslog {

class LogBudget {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        double bytesPerSecond;       // what the shares of all sources refill together
        double burstBytesPerSecond;  // what the bursts' pool refills
        double sharedBurst;          // what the pool holds at most, and starts with
        double sourceBurst;          // a source's burst, which it starts with
        Clock::duration forgetAfter;  // a source unused and unheld this long is forgotten
        std::size_t maxSources;       // beyond them, new sources share one
        Clock::duration burstFor;     // a source draws its burst this long after it became known
    };

    // The lines peers cause: all peers together write at most 44 KiB (45 KB)
    // of the log folder a second, beside 164 KiB at once (the receiver's own
    // lines come on top; nine senders' ordinary sessions write far less).
    // An address may write 24 KiB in its first 5 s (burstFor), enough for a
    // sender's connect and the start of its projection on a slow machine;
    // then its share, 36 KiB a second over the addresses known (144 bytes
    // with 256). A source unused for a minute is forgotten; the command
    // server holds 256 connections at most, so 256 addresses are paced apart
    // and any beyond share one source.
    static constexpr Limits kPeerLines{
        36.0 * 1024, 8.0 * 1024, 128.0 * 1024, 24.0 * 1024, std::chrono::minutes(1), 256, std::chrono::seconds(5)};

    class Source {
    public:
        explicit Source(std::string name);
        const std::string& name() const { return m_name; }
        // The tail's words for the lines this source's owners left with it.
        const char* leftOutWhat() const { return m_leftOutWhat.c_str(); }

    private:
        friend class LogBudget;
        const std::string m_name;
        const std::string m_leftOutWhat;
        // Under the budget's lock.
        double m_share = 0;
        double m_burst = 0;
        Clock::time_point m_burstEnds;  // until then it may draw its burst
        unsigned m_fromBurst = 0;       // lines admitted from the burst, not charged yet
        Clock::time_point m_refilled;
        Clock::time_point m_used;
        unsigned long long m_leftOut = 0;
    };

    explicit LogBudget(const Limits& limits);
    LogBudget(const LogBudget&) = delete;
    LogBudget& operator=(const LogBudget&) = delete;
    // Lines still left with sources are told in one line.
    ~LogBudget();

    // The source named `name` (a peer's address), made when it is new; its
    // holders keep it from being forgotten.
    std::shared_ptr<Source> SourceOf(const std::string& name);
    std::shared_ptr<Source> SourceOf(const std::string& name, Clock::time_point now);

    // Whether a line of `source` may be written now. When it may, *leftOut
    // (when given) gets the lines left with the source since its last
    // admitted line, and that count starts over; the line is then charged.
    bool Admit(Source& source, unsigned long long* leftOut = nullptr);
    bool Admit(Source& source, Clock::time_point now, unsigned long long* leftOut);
    // What an admitted line cost (LineCost).
    void Charge(Source& source, std::size_t bytes);
    // Lines that no line of their own will report: told by the source's next
    // admitted line.
    void LeaveOut(Source& source, unsigned long long lines);

    // What a line costs on disk: its text, glog's head with the file and the
    // function, and one copy in each file of its severity and below (a
    // warning goes into the events file too).
    static std::size_t LineCost(const char* file, std::size_t textBytes, int severity);

private:
    struct Forgotten {
        std::string name;
        unsigned long long leftOut;
    };
    // Under m_mutex.
    void Refill(Source& source, Clock::time_point now);
    void Forget(Clock::time_point now, bool makeRoom, std::vector<Forgotten>* told);
    // Outside m_mutex: one line for each forgotten source that left lines.
    void Tell(const std::vector<Forgotten>& told);

    const Limits m_limits;
    std::mutex m_mutex;
    double m_pool;                 // under m_mutex
    Clock::time_point m_refilled;  // under m_mutex
    std::unordered_map<std::string, std::shared_ptr<Source>> m_sources;  // under m_mutex
    std::shared_ptr<Source> m_overflow;  // the one source beyond maxSources
    // Lines of forgotten sources not told yet: the pool was out when they
    // were forgotten. Under m_mutex.
    unsigned long long m_untold = 0;
};

}  // namespace kslog
