/*
 * Computes MD5 incrementally. Input of every kind ends up in the private byte-level update, which
 * collects 64-byte blocks in _buffer and runs transform on each full one; _count keeps the length
 * in bits and also tells how full the buffer is. digest calls final when needed and then answers
 * from _digest until more input arrives. final pads through the same update path and puts the
 * running state back afterwards. An unrelated message needs reset first, as it would otherwise
 * continue the old one.
 */
#include "common/MD5.h"

#include <cstring>

const char MD5::HEX[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
// The bytes not listed are zero, which gives the single one bit followed by zeros that MD5 padding
// calls for. 64 bytes are enough, because final asks for 1 to 64.
const unsigned char MD5::PADDING[64] = {0x80};

namespace {

// Acts as a choice for each bit: where x has a one the result takes the bit of y, elsewhere that
// of z. G does the same with z choosing between x and y.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }
// n must lie between 1 and 31, since shifting a 32-bit value by 32 is undefined; the steps below
// use 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

template <uint32_t (*Fn)(uint32_t, uint32_t, uint32_t)>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac)
{
    // The additions wrap modulo 2^32, which the algorithm relies on and unsigned arithmetic
    // guarantees.
    a = Rotl(a + Fn(b, c, d) + x + ac, s) + b;
}

}  // namespace

MD5::MD5() { reset(); }

MD5::MD5(const void* input, uint32_t length)
{
    reset();
    update(input, length);
}

MD5::MD5(const std::string& text)
{
    reset();
    update(text);
}

MD5::MD5(std::ifstream& in)
{
    reset();
    update(in);
}

void MD5::reset()
{
    _finished = false;
    _count[0] = _count[1] = 0;
    _state[0] = 0x67452301;
    _state[1] = 0xefcdab89;
    _state[2] = 0x98badcfe;
    _state[3] = 0x10325476;
    std::memset(_buffer, 0, sizeof _buffer);
    std::memset(_digest, 0, sizeof _digest);
}

void MD5::update(const void* input, uint32_t length)
{
    update(static_cast<const unsigned char*>(input), static_cast<size_t>(length));
}

