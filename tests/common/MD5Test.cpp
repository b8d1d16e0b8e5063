// MD5 against the RFC 1321 test suite and against md5sum of a real file.
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/MD5.h"
#include "tests/support/TestSupport.h"

namespace {

struct Vector {
    std::string input;
    const char* digest;
};

const Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(MD5Test, MatchesTheRfc1321Suite)
{
    for (const auto& v : kRfc1321) {
        SCOPED_TRACE(v.input);
        MD5 whole(v.input);
        EXPECT_EQ(whole.toString(), v.digest);
        EXPECT_EQ(whole.toString(), v.digest);  // a second call gives the same text
        // Byte by byte through the buffer-and-length form.
        MD5 pieces;
        for (char c : v.input)
            pieces.update(&c, 1);
        EXPECT_EQ(pieces.toString(), v.digest);
        pieces.reset();
        pieces.update(v.input);
        EXPECT_EQ(pieces.toString(), v.digest);
    }
}

TEST(MD5Test, TextsHashAllTheirBytesAndDigestsMayContinue)
{
    const std::string withZero("a\0b", 3);
    MD5 text(withZero);
    MD5 bytes(withZero.data(), 3);
    EXPECT_EQ(text.toString(), bytes.toString());
    EXPECT_NE(text.toString(), MD5(std::string("a")).toString());

    // Taking the digest keeps the running state: more bytes continue the message.
    MD5 running(std::string("message "));
    (void)running.digest();
    running.update(std::string("digest"));
    EXPECT_EQ(running.toString(), "f96b697d7cb7938d525a2f31aaf161d0");
}

TEST(MD5Test, FileStreamMatchesMd5sumAndOneBuffer)
{
    kstest::TempFolders folders;
    const std::string file = folders.path("blob.bin");
    std::string content;
    for (int i = 0; i < 5000; ++i)  // spans several 1024-byte reads and 64-byte blocks
        content.push_back(static_cast<char>((i * 131 + 7) & 0xff));
    kstest::WriteFile(file, content);

    std::string md5sum;
    FILE* p = popen(("md5sum '" + file + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[64] = {};
    ASSERT_EQ(fread(buf, 1, 32, p), 32u);
    pclose(p);
    md5sum.assign(buf, 32);

    std::ifstream in(file, std::ios::binary);
    MD5 fromStream(in);
    EXPECT_FALSE(in.is_open());
    EXPECT_EQ(fromStream.toString(), md5sum);
    EXPECT_EQ(MD5(content.data(), static_cast<uint32_t>(content.size())).toString(), md5sum);

    // A stream already failed adds nothing and stays open.
    std::ifstream failed(file, std::ios::binary);
    failed.setstate(std::ios::failbit);
    MD5 none;
    none.update(failed);
    EXPECT_TRUE(failed.is_open());
    EXPECT_EQ(none.toString(), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
