/*
 * Catches fatal signals, lets a filter report the first one and then ends the process by the same
 * signal. Installation prepares what the handler later reads: folder, time offset, filter and
 * alternate stack. The first thread to crash runs the filter while others wait for it.
 * WriteCrashReport, meant to be called from that filter, builds the file name and text in stack
 * buffers with the append helpers, which cut text that does not fit.
 */
#include "platform/crash/CrashReport.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace ks::platform {
namespace {

// g_previous is indexed in the order of this list; installing and removing both rely on that.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kFolderMax = 200;
constexpr int kMaxFrames = 64;
// A crash walks the stack of a thread that may have overflowed its own: the
// handler runs on this one (SIGSTKSZ is not a constant any more in glibc).
constexpr size_t kAltStackBytes = 64 * 1024;

// Filled at installation, read by the handler only.
char g_folder[kFolderMax + 1];
long g_utcOffsetSeconds = 0;
std::atomic<bool> g_reported{false};
std::atomic<long> g_writer{0};       // thread writing the report
std::atomic<bool> g_written{false};  // the report is complete
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];
bool g_installed = false;
CrashFilter g_filter = nullptr;
alignas(16) char g_altStack[kAltStackBytes];

// Appends decimal `value`, at least `width` digits, to buf at *pos.
void AppendNumber(char* buf, size_t cap, size_t* pos, unsigned long value, int width)
{
    char digits[24];
    int n = 0;
    // Digits come out lowest first and are copied backwards below. The loop runs at least once, so
    // 0 gives "0"; 7 with width 2 is stored as '7', '0' and printed as "07".
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value && n < 24);
    while (n < width && n < 24)
        digits[n++] = '0';
    // Keeps one byte free for the closing NUL.
    while (n > 0 && *pos + 1 < cap)
        buf[(*pos)++] = digits[--n];
    buf[*pos] = '\0';
}

void AppendText(char* buf, size_t cap, size_t* pos, const char* text)
{
    while (*text && *pos + 1 < cap)
        buf[(*pos)++] = *text++;
    buf[*pos] = '\0';
}

void AppendHex(char* buf, size_t cap, size_t* pos, uintptr_t value)
{
    AppendText(buf, cap, pos, "0x");
    // Two digits per byte hold the largest value, so the loop needs no bound.
    char digits[2 * sizeof value];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    } while (value);
    while (n > 0 && *pos + 1 < cap)
        buf[(*pos)++] = digits[--n];
    buf[*pos] = '\0';
}

// Civil date from days since 1970-01-01 (Howard Hinnant's algorithm): no
// locale, no allocation, safe in a signal handler.
void CivilFromDays(long days, long* y, unsigned* m, unsigned* d)
{
    // Moves the start to 1 March of year 0, which puts the leap day at the end of a counted year.
    // Day 0 becomes 719468: era 4, day 135080 of the era, year 369 of the era, day 306 of that
    // year, month 10 counted from March. That is 1 January, and 369 + 1600 + 1 = 1970.
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<long>(yoe) + era * 400 + (*m <= 2);
}

void BuildName(char* buf, size_t cap, int counter)
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const long local = static_cast<long>(now.tv_sec) + g_utcOffsetSeconds;
    long days = local / 86400;
    long secs = local % 86400;
    // Division rounds toward zero, so a time before 1970 leaves negative seconds and a day is
    // borrowed: -1 becomes day -1, second 86399.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    long year;
    unsigned month, day;
    CivilFromDays(days, &year, &month, &day);
    size_t pos = 0;
    buf[0] = '\0';
    AppendText(buf, cap, &pos, g_folder);
    AppendText(buf, cap, &pos, "/");
    AppendNumber(buf, cap, &pos, static_cast<unsigned long>(year), 4);
    const unsigned long parts[] = {month, day, static_cast<unsigned long>(secs / 3600),
                                   static_cast<unsigned long>(secs / 60 % 60), static_cast<unsigned long>(secs % 60)};
    for (unsigned long part : parts) {
        AppendText(buf, cap, &pos, "_");
        AppendNumber(buf, cap, &pos, part, 2);
    }
    AppendText(buf, cap, &pos, "_");
    AppendNumber(buf, cap, &pos, static_cast<unsigned long>(counter), 1);
    AppendText(buf, cap, &pos, ".dmp");
}

