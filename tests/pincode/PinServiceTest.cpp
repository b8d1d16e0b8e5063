// Service codes through Pinserve's exported functions against a fake pin code
// service on 127.0.0.1 (cpp-httplib) that checks every request's signature.
#include <arpa/inet.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <httplib.h>
#include <thread>

#include "pincode/PinCode.h"
#include "tests/support/PinTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using pintest::Addr;
using pintest::Dotted;

// The service is asked only when a MAC text is given. The expected request body below repeats this
// value literally, so the two must change together.
constexpr const char* kMac = "00:11:22:33:44:55";

// One reply of the fake service and what GeneratePinCode must make of it.
struct GenerateCase {
    const char* name;
    int httpStatus;
    const char* reply;
    const char* address;
    // Makes a private address go to the service first; the public addresses go there without it.
    bool force;
    bool expectOk;
    // Not compared when expectOk is false, as the output buffer must then keep its old text.
    const char* expectCode;  // nullptr: the address's own local code
};

// Each case sets one canned reply, asks once for a code and then checks both the result and the
// request that was sent. The code decides by the JSON status, which must be the text "0"; the HTTP
// status plays no part, as the two cases with 500 show.
TEST(PinService, GenerateReadsTheServiceReply)
{
    pintest::FakePinService service;
    pintest::ServiceEnv env(service.BaseUrl());
    // Two kinds of bad reply differ here. Without status "0" the service counts as having given no
    // answer, and a private address falls back to its local code. With status "0" but an unusable
    // code the call fails, even for the private address 10.1.2.3. A good code is put in upper case
    // and then shown with the display letters: 0o1i2l becomes 0O1I2L and then 0W1X2Y.
    const GenerateCase cases[] = {
        {"success", 200, R"({"status":"0","data":"0abc12","msg":"ok"})", "8.8.8.8", false, true, "0ABC12"},
        // o and i are shown as their display letters
        {"display letters", 200, R"({"status":"0","data":"0o1i2l"})", "203.0.113.9", false, true, "0W1X2Y"},
        {"http 500 with status 0 is success", 500, R"({"status":"0","data":"1BCDEF"})", "8.8.8.8", false, true,
         "1BCDEF"},
        {"forced for a private address", 200, R"({"status":"0","data":"2BCDEF"})", "10.1.2.3", true, true, "2BCDEF"},
        {"numeric status is a failure", 200, R"({"status":0,"data":"3BCDEF"})", "8.8.8.8", false, false, ""},
        {"numeric status, private falls back", 200, R"({"status":0,"data":"3BCDEF"})", "10.1.2.3", true, true,
         nullptr},
        {"status 1, private falls back", 500, R"({"status":"1","msg":"busy"})", "192.168.7.8", true, true, nullptr},
        {"body no json, private falls back", 200, "<html>", "172.16.4.4", true, true, nullptr},
        {"status 1, public fails", 200, R"({"status":"1"})", "8.8.8.8", false, false, ""},
        {"wrong length code is not shown", 200, R"({"status":"0","data":"ABCDE"})", "10.1.2.3", true, false, ""},
        {"local-looking code is not shown", 200, R"({"status":"0","data":"GABCDE"})", "8.8.8.8", false, false, ""},
        {"code outside the alphabet", 200, R"({"status":"0","data":"0ABCD!"})", "8.8.8.8", false, false, ""},
        {"numeric data", 200, R"({"status":"0","data":123456})", "8.8.8.8", false, false, ""},
    };
    for (const auto& c : cases) {
        service.Reply(c.httpStatus, c.reply);
        // The fake keeps the requests of all earlier cases, so the check below is on the growth:
        // exactly one request per call, with no retry after a bad reply.
        const std::size_t before = service.Requests().size();
        // Six characters and the closing NUL. The preset text shows whether a failed call wrote
        // anything.
        char out[7] = "same";
        const bool ok = GeneratePinCode(c.force, Addr(c.address), 2, kMac, out, nullptr);
        EXPECT_EQ(ok, c.expectOk) << c.name;
        if (!c.expectOk) {
            EXPECT_STREQ(out, "same") << c.name;
        } else if (c.expectCode != nullptr) {
            EXPECT_STREQ(out, c.expectCode) << c.name;
        } else {
            // A local code cannot be compared with a fixed text, because its variation changes
            // from call to call. It is decoded instead and must give back the address and port
            // index 2.
            in_addr decoded{};
            int index = -1;
            ASSERT_TRUE(ParsePinCode(out, &decoded, &index, nullptr)) << c.name << ": " << out;
            EXPECT_EQ(Dotted(decoded.s_addr), c.address) << c.name;
            EXPECT_EQ(index, 2) << c.name;
        }
        const auto requests = service.Requests();
        ASSERT_EQ(requests.size(), before + 1) << c.name;
        const auto& r = requests.back();
        EXPECT_EQ(r.path, "/api/v1/pin/code/get");
        // Port index 2 travels as the port number "2067", and a null room id as the text "null".
        // The whole text is compared, so the order of the members counts too.
        EXPECT_EQ(r.body, std::string(R"({"ip":")") + c.address + R"(","port":"2067","mac":"00:11:22:33:44:55",)" +
                              R"("roomId":"null"})");
        EXPECT_EQ(r.productKey, pintest::kProductKey);
        EXPECT_TRUE(r.signatureValid) << c.name;
        // Ten digits of seconds followed by three zeros, for example 1700000000000.
        EXPECT_EQ(r.timestamp.size(), 13u) << r.timestamp;
        EXPECT_EQ(r.timestamp.substr(10), "000");
    }
    // Checked after the loop, so that it covers the log lines of successful and failed requests
    // alike.
    EXPECT_FALSE(kstest::LogContains(pintest::kSecret));
}

// The MAC decides whether the service is asked at all; the room id is passed on as given.
TEST(PinService, GenerateSendsRoomIdAndSkipsServiceWithoutMac)
{
    pintest::FakePinService service;
    pintest::ServiceEnv env(service.BaseUrl());
    service.Reply(200, R"({"status":"0","data":"0ABC12"})");
    char out[7] = {};
    // Port index 3 travels as "39458". The MAC is sent as it stands: "aa-bb" is not a full address
    // and is still accepted.
    ASSERT_TRUE(GeneratePinCode(false, Addr("8.8.4.4"), 3, "aa-bb", out, "room 7"));
    ASSERT_EQ(service.Requests().size(), 1u);
    EXPECT_EQ(service.Requests()[0].body, R"({"ip":"8.8.4.4","port":"39458","mac":"aa-bb","roomId":"room 7"})");
    EXPECT_TRUE(service.Requests()[0].signatureValid);

    // Without a MAC text the service is not asked: local code or nothing.
    EXPECT_FALSE(GeneratePinCode(false, Addr("8.8.4.4"), 0, "", out, nullptr));
    EXPECT_FALSE(GeneratePinCode(false, Addr("8.8.4.4"), 0, nullptr, out, nullptr));
    // Even a forced call goes straight to the local code when there is no MAC.
    EXPECT_TRUE(GeneratePinCode(true, Addr("10.9.9.9"), 0, nullptr, out, nullptr));
    // Still the one request from the first call, so none of the three calls without a MAC reached
    // the service.
    EXPECT_EQ(service.Requests().size(), 1u);
}

// One reply to a code lookup and the outputs ParsePinCode must leave behind.
struct ParseCase {
    const char* name;
    int httpStatus;
    const char* reply;
    bool withRoom;
    bool expectOk;
    // Null in the failing cases, where the address must keep its preset value instead.
    const char* expectAddress;
    int expectIndex;  // the index was preset to 1
    // Null when there is no room text to compare: no buffer was passed or the lookup fails.
    const char* expectRoom;
};

// A lookup either fills its outputs or fails and changes none of them, so a reply that is bad in
// one member must not leave the others half written.
TEST(PinService, ParseLooksUpServiceCodes)
{
    pintest::FakePinService service;
    pintest::ServiceEnv env(service.BaseUrl());
    // As many characters as the buffer has bytes, which is one too many once the closing NUL is
    // counted.
    const std::string longRoom(PINCODE_ROOM_ID_BUFFER_SIZE, 'r');
    const std::string longRoomReply =
        R"({"status":"0","data":{"ip":"203.0.113.7","port":"7385","roomId":")" + longRoom + R"("}})";
    // The port numbers map back to the index: 7385 is 0, 29736 is 1, 2067 is 2 and 39458 is 3.
    // Another port, such as 80, is no error and leaves the caller's index as it was. The overlong
    // room id fails the lookup only when the caller passes a buffer for it; the same reply
    // succeeds with a null room pointer.
    const ParseCase cases[] = {
        {"success", 200, R"({"status":"0","data":{"ip":"203.0.113.7","port":"39458","roomId":"room-1"}})", true, true,
         "203.0.113.7", 3, "room-1"},
        {"http 500 with status 0", 500, R"({"status":"0","data":{"ip":"198.51.100.1","port":"2067","roomId":""}})",
         true, true, "198.51.100.1", 2, ""},
        {"keys in another case", 200, R"({"STATUS":"0","Data":{"IP":"198.51.100.2","Port":"29736","RoomId":"x"}})",
         true, true, "198.51.100.2", 1, "x"},
        {"unknown port keeps the index", 200, R"({"status":"0","data":{"ip":"203.0.113.8","port":"80","roomId":"a"}})",
         true, true, "203.0.113.8", 1, "a"},
        {"no room buffer", 200, longRoomReply.c_str(), false, true, "203.0.113.7", 0, nullptr},
        {"room id longer than the buffer", 200, longRoomReply.c_str(), true, false, nullptr, 1, nullptr},
        {"status 1", 200, R"({"status":"1","data":{"ip":"203.0.113.7","port":"7385","roomId":""}})", true, false,
         nullptr, 1, nullptr},
        {"numeric status", 200, R"({"status":0,"data":{"ip":"203.0.113.7","port":"7385","roomId":""}})", true, false,
         nullptr, 1, nullptr},
        {"no address", 200, R"({"status":"0","data":{"port":"7385","roomId":""}})", true, false, nullptr, 1, nullptr},
        {"bad address", 200, R"({"status":"0","data":{"ip":"999.1.1.1","port":"7385","roomId":""}})", true, false,
         nullptr, 1, nullptr},
        {"data not an object", 200, R"({"status":"0","data":"203.0.113.7"})", true, false, nullptr, 1, nullptr},
        {"body no json", 200, "{", true, false, nullptr, 1, nullptr},
    };
    for (const auto& c : cases) {
        service.Reply(c.httpStatus, c.reply);
        // The outputs start with recognisable values, so the failing cases can prove that nothing
        // was written.
        in_addr decoded{};
        decoded.s_addr = 0x01020304;
        int index = 1;
        char room[PINCODE_ROOM_ID_BUFFER_SIZE] = "untouched";
        // Shown letters are turned back before the lookup: W X Y Z are O I L U.
        const bool ok = ParsePinCode("0W1X2Z", &decoded, &index, c.withRoom ? room : nullptr);
        EXPECT_EQ(ok, c.expectOk) << c.name;
        if (c.expectOk) {
            EXPECT_EQ(Dotted(decoded.s_addr), c.expectAddress) << c.name;
            EXPECT_EQ(index, c.expectIndex) << c.name;
            if (c.expectRoom != nullptr) {
                EXPECT_STREQ(room, c.expectRoom) << c.name;
            }
        } else {
            EXPECT_EQ(decoded.s_addr, 0x01020304u) << c.name;
            EXPECT_EQ(index, 1) << c.name;
            EXPECT_STREQ(room, "untouched") << c.name;
        }
        // Every case reaches the service, the failing ones included, so the last request recorded
        // is the one made by this call.
        const auto r = service.Requests().back();
        EXPECT_EQ(r.path, "/api/v1/pin/screen/info/get");
        EXPECT_EQ(r.body, R"({"pinCode":"0O1I2U"})");
        EXPECT_TRUE(r.signatureValid) << c.name;
    }
}

// A refused connection counts as no answer: a public address gets no code, a private one its local
// code, and a service code cannot be resolved.
TEST(PinService, UnreachableServiceFallsBackToTheLocalCode)
{
    // A port that was free a moment ago: the connection is refused.
    pintest::ServiceEnv env("http://127.0.0.1:" + std::to_string(kstest::FreeLoopbackPort()));
    char out[7] = "same";
    EXPECT_FALSE(GeneratePinCode(false, Addr("8.8.8.8"), 0, kMac, out, nullptr));
    EXPECT_STREQ(out, "same");
    ASSERT_TRUE(GeneratePinCode(true, Addr("172.20.1.2"), 1, kMac, out, nullptr));
    in_addr decoded{};
    int index = -1;
    ASSERT_TRUE(ParsePinCode(out, &decoded, &index, nullptr));
    EXPECT_EQ(Dotted(decoded.s_addr), "172.20.1.2");
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(ParsePinCode("0ABCDE", &decoded, &index, nullptr));
}

// The two fakes give different codes, so the code shown tells which one was asked. The URL is
// chosen at each call, as SetupEnv takes effect between two calls within one process.
TEST(PinService, SetupEnvSwitchesBetweenProductionAndTestUrl)
{
    pintest::FakePinService production;
    pintest::FakePinService test;
    // The production URL comes first, the test URL second.
    pintest::ServiceEnv env(production.BaseUrl(), test.BaseUrl());
    production.Reply(200, R"({"status":"0","data":"0PPPPP"})");
    test.Reply(200, R"({"status":"0","data":"0TTTTT"})");
    char out[7] = {};
    SetupEnv(false);
    EXPECT_TRUE(GeneratePinCode(false, Addr("8.8.8.8"), 0, kMac, out, nullptr));
    EXPECT_STREQ(out, "0TTTTT");
    SetupEnv(true);
    EXPECT_TRUE(GeneratePinCode(false, Addr("8.8.8.8"), 0, kMac, out, nullptr));
    EXPECT_STREQ(out, "0PPPPP");
    EXPECT_EQ(production.Requests().size(), 1u);
    EXPECT_EQ(test.Requests().size(), 1u);
}

}  // namespace

