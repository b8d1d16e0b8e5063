// The HTTP client of the log upload against servers on 127.0.0.1: answers
// kept whatever the status, transport failures (refused, no answer, a
// certificate the system does not trust), the answer cap and the schemes an
// upload address may use.
#include "cloudlog/HttpClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include <httplib.h>

#include "tests/cloudlog/CloudLogTestSupport.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/TestSupport.h"

namespace {

// The x-auth-app line has a name but no value. The first test expects the server to see no such
// header at all, not an empty one.
const std::vector<std::string> kHeaders = {"Content-Type:application/json", "x-auth-app:", "x-auth-brand:kavro"};

// A server on 127.0.0.1 run on its own thread for one test.
template <class Server>
class Running {
public:
    // Forwards its arguments to the server, so the same wrapper builds a plain server from nothing
    // and a TLS server from its certificate and key paths.
    template <class... Args>
    explicit Running(Args&&... args) : server(std::forward<Args>(args)...)
    {
    }
    // Call it after the routes are registered, since requests can arrive as soon as the thread
    // listens.
    void Start()
    {
        // Binding happens on the calling thread, so the port is known before the listening thread
        // exists and before a test builds its address.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        // Without this wait a very short test could reach stop() before the listening loop runs,
        // and join() could then block.
        kstest::WaitUntil([this] { return server.is_running(); });
    }
    // The thread is not joinable when a test returned before Start(). Otherwise stop() has to come
    // first, because listen_after_bind() returns only once the server stops.
    ~Running()
    {
        if (thread.joinable()) {
            server.stop();
            thread.join();
        }
    }
    Server server;
    int port = 0;
    std::thread thread;
};

// A socket that takes connections into its backlog and never answers.
class SilentListener {
public:
    SilentListener()
    {
        // Nothing here calls accept(). The system still completes the connection, so a client
        // connects, sends its request and then waits until its own time-out.
        fd = kstest::BindLoopback(SOCK_STREAM, 0, 8);
        port = kstest::LocalPort(fd);
    }
    ~SilentListener() { close(fd); }
    int fd = -1;
    int port = 0;
};

TEST(HttpClient, PostKeepsTheAnswerWhateverTheStatusAndSendsTheHeaderLines)
{
    Running<httplib::Server> service;
    std::string seenBrand;
    // Starts as true so that a handler that never ran cannot satisfy the check below.
    bool sawApp = true;
    std::string seenBody;
    service.server.Post("/api", [&](const httplib::Request& req, httplib::Response& res) {
        seenBrand = req.get_header_value("x-auth-brand");
        sawApp = req.has_header("x-auth-app");
        seenBody = req.body;
        res.status = 500;
        res.set_content("{\"status\":\"500\"}", "application/json");
    });
    service.Start();
    // The text put in beforehand shows that CurlPost appends to the answer instead of replacing
    // it.
    std::string answer = "kept:";
    // The handler answers 500, yet true is expected: the result tells that an answer arrived, not
    // that its status was good.
    ASSERT_TRUE(HttpClient::GetInstance()->CurlPost("http://127.0.0.1:" + std::to_string(service.port) + "/api",
                                                    kHeaders, "{\n   \"a\" : 1\n}\n", answer));
    EXPECT_EQ(answer, "kept:{\"status\":\"500\"}");
    EXPECT_EQ(seenBrand, "kavro");
    EXPECT_FALSE(sawApp) << "a header line without a value only suppresses the header";
    EXPECT_EQ(seenBody, "{\n   \"a\" : 1\n}\n");
    EXPECT_EQ(HttpClient::GetInstance(), HttpClient::sInstance);
}

TEST(HttpClient, RefusedSilentAndUntrustedServicesFail)
{
    kstest::TempFolders folders;
    const std::string cert = folders.path("cert.pem");
    const std::string key = folders.path("key.pem");
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
                             "subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert + "' 2>/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0) << "openssl could not make a certificate";
    Running<httplib::SSLServer> tls(cert.c_str(), key.c_str());
    bool tlsAnswered = false;
    tls.server.Post("/api", [&](const httplib::Request&, httplib::Response& res) {
        tlsAnswered = true;
        res.set_content("{}", "application/json");
    });
    tls.Start();
    SilentListener silent;

    struct Case {
        const char* name;
        std::string url;
    };
    // The refused case uses a port on which nothing listens. The last case makes this test last as
    // long as the request time-out.
    const Case cases[] = {
        {"refused", "http://127.0.0.1:" + std::to_string(kstest::FreeLoopbackPort()) + "/api"},
        {"self-signed certificate", "https://127.0.0.1:" + std::to_string(tls.port) + "/api"},
        {"never answers (the 20 s request time-out)", "http://127.0.0.1:" + std::to_string(silent.port) + "/api"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string answer;
        EXPECT_FALSE(HttpClient::GetInstance()->CurlPost(c.url, kHeaders, "{}", answer));
        EXPECT_EQ(answer, "");
    }
    EXPECT_FALSE(tlsAnswered) << "the request went to a server whose certificate is not trusted";
}

TEST(HttpClient, AnAnswerBeyondTheCapFailsTheRequest)
{
    Running<httplib::Server> service;
    service.server.Post("/api", [](const httplib::Request&, httplib::Response& res) {
        // One byte more than the cap, the smallest answer that has to fail.
        res.set_content(std::string(HttpClient::kMaxAnswerBytes + 1, 'a'), "text/plain");
    });
    service.Start();
    std::string answer;
    EXPECT_FALSE(HttpClient::GetInstance()->CurlPost("http://127.0.0.1:" + std::to_string(service.port) + "/api",
                                                     kHeaders, "{}", answer));
    // Part of the answer may have been kept when the request fails, but never more than the cap.
    EXPECT_LE(answer.size(), HttpClient::kMaxAnswerBytes);
}

TEST(HttpClient, UploadsGoOnlyToHttpAddressesAndNeedTheirFile)
{
    kstest::TempFolders folders;
    const std::string zip = folders.path("share_log.zip");
    kstest::WriteFile(zip, "PK zip bytes");
    const std::string target = folders.path("written-by-upload");
    Running<httplib::Server> service;
    // The upload starts at an allowed http address and is then sent on to a file address, so the
    // limit on schemes must hold for redirects as well.
    service.server.Post("/redirect", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("file://" + target);
    });
    service.Start();
    const std::string redirect = "http://127.0.0.1:" + std::to_string(service.port) + "/redirect";
    HttpClient* http = HttpClient::GetInstance();
    std::string answer;
    EXPECT_FALSE(http->UploadPut("file://" + target, {"Expect:"}, {}, {}, "share_log.zip", zip, answer));
    EXPECT_FALSE(http->Upload("file://" + target, {}, {"key"}, {"k"}, "share_log.zip", zip, answer));
    EXPECT_FALSE(http->Upload(redirect, {}, {"key"}, {"k"}, "share_log.zip", zip, answer));
    EXPECT_FALSE(cloudtest::Exists(target)) << "an upload wrote a local file";
    EXPECT_FALSE(http->UploadPut(redirect, {}, {}, {}, "share_log.zip", folders.path("missing.zip"), answer));
    EXPECT_FALSE(http->Upload(redirect, {}, {}, {}, "share_log.zip", folders.path("missing.zip"), answer));
}

}  // namespace
