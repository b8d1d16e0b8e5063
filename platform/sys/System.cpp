#include "platform/sys/System.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifndef KS_PRODUCT_VERSION
#define KS_PRODUCT_VERSION ""
#endif

namespace ks::platform {
namespace {

bool RandomBytes(unsigned char* out, size_t len)
{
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
    out->Data1 = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    out->Data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
    out->Data3 = static_cast<uint16_t>((((b[6] << 8) | b[7]) & 0x0FFF) | 0x4000);
    std::memcpy(out->Data4, b + 8, 8);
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

}  // namespace ks::platform