void MD5::update(const std::string& text)
{
    update(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

void MD5::update(std::ifstream& in)
{
    if (!in.good())
        return;
    char block[1024];
    while (!in.eof()) {
        in.read(block, sizeof block);
        // The last read usually falls short and sets the fail bit, yet its bytes count: 2500 bytes
        // arrive as 1024, 1024 and 452.
        const std::streamsize n = in.gcount();
        if (n > 0)
            update(reinterpret_cast<const unsigned char*>(block), static_cast<size_t>(n));
        if (in.bad() || n <= 0)
            break;
    }
    in.close();
}

void MD5::update(const unsigned char* input, size_t length)
{
    if (length == 0 || !input)
        return;
    _finished = false;
    size_t index = (_count[0] >> 3) & 0x3F;
    // Added in 64 bits so that a carry out of the low word reaches the high one.
    const uint64_t bits = (uint64_t(_count[1]) << 32 | _count[0]) + (uint64_t(length) << 3);
    _count[0] = static_cast<uint32_t>(bits);
    _count[1] = static_cast<uint32_t>(bits >> 32);
    const size_t partLen = 64 - index;
    size_t i = 0;
    // With 60 bytes buffered and 100 arriving, 4 complete the buffer, the next 64 are hashed
    // straight from the input, and the last 32 go to the start of the buffer. Input that does not
    // fill the block is only appended at index.
    if (length >= partLen) {
        std::memcpy(&_buffer[index], input, partLen);
        transform(_buffer);
        for (i = partLen; i + 63 < length; i += 64)
            transform(&input[i]);
        index = 0;
    }
    std::memcpy(&_buffer[index], &input[i], length - i);
}

void MD5::final()
{
    // Pad a copy so that the running state stays usable for further updates.
    uint32_t savedState[4];
    uint32_t savedCount[2];
    unsigned char savedBuffer[64];
    std::memcpy(savedState, _state, sizeof _state);
    std::memcpy(savedCount, _count, sizeof _count);
    std::memcpy(savedBuffer, _buffer, sizeof _buffer);

    unsigned char bits[8];
    // The length has to be saved before padding, since update counts the padding bytes too.
    encode(_count, bits, 8);
    const size_t index = (_count[0] >> 3) & 0x3F;
    // Pads to byte 56 of a block, leaving 8 for the length. 3 buffered bytes get 53 more; 60 get
    // 60 and run into a second block, as 60 + 60 + 8 = 128.
    const size_t padLen = index < 56 ? 56 - index : 120 - index;
    update(PADDING, padLen);
    update(bits, 8);
    encode(_state, _digest, 16);

    std::memcpy(_state, savedState, sizeof _state);
    std::memcpy(_count, savedCount, sizeof _count);
    std::memcpy(_buffer, savedBuffer, sizeof _buffer);
    // Set last, because the two update calls above clear it.
    _finished = true;
}

const unsigned char* MD5::digest()
{
    // The returned pointer leads into this object: a digest taken after more input overwrites the
    // bytes, and reset zeroes them.
    if (!_finished)
        final();
    return _digest;
}

std::string MD5::toString() { return bytesToHexString(digest(), 16); }

void MD5::transform(const unsigned char block[64])
{
    uint32_t a = _state[0], b = _state[1], c = _state[2], d = _state[3], x[16];
    decode(block, x, 64);

    // Each step changes one word, and the argument order rotates instead of the values being
    // moved. The later rounds walk through the block's words in strides of 5, 3 and 7 modulo 16,
    // starting at 1, 5 and 0.
    Step<F>(a, b, c, d, x[0], 7, 0xd76aa478);
    Step<F>(d, a, b, c, x[1], 12, 0xe8c7b756);
    Step<F>(c, d, a, b, x[2], 17, 0x242070db);
    Step<F>(b, c, d, a, x[3], 22, 0xc1bdceee);
    Step<F>(a, b, c, d, x[4], 7, 0xf57c0faf);
    Step<F>(d, a, b, c, x[5], 12, 0x4787c62a);
    Step<F>(c, d, a, b, x[6], 17, 0xa8304613);
    Step<F>(b, c, d, a, x[7], 22, 0xfd469501);
    Step<F>(a, b, c, d, x[8], 7, 0x698098d8);
    Step<F>(d, a, b, c, x[9], 12, 0x8b44f7af);
    Step<F>(c, d, a, b, x[10], 17, 0xffff5bb1);
    Step<F>(b, c, d, a, x[11], 22, 0x895cd7be);
    Step<F>(a, b, c, d, x[12], 7, 0x6b901122);
    Step<F>(d, a, b, c, x[13], 12, 0xfd987193);
    Step<F>(c, d, a, b, x[14], 17, 0xa679438e);
    Step<F>(b, c, d, a, x[15], 22, 0x49b40821);

    Step<G>(a, b, c, d, x[1], 5, 0xf61e2562);
    Step<G>(d, a, b, c, x[6], 9, 0xc040b340);
    Step<G>(c, d, a, b, x[11], 14, 0x265e5a51);
    Step<G>(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    Step<G>(a, b, c, d, x[5], 5, 0xd62f105d);
    Step<G>(d, a, b, c, x[10], 9, 0x02441453);
    Step<G>(c, d, a, b, x[15], 14, 0xd8a1e681);
    Step<G>(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    Step<G>(a, b, c, d, x[9], 5, 0x21e1cde6);
    Step<G>(d, a, b, c, x[14], 9, 0xc33707d6);
    Step<G>(c, d, a, b, x[3], 14, 0xf4d50d87);
    Step<G>(b, c, d, a, x[8], 20, 0x455a14ed);
    Step<G>(a, b, c, d, x[13], 5, 0xa9e3e905);
    Step<G>(d, a, b, c, x[2], 9, 0xfcefa3f8);
    Step<G>(c, d, a, b, x[7], 14, 0x676f02d9);
    Step<G>(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    Step<H>(a, b, c, d, x[5], 4, 0xfffa3942);
    Step<H>(d, a, b, c, x[8], 11, 0x8771f681);
    Step<H>(c, d, a, b, x[11], 16, 0x6d9d6122);
    Step<H>(b, c, d, a, x[14], 23, 0xfde5380c);
    Step<H>(a, b, c, d, x[1], 4, 0xa4beea44);
    Step<H>(d, a, b, c, x[4], 11, 0x4bdecfa9);
    Step<H>(c, d, a, b, x[7], 16, 0xf6bb4b60);
    Step<H>(b, c, d, a, x[10], 23, 0xbebfbc70);
    Step<H>(a, b, c, d, x[13], 4, 0x289b7ec6);
    Step<H>(d, a, b, c, x[0], 11, 0xeaa127fa);
    Step<H>(c, d, a, b, x[3], 16, 0xd4ef3085);
    Step<H>(b, c, d, a, x[6], 23, 0x04881d05);
    Step<H>(a, b, c, d, x[9], 4, 0xd9d4d039);
    Step<H>(d, a, b, c, x[12], 11, 0xe6db99e5);
    Step<H>(c, d, a, b, x[15], 16, 0x1fa27cf8);
    Step<H>(b, c, d, a, x[2], 23, 0xc4ac5665);

    Step<I>(a, b, c, d, x[0], 6, 0xf4292244);
    Step<I>(d, a, b, c, x[7], 10, 0x432aff97);
    Step<I>(c, d, a, b, x[14], 15, 0xab9423a7);
    Step<I>(b, c, d, a, x[5], 21, 0xfc93a039);
    Step<I>(a, b, c, d, x[12], 6, 0x655b59c3);
    Step<I>(d, a, b, c, x[3], 10, 0x8f0ccc92);
    Step<I>(c, d, a, b, x[10], 15, 0xffeff47d);
    Step<I>(b, c, d, a, x[1], 21, 0x85845dd1);
    Step<I>(a, b, c, d, x[8], 6, 0x6fa87e4f);
    Step<I>(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    Step<I>(c, d, a, b, x[6], 15, 0xa3014314);
    Step<I>(b, c, d, a, x[13], 21, 0x4e0811a1);
    Step<I>(a, b, c, d, x[4], 6, 0xf7537e82);
    Step<I>(d, a, b, c, x[11], 10, 0xbd3af235);
    Step<I>(c, d, a, b, x[2], 15, 0x2ad7d2bb);
    Step<I>(b, c, d, a, x[9], 21, 0xeb86d391);

    _state[0] += a;
    _state[1] += b;
    _state[2] += c;
    _state[3] += d;
}

void MD5::encode(const uint32_t* input, unsigned char* output, size_t length)
{
    for (size_t i = 0, j = 0; j < length; ++i, j += 4) {
        // Low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
        output[j] = static_cast<unsigned char>(input[i] & 0xff);
        output[j + 1] = static_cast<unsigned char>((input[i] >> 8) & 0xff);
        output[j + 2] = static_cast<unsigned char>((input[i] >> 16) & 0xff);
        output[j + 3] = static_cast<unsigned char>((input[i] >> 24) & 0xff);
    }
}

void MD5::decode(const unsigned char* input, uint32_t* output, size_t length)
{
    for (size_t i = 0, j = 0; j < length; ++i, j += 4)
        output[i] = uint32_t(input[j]) | (uint32_t(input[j + 1]) << 8) | (uint32_t(input[j + 2]) << 16) |
                    (uint32_t(input[j + 3]) << 24);
}

std::string MD5::bytesToHexString(const unsigned char* input, size_t length)
{
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out.push_back(HEX[input[i] >> 4]);
        out.push_back(HEX[input[i] & 0x0f]);
    }
    return out;
}
