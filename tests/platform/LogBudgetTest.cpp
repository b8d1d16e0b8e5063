// The budget of the lines peers cause, driven on a clock of its own (the
// time points given to SourceOf and Admit): many addresses flood, newcomers
// come, addresses churn, and what each writes is what a line admitted and
// charged adds up to.
#include "platform/log/LogBudget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace {

using kslog::LogBudget;
using Clock = LogBudget::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::size_t kLineBytes = 300;

// A line of `bytes` for `source` at `now`, when the budget admits it.
bool Line(LogBudget& budget, LogBudget::Source& source, Clock::time_point now, std::size_t bytes = kLineBytes)
{
    if (!budget.Admit(source, now, nullptr))
        return false;
    budget.Charge(source, bytes);
    return true;
}

// What all sources together may write in `elapsed`: the pool and a second of
// the shares at once, and both rates.
double InAll(const LogBudget::Limits& l, Clock::duration elapsed)
{
    const double s = std::chrono::duration<double>(elapsed).count();
    return l.sharedBurst + l.bytesPerSecond + (l.bytesPerSecond + l.burstBytesPerSecond) * s;
}

std::string Address(int n)
{
    return "10." + std::to_string(n / 65536 % 256) + "." + std::to_string(n / 256 % 256) + "." +
           std::to_string(n % 256);
}

// Addresses that hold their sources (connections open) and write far beyond
// their part from the start on: every 10 ms each admits one line, or two
// before it writes and charges them (two threads of its connection at
// once). From 10 s on, when their first lines are long behind them, a
// sender comes every 250 ms from an address of its own and writes its
// connect's lines at once. Every sender's lines are written, however many
// flood, and all of it stays within the bound in all.
TEST(LogBudgetTest, ASendersFirstLinesAreWrittenHoweverManyAddressesFlood)
{
    constexpr int kConnectLines = 6;
    const struct {
        int flooding;
        int together;  // lines admitted before they are charged
    } cases[] = {{1, 1}, {10, 1}, {100, 1}, {240, 1}, {255, 1}, {10, 2}, {240, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.flooding) + " addresses flooding, " + std::to_string(c.together) +
                     " lines at once");
        const LogBudget::Limits& limits = LogBudget::kPeerLines;
        LogBudget budget(limits);
        const Clock::time_point start = Clock::now();
        std::vector<std::shared_ptr<LogBudget::Source>> flood;
        for (int i = 0; i < c.flooding; ++i)
            flood.push_back(budget.SourceOf(Address(i), start));

        double written = 0;
        int senders = 0;
        int sendersWhole = 0;
        const Clock::duration step = milliseconds(10);
        const Clock::duration until = seconds(20);
        for (Clock::duration t{}; t < until; t += step) {
            const Clock::time_point now = start + t;
            for (const auto& source : flood) {
                int admitted = 0;
                for (int l = 0; l < c.together; ++l)
                    admitted += budget.Admit(*source, now, nullptr) ? 1 : 0;
                for (int l = 0; l < admitted; ++l)
                    budget.Charge(*source, kLineBytes);
                written += admitted * kLineBytes;
            }
            if (t >= seconds(10) && t % milliseconds(250) == Clock::duration{}) {
                const auto sender = budget.SourceOf(Address(100000 + senders), now);
                ++senders;
                int lines = 0;
                for (int l = 0; l < kConnectLines; ++l)
                    lines += Line(budget, *sender, now) ? 1 : 0;
                written += lines * kLineBytes;
                sendersWhole += lines == kConnectLines ? 1 : 0;
            }
        }
        EXPECT_EQ(sendersWhole, senders);
        EXPECT_LE(written, InAll(limits, until));
    }
}

// An attacker that churns addresses: every 10 ms new ones (beyond the
// sources tracked apart, and for longer than a source is remembered), each
// writing until it is held back, then letting its source go, beside a few
// that hold theirs and flood. New addresses gain nothing on the bound in all.
TEST(LogBudgetTest, ChurningAddressesStayWithinTheBoundInAll)
{
    const LogBudget::Limits& limits = LogBudget::kPeerLines;
    const int churns[] = {1, 4};
    for (const int perStep : churns) {
        SCOPED_TRACE(std::to_string(perStep) + " new addresses every 10 ms");
        LogBudget budget(limits);
        const Clock::time_point start = Clock::now();
        std::vector<std::shared_ptr<LogBudget::Source>> held;
        for (int i = 0; i < 4; ++i)
            held.push_back(budget.SourceOf(Address(i), start));
        double written = 0;
        int next = 1000;
        const Clock::duration step = milliseconds(10);
        const Clock::duration until = seconds(90);
        for (Clock::duration t{}; t < until; t += step) {
            const Clock::time_point now = start + t;
            for (const auto& source : held)
                written += Line(budget, *source, now) ? kLineBytes : 0;
            for (int n = 0; n < perStep; ++n) {
                const auto source = budget.SourceOf(Address(next++), now);
                // Within what one address may write at once.
                for (int l = 0; l < 100 && Line(budget, *source, now); ++l)
                    written += kLineBytes;
            }
        }
        EXPECT_LE(written, InAll(limits, until));
        // What the new addresses get is the pool's refill, not nothing.
        EXPECT_GE(written, limits.burstBytesPerSecond * 90 / 2);
    }
}

}  // namespace