void WriteAll(int fd, const char* text, size_t len)
{
    while (len > 0) {
        // A short write continues with the rest; an interrupted one is repeated. Any other failure
        // drops the remaining text, as there is nobody to tell.
        const ssize_t n = ::write(fd, text, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        len -= static_cast<size_t>(n);
    }
}

void WriteText(int fd, const char* text)
{
    WriteAll(fd, text, std::strlen(text));
}

void OnFatalSignal(int sig, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    const long self = static_cast<long>(::syscall(SYS_gettid));
    // The exchange lets just one thread see false, and that thread becomes the writer.
    if (g_reported.exchange(true)) {
        // Another thread is writing the one report: let it finish before the
        // signal ends the process. A crash inside the writer itself ends it now.
        struct timespec pause {0, 10 * 1000 * 1000};
        // Right after the exchange g_writer may still be 0, which is no thread's id, so a thread
        // arriving then waits too.
        while (g_writer.load() != self && !g_written.load())
            nanosleep(&pause, nullptr);
    } else {
        g_writer = self;
        CrashEvent event;
        event.signal = sig;
        event.address = info ? info->si_addr : nullptr;
        if (g_filter)
            g_filter(event);
        // Set even without a filter; otherwise waiting threads would never leave their loop.
        g_written = true;
    }
    // End the process the way the signal would have.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    errno = savedErrno;
    // The signal is blocked while its own handler runs, so it stays pending and ends the process
    // when the handler returns.
    raise(sig);
}

}  // namespace

void WriteCrashReport(const CrashEvent& event)
{
    // The 64 bytes beyond the folder hold the slash, date, time, counter and ending, 28 characters
    // with a three-digit counter.
    char name[kFolderMax + 64];
    int fd = -1;
    for (int counter = 0; counter < 1000 && fd < 0; ++counter) {
        BuildName(name, sizeof name, counter);
        // O_EXCL fails with EEXIST when the name is taken, so an older report is kept and the next
        // counter tried. Any other error would recur, so it ends the search.
        fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return;
    char line[160];
    size_t pos = 0;
    AppendText(line, sizeof line, &pos, "Crash report\nsignal ");
    AppendNumber(line, sizeof line, &pos, static_cast<unsigned long>(event.signal), 1);
    AppendText(line, sizeof line, &pos, " (");
    AppendText(line, sizeof line, &pos, sigabbrev_np(event.signal) ? sigabbrev_np(event.signal) : "?");
    AppendText(line, sizeof line, &pos, ")\naddress ");
    AppendHex(line, sizeof line, &pos, reinterpret_cast<uintptr_t>(event.address));
    AppendText(line, sizeof line, &pos, "\npid ");
    AppendNumber(line, sizeof line, &pos, static_cast<unsigned long>(::getpid()), 1);
    AppendText(line, sizeof line, &pos, "\nbacktrace:\n");
    WriteText(fd, line);
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    // Writes straight to the descriptor, unlike backtrace_symbols, which allocates its result.
    backtrace_symbols_fd(frames, count, fd);
    ::close(fd);
    WriteText(STDERR_FILENO, "Crash! The report is in ");
    WriteText(STDERR_FILENO, name);
    WriteText(STDERR_FILENO, "\n");
}

bool InstallCrashReporter(const std::string& folder, CrashFilter filter)
{
    // A folder that is too long is refused, not shortened.
    if (folder.empty() || folder.size() > kFolderMax)
        return false;
    std::memcpy(g_folder, folder.data(), folder.size());
    g_folder[folder.size()] = '\0';
    g_filter = filter;

    // The offset stays as it is now: a later change to or from daylight saving time does not alter
    // the report names.
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    g_utcOffsetSeconds = local.tm_gmtoff;

    // The first backtrace loads the unwinder, which allocates: do it here,
    // not in the handler.
    void* warm[2];
    backtrace(warm, 2);

    stack_t alt {};
    alt.ss_sp = g_altStack;
    alt.ss_size = sizeof g_altStack;
    if (sigaltstack(&alt, nullptr) != 0)
        return false;

    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    bool ok = true;
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
        ok &= sigaction(kSignals[i], &action, &g_previous[i]) == 0;
    // Set even if a signal could not be hooked, so that RemoveCrashReporter can still undo the
    // others.
    g_installed = true;
    return ok;
}

void RemoveCrashReporter()
{
    if (!g_installed)
        return;
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
        sigaction(kSignals[i], &g_previous[i], nullptr);
    g_installed = false;
}

}  // namespace ks::platform