namespace {

// A self-signed certificate for 127.0.0.1 made by the openssl tool in a
// temporary folder; empty when the tool failed.
std::string MakeLoopbackCertificate(const kstest::TempFolders& folders)
{
    // The subjectAltName is needed because the client connects to an IP address and checks the
    // certificate against it. With -nodes the key has no passphrase, so the server can load it
    // unattended. The quotes keep folder names with spaces in one piece.
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                            " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                            folders.path("key.pem") + "' -out '" + folders.path("cert.pem") + "' >/dev/null 2>&1";
    // Only the certificate's path is returned; the caller finds the key beside it as key.pem.
    return std::system(cmd.c_str()) == 0 ? folders.path("cert.pem") : std::string();
}

// One HTTPS server is asked twice, first with its certificate in the trust store and then without,
// so the trust setting alone makes the difference.
TEST(PinService, HttpsBaseUrlWorksOnlyWithATrustedCertificate)
{
    kstest::TempFolders folders;
    const std::string cert = MakeLoopbackCertificate(folders);
    ASSERT_FALSE(cert.empty()) << "openssl could not make a certificate";
    httplib::SSLServer server(cert.c_str(), folders.path("key.pem").c_str());
    // False when the certificate or key could not be loaded.
    ASSERT_TRUE(server.is_valid());
    // Atomic because the handler writes it on a server thread while the test reads it on its own.
    std::atomic<bool> signatureValid{false};
    server.Post("/api/v1/pin/code/get", [&](const httplib::Request& req, httplib::Response& res) {
        // The signature is worked out again from the body, path and timestamp that arrived, so a
        // change to any of them on the way would show.
        signatureValid = req.get_header_value("x-auth-sign") ==
                         pintest::ReferenceSignature(pintest::kSecret, req.body, req.path,
                                                     req.get_header_value("x-auth-timestamp"));
        res.set_content(R"({"status":"0","data":"0SSLOK"})", "application/json");
    });
    // Bound before the thread starts, so the port is known for the URL and an early connection can
    // wait until the server accepts it.
    const int port = server.bind_to_any_port("127.0.0.1");
    // From here to the join the checks are EXPECT only: an ASSERT would return early and destroy a
    // thread that is still joinable, which ends the program.
    std::thread thread([&] { server.listen_after_bind(); });
    pintest::ServiceEnv env("https://127.0.0.1:" + std::to_string(port));
    char out[7] = {};
    {
        // OpenSSL's default trust store names the test's own certificate.
        kstest::ScopedEnv trust("SSL_CERT_FILE", cert.c_str());
        EXPECT_TRUE(GeneratePinCode(false, Addr("8.8.8.8"), 0, kMac, out, nullptr));
        // The service's 0SSLOK as displayed: L is shown as Y and O as W.
        EXPECT_STREQ(out, "0SSYWK");
        EXPECT_TRUE(signatureValid);
    }
    {
        // An untrusted certificate gives no answer: the private address falls
        // back to its local code, nothing else gets one.
        kstest::ScopedEnv trust("SSL_CERT_FILE", folders.path("none.pem").c_str());
        // This relies on the trust store being read anew for each request; a store kept from the
        // block above would let the call succeed.
        EXPECT_FALSE(GeneratePinCode(false, Addr("8.8.8.8"), 0, kMac, out, nullptr));
        EXPECT_TRUE(GeneratePinCode(true, Addr("10.3.3.3"), 0, kMac, out, nullptr));
        // The buffer still held 0SSYWK from the first block, so this also shows that the forced
        // call wrote a new code.
        EXPECT_NE(std::string(out), "0SSYWK");
    }
    // The stop takes effect only on a running server; without the wait the join could block for
    // ever.
    kstest::WaitUntil([&] { return server.is_running(); });
    server.stop();
    thread.join();
}

}  // namespace
