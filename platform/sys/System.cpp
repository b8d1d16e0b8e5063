/*
 * Answers separate questions about the machine, the process and its user, mostly with one system
 * call each. The functions keep no state and do not build on one another, apart from CreateGuid,
 * which draws on RandomBytes. Where a call can fail, the result is false or an empty string, and
 * output parameters count only after true.
 */
#include "platform/sys/System.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifndef KS_PRODUCT_VERSION
#define KS_PRODUCT_VERSION ""
#endif

namespace ks::platform {
namespace {

bool RandomBytes(unsigned char* out, size_t len)
{
    // Counts across both sources: getrandom may deliver less than asked or fail, and /dev/urandom
    // then fills only what is still open.
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::getrandom(out + done, len - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (done == len)
        return true;
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    while (done < len) {
        ssize_t n = ::read(fd, out + done, len - done);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return done == len;
}

}  // namespace

bool CreateGuid(Guid* out)
{
    unsigned char b[16];
    if (!out || !RandomBytes(b, sizeof b))
        return false;
    // The bytes are joined most significant first: 01 02 03 04 gives 0x01020304.
    out->Data1 = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    out->Data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
    // The top four bits become the version, 4: 0xABCD turns into 0x4BCD.
    out->Data3 = static_cast<uint16_t>((((b[6] << 8) | b[7]) & 0x0FFF) | 0x4000);
    std::memcpy(out->Data4, b + 8, 8);
    // The top two bits become binary 10, the variant: 0xFF turns into 0xBF.
    out->Data4[0] = static_cast<uint8_t>((out->Data4[0] & 0x3F) | 0x80);
    return true;
}

bool ProductVersionParts(uint16_t parts[4])
{
    const char* p = KS_PRODUCT_VERSION;
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        errno = 0;
        unsigned long v = std::strtoul(p, &end, 10);
        // end == p means that no number stood here. Parts already stored stay in the array when a
        // later one fails.
        if (end == p || errno != 0 || v > 65535)
            return false;
        parts[i] = static_cast<uint16_t>(v);
        p = end;
        if (i < 3) {
            if (*p != '.')
                return false;
            ++p;
        }
    }
    return *p == '\0';
}

bool ReadKernelFacts(KernelFacts* facts)
{
    utsname u{};
    if (::uname(&u) != 0)
        return false;
    facts->name = u.sysname;
    facts->release = u.release;
    facts->machine = u.machine;
    return true;
}

bool ReadMemoryFacts(MemoryFacts* facts)
{
    struct sysinfo info {};
    if (::sysinfo(&info) != 0)
        return false;
    // sysinfo counts in units of mem_unit bytes; the counts are widened to 64 bits before
    // multiplying so that the product fits where long is 32 bits.
    const uint64_t unit = info.mem_unit;
    facts->totalBytes = uint64_t{info.totalram} * unit;
    facts->freeBytes = uint64_t{info.freeram} * unit;
    facts->swapBytes = uint64_t{info.totalswap} * unit;
    facts->freeSwapBytes = uint64_t{info.freeswap} * unit;
    return true;
}

std::string HostName()
{
    // gethostname need not terminate a truncated name, so the last byte is kept out of its reach
    // and stays zero.
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0)
        return {};
    return name;
}

int CurrentThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

std::string UserDisplayName()
{
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result)
        return {};
    std::string gecos = result->pw_gecos ? result->pw_gecos : "";
    // "Front Desk,Room 5" gives "Front Desk"; without a comma find returns npos and the whole
    // field is kept.
    gecos = gecos.substr(0, gecos.find(','));
    const char* blanks = " \t\r\n";
    const size_t start = gecos.find_first_not_of(blanks);
    if (start != std::string::npos)
        return gecos.substr(start, gecos.find_last_not_of(blanks) - start + 1);
    return result->pw_name ? result->pw_name : "";
}

std::string CpuBrand()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Leaf 0x80000000 reports the highest extended leaf; the brand text needs 0x80000002 to
    // 0x80000004.
    if (!__get_cpuid(0x80000000u, &a, &b, &c, &d) || a < 0x80000004u)
        return {};
    // Three leaves of 16 bytes make 48, plus a terminating zero for text that fills them all.
    char brand[49] = {};
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
        unsigned regs[4] = {};
        __get_cpuid(0x80000002u + leaf, &regs[0], &regs[1], &regs[2], &regs[3]);
        std::memcpy(brand + leaf * 16, regs, 16);
    }
    std::string text(brand);
    const char* blanks = " \t\r\n";
    const size_t start = text.find_first_not_of(blanks);
    if (start == std::string::npos)
        return {};
    return text.substr(start, text.find_last_not_of(blanks) - start + 1);
#else
    return {};
#endif
}

}  // namespace ks::platform
