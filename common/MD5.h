// MD5 message digest (RFC 1321) over bytes, texts and file streams, as 16
// bytes or 32 lower-case hexadecimal characters. One object per message, used
// by one thread at a time. Taking the digest keeps the running state, so more
// bytes may follow and a later digest covers the whole message so far.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "commonry_export.h"

class COMMONRY_EXPORT MD5 {
public:
    MD5();
    MD5(const void* input, uint32_t length);
    explicit MD5(const std::string& text);
    explicit MD5(std::ifstream& in);

    void update(const void* input, uint32_t length);
    void update(const std::string& text);  // all of its bytes, zero bytes included
    // The stream's bytes from its position to its end, read in 1024-byte
    // blocks; the stream is closed afterwards. A stream already failed or bad
    // adds nothing and stays open.
    void update(std::ifstream& in);

    const unsigned char* digest();
    std::string toString();
    void reset();

    static const char HEX[16];
    static const unsigned char PADDING[64];

private:
    void update(const unsigned char* input, size_t length);
    void final();
    void transform(const unsigned char block[64]);
    static void encode(const uint32_t* input, unsigned char* output, size_t length);
    static void decode(const unsigned char* input, uint32_t* output, size_t length);
    static std::string bytesToHexString(const unsigned char* input, size_t length);

    uint32_t _state[4];
    uint32_t _count[2];  // bits hashed, low word first
    unsigned char _buffer[64];
    unsigned char _digest[16];
    bool _finished;
};
