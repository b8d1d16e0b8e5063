// The update gateway client against a fake gateway on loopback: the signed
// check request and its answer, the package download (fresh, resumed with
// the Range honoured and ignored, refused when corrupt, over-long or from a
// scheme it must not use, stalled, cancelled, rate-capped), plain http
// refused away from this machine, and the signature and package-check rules
// themselves.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/MD5.h"
#include "tests/support/TestSupport.h"
#include "tests/upgrade/FakeGateway.h"
#include "upgrade/OtaBase.h"
#include "upgrade/OtaController.h"

namespace {

using uptest::FakeGateway;
using uptest::Reply;
using uptest::Request;

// Keeps the controller's callbacks in the order they arrive. The mutex is needed because a
// download may run on a second thread while the test thread polls progress(), as the cancel test
// does.
struct Recorder : OtaServerCallback {
    struct Progress {
        bool finish, success;
        int percent;
        double total, now;
    };
    void CallbackProgress(bool finish, bool success, int progress, double dltotal, double dlnow) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        progress_.push_back({finish, success, progress, dltotal, dlnow});
    }
    void CallbackLog(LogType type, std::string text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The numeric type goes in front, so a search for "1 update gateway address refused"
        // checks the type together with the text.
        logs.push_back(std::to_string(type) + " " + text);
    }
    // Returns a copy, so a test can examine it while further callbacks are still being added.
    std::vector<Progress> progress()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return progress_;
    }
    bool Logged(const std::string& text)
    {
        // Matches any part of any line logged since the fixture was made; clearing progress_
        // between cases does not touch the logs.
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& l : logs)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::mutex mutex;
    std::vector<Progress> progress_;
    std::vector<std::string> logs;
};

std::string Package(size_t size)
{
    std::string p(size, '\0');
    // A repeatable pattern: bytes 0, 1 and 7 are 0, 131 and 150. The i / 7 term stretches the
    // period from 256 to 896 bytes, so a resume that continues at a wrong offset is likely to show
    // up in the comparison.
    for (size_t i = 0; i < size; ++i)
        p[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return p;
}

std::string Md5Of(const std::string& bytes) { return MD5(bytes).toString(); }

// Builds the gateway's JSON by plain joining, without escaping, so url and md5 must not contain
// quotes or backslashes. The status is the number 1; the text form has a case of its own in the
// parser test.
std::string UpdateAnswer(const std::string& url, const std::string& md5, size_t size, bool force = false)
{
    return "{\"status\":1,\"data\":{\"hasUpdate\":true,\"isForceUpdate\":" + std::string(force ? "true" : "false") +
           ",\"isSilentDownload\":false,\"fileMd5\":\"" + md5 + "\",\"downloadUrl\":\"" + url +
           "\",\"fileSize\":" + std::to_string(size) +
           ",\"name\":\"KavroShare 3.3\",\"policyId\":\"p-7\",\"versionCode\":\"3.3.0.1\",\"updateDesc\":\"fixes\"}}";
}

class Gateway : public ::testing::Test {
protected:
    // May be called again to point the same controller at another gateway, as the tests with
    // several addresses do. The check test repeats these keys and fields to recompute the body and
    // the signature, so both places must change together.
    void Configure(const std::string& baseUrl)
    {
        controller.SetCallbackProgress(&recorder);
        controller.SetConfig({baseUrl, "head-key-one", "secret-0000"},
                             {"appkey-hex", "policy-1", "android_rom", "3.2.0.1", "uuid-1234", ""});
    }
    std::string path() const { return folders.path("ServerUpdate.exe"); }

    kstest::TempFolders folders;
    // Declared before the controller, which holds a pointer to it, so it is destroyed after the
    // controller.
    Recorder recorder;
    OtaController controller;
};

// ---- the request format -------------------------------------------------------

TEST(OtaBaseTest, SignatureCoversTheReducedBodyAndTheFixedFields)
{
    OtaBase base;
    // Mixes the characters that reduction treats differently: quotes, blanks and line feeds
    // disappear, while the carriage return and the tab stay, which leaves {a:bc, then those two,
    // then the closing brace.
    const std::string body = "{\n   \"a\" : \"b c\"\r\n\t}";
    // Names and values are joined without separators: body, method, module, rpcType and timestamp,
    // with the secret last and without a name. A changed order or an added separator would give
    // another signature.
    EXPECT_EQ(base.CanonicalText("s3cr3t-0000", 1700000000123, body),
              "body{a:bc\r\t}methodgetUpdateDatamoduleifp-ota-platformrpcTypedubbotimestamp1700000000123s3cr3t-0000");
    // Computed independently from that canonical text.
    EXPECT_EQ(base.ProduceSign("s3cr3t-0000", 1700000000123, body), "4C110B1359817BF72ABE3497A6517ECD");
    // The order and the uneven blanks after the colons are compared exactly. The last argument,
    // 42, ends up as the Content-Length entry.
    EXPECT_EQ(base.GetHeadList("hk", 1700000000123, "SIG", 42),
              (std::list<std::string>{"POST / HTTP / 1.1", "Content-Type: application/json",
                                      "module: ifp-ota-platform", "method: getUpdateData", "rpcType: dubbo",
                                      "httpMethod: POST", "timestamp: 1700000000123", "appKey:hk", "sign:SIG",
                                      "Cache-Control: no-cache", "Accept-Encoding: gzip, deflate, br",
                                      "Connection: keep-alive", "Content-Length: 42"}));
}

TEST(OtaBaseTest, AnswersAreReadByTheirStatusAndKinds)
{
    OtaBase base;
    // An update counts only with status 1, as a number or as text. When hasUpdate is false the MD5
    // and size stay at their defaults even if they were sent, and a value of the wrong kind leaves
    // just its own field at the default. Input that cannot be read gives no update rather than an
    // error.
    const struct {
        const char* name;
        std::string answer;
        bool hasUpdate;
        std::string md5;
        int64_t size;
    } cases[] = {
        {"status as number", UpdateAnswer("https://h/p", "abc", 10), true, "abc", 10},
        {"status as text", "{\"status\":\"1\",\"data\":{\"hasUpdate\":true,\"fileMd5\":\"d\"}}", true, "d", 0},
        {"status 0", "{\"status\":\"0\",\"data\":{\"hasUpdate\":true,\"fileMd5\":\"d\"}}", false, "", 0},
        {"no update leaves the rest", "{\"status\":1,\"data\":{\"hasUpdate\":false,\"fileMd5\":\"d\",\"fileSize\":5}}",
         false, "", 0},
        {"values of other kinds", "{\"status\":1,\"data\":{\"hasUpdate\":true,\"fileMd5\":7,\"fileSize\":\"9\"}}", true,
         "", 0},
        {"not JSON", "<html>", false, "", 0},
        {"data not an object", "{\"status\":1,\"data\":[1]}", false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateVersionInfo info = base.ParseUpdateVersionInfo(c.answer);
        EXPECT_EQ(info.hasUpdate, c.hasUpdate);
        EXPECT_EQ(info.fileMd5, c.md5);
        EXPECT_EQ(info.fileSize, c.size);
    }
    // The table compares three fields; this answer, with the force flag set, covers the remaining
    // text fields.
    const UpdateVersionInfo full = base.ParseUpdateVersionInfo(UpdateAnswer("https://h/p", "abc", 10, true));
    EXPECT_TRUE(full.isForceUpdate);
    EXPECT_EQ(full.downloadUrl, "https://h/p");
    EXPECT_EQ(full.name, "KavroShare 3.3");
    EXPECT_EQ(full.policyId, "p-7");
    EXPECT_EQ(full.versionCode, "3.3.0.1");
    EXPECT_EQ(full.updateDesc, "fixes");
}

TEST(OtaBaseTest, PackageCheckIgnoresTheDigitsCase)
{
    kstest::TempFolders folders;
    const std::string file = folders.path("pkg");
    // The digests below belong to exactly these 13 bytes, without a line end, so a new text needs
    // new digests. The third one differs in its last digit alone, d against e.
    kstest::WriteFile(file, "hello package");
    OtaBase base;
    EXPECT_TRUE(base.CheckDownLoadFile("5aa4ea76732da00af05f086ec2b02d1d", file.c_str()));
    EXPECT_TRUE(base.CheckDownLoadFile("5AA4EA76732DA00AF05F086EC2B02D1D", file.c_str()));
    EXPECT_FALSE(base.CheckDownLoadFile("5aa4ea76732da00af05f086ec2b02d1e", file.c_str()));
    EXPECT_FALSE(base.CheckDownLoadFile("", file.c_str()));
    EXPECT_FALSE(base.CheckDownLoadFile("5aa4ea76732da00af05f086ec2b02d1d", folders.path("missing").c_str()));
}

// ---- the check ----------------------------------------------------------------

TEST_F(Gateway, CheckIsSignedAndItsCompressedAnswerRead)
{
    // Nothing is fetched from this URL; the test only reads the answer that carries it.
    const std::string answer = UpdateAnswer("http://127.0.0.1:1/p", "abc", 10);
    FakeGateway gateway([&](const Request& r, Reply& reply) {
        // Compressing only on request ties the test to the header: the client must both announce
        // gzip and unpack it to see the update.
        if (r.Header("accept-encoding").find("gzip") != std::string::npos)
            reply.Send(200, {"Content-Type: application/json", "Content-Encoding: gzip"}, uptest::Gzip(answer));
        else
            reply.Send(200, {"Content-Type: application/json"}, answer);
    });
    Configure(gateway.Url("/"));
    const UpdateVersionInfo info = controller.GetUpdateVersion();
    EXPECT_TRUE(info.hasUpdate);
    EXPECT_EQ(info.fileMd5, "abc");

    const std::vector<Request> requests = gateway.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const Request& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/");
    EXPECT_EQ(r.Header("appkey"), "head-key-one");
    EXPECT_EQ(r.Header("module"), "ifp-ota-platform");
    EXPECT_EQ(r.Header("method"), "getUpdateData");
    EXPECT_EQ(r.Header("accept-encoding"), "gzip, deflate, br") << "the header on the wire is unchanged";
    EXPECT_EQ(r.Header("content-type"), "application/json");
    for (const std::string& line : r.headerLines)
        EXPECT_EQ(line.find("POST / HTTP / 1.1"), std::string::npos) << "an entry without a colon is not sent";
    // The time is taken from the request because the signature covers it; a fresh clock value
    // would give a different signature.
    const int64_t timestamp = std::stoll(r.Header("timestamp"));
    OtaBase base;
    EXPECT_EQ(r.Header("sign"), base.ProduceSign("secret-0000", timestamp, r.body)) << "signed over the body as sent";
    EXPECT_EQ(r.body, base.PackBody({"appkey-hex", "policy-1", "android_rom", "3.2.0.1", "uuid-1234", ""}));
    // The body keeps the blanks around the colon that the signature's reduced text drops, so the
    // two must not be mixed up.
    EXPECT_NE(r.body.find("\"interfaceName\" : \"com.zaz.ota.update.service.api.UpdateDataApiService\""),
              std::string::npos);
    // The log holds the plain JSON although gzip was sent, so logging happens after unpacking.
    EXPECT_TRUE(recorder.Logged("check data response:" + answer));
}

TEST_F(Gateway, UnansweredCheckHasNoUpdate)
{
    FakeGateway gateway([&](const Request&, Reply& reply) {
        reply.Send(200, {}, "{\"status\":1,\"data\":{\"hasUpdate\":false}}");
    });
    Configure(gateway.Url("/"));
    // A well-formed answer that says there is no update; the second half has nobody answering at
    // all.
    EXPECT_FALSE(controller.GetUpdateVersion().hasUpdate);
    Configure("http://127.0.0.1:" + std::to_string(kstest::FreeLoopbackPort()) + "/");
    EXPECT_FALSE(controller.GetUpdateVersion().hasUpdate);
    // 7 is libcurl's code for a connection that could not be made, which is what the unused port
    // produces.
    EXPECT_TRUE(recorder.Logged("response return is fail, code :7"));
}

// ---- the download -------------------------------------------------------------

TEST_F(Gateway, DownloadsFreshAndResumes)
{
    const std::string package = Package(300000);
    // The handler captures this by reference, so each case switches the server's behaviour before
    // its download starts.
    bool honour = true;
    FakeGateway gateway([&](const Request& r, Reply& reply) {
        // The handler uses the gateway it belongs to for the URL. That works because requests come
        // only after Configure, when the constructor has finished and the port is known.
        if (r.method == "POST")
            reply.Send(200, {}, UpdateAnswer(gateway.Url("/pkg"), Md5Of(package), package.size()));
        else
            uptest::ServePackage(r, reply, package, honour);
    });
    Configure(gateway.Url("/"));
    // DownLoadNewVersion is given just a file path, so the URL, MD5 and size have to come from
    // this check. One check serves the three cases because the answer stays the same.
    ASSERT_TRUE(controller.GetUpdateVersion().hasUpdate);

    const struct {
        const char* name;
        // The partial file is a true beginning of the package, so a correct resume at 100000 needs
        // just the remaining 200000 bytes.
        size_t partial;  // bytes already in the file
        bool honourRange;
        const char* range;  // the Range the server must see, "" for none
    } cases[] = {
        {"fresh", 0, true, ""},
        {"resumed", 100000, true, "bytes=100000-"},
        {"resumed, Range ignored", 100000, false, "bytes=100000-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path().c_str());
        if (c.partial)
            kstest::WriteFile(path(), package.substr(0, c.partial));
        honour = c.honourRange;
        // The list also holds the check and the earlier cases, so the count taken here is the
        // index of this case's first request.
        const size_t before = gateway.Requests().size();
        recorder.progress_.clear();
        EXPECT_TRUE(controller.DownLoadNewVersion(path().c_str()));
        // When the Range is ignored the server sends 300000 bytes from the start. Appending them
        // to the partial file would give 400000, so the client has to start the file over.
        EXPECT_EQ(kstest::ReadFile(path()), package);
        const std::vector<Request> requests = gateway.Requests();
        ASSERT_GT(requests.size(), before);
        // Header returns an empty string for a missing name, so the fresh case also proves that no
        // Range was sent.
        EXPECT_EQ(requests[before].Header("range"), c.range);
        const auto progress = recorder.progress();
        ASSERT_FALSE(progress.empty());
        EXPECT_TRUE(progress.back().finish);
        EXPECT_TRUE(progress.back().success);
        EXPECT_EQ(progress.back().percent, 100);
        if (c.partial && c.honourRange) {
            // Percentages are over the whole package, the resumed part included.
            EXPECT_EQ(progress.front().total, double(package.size()));
            EXPECT_GE(progress.front().now, double(c.partial));
        }
    }
}

TEST_F(Gateway, BadPackagesAreRefused)
{
    const std::string package = Package(50000);
    // The handler reads these three by reference; each case sets them before its check, so the
    // answer and the download match.
    std::string served;
    std::string url;
    int64_t announced = 0;
    FakeGateway gateway([&](const Request& r, Reply& reply) {
        // The MD5 is that of the good package in each case, whatever is served.
        if (r.method == "POST")
            reply.Send(200, {}, UpdateAnswer(url, Md5Of(package), static_cast<size_t>(announced)));
        else if (r.path == "/pkg-missing")
            reply.Send(404, {}, "no such package");
        else
            uptest::ServePackage(r, reply, served, true);
    });
    Configure(gateway.Url("/"));
    // The corrupt package keeps its length of 50000 and changes the last byte, so only the MD5 can
    // reveal it. The doubled one begins with the good package and runs to 100000 bytes, which
    // tests the size limit.
    const struct {
        const char* name;
        std::string served;
        std::string url;
        int64_t announced;
        bool requested;  // the package host is asked at all
    } cases[] = {
        {"corrupt", package.substr(0, 49999) + "x", gateway.Url("/pkg"), 50000, true},
        {"longer than announced", package + package, gateway.Url("/pkg"), 50000, true},
        {"scheme not allowed", package, "file:///etc/hostname", 50000, false},
        {"missing", package, gateway.Url("/pkg-missing"), 50000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        served = c.served;
        url = c.url;
        announced = c.announced;
        ::unlink(path().c_str());
        // The check is repeated for each case because it brings the controller the new URL.
        ASSERT_TRUE(controller.GetUpdateVersion().hasUpdate);
        // Counted after the check, so a larger number later means that the package itself was
        // requested. For the file: URL it has to stay the same.
        const size_t before = gateway.Requests().size();
        recorder.progress_.clear();
        controller.DownLoadNewVersion(path().c_str());
        const auto progress = recorder.progress();
        ASSERT_FALSE(progress.empty());
        EXPECT_TRUE(progress.back().finish);
        EXPECT_FALSE(progress.back().success);
        EXPECT_TRUE(recorder.Logged("download file fail, because of md5"));
        EXPECT_EQ(gateway.Requests().size() > before, c.requested);
        struct stat st {};
        // Either outcome is accepted: the refused file may be gone, or it may remain as long as it
        // holds no more than the announced 50000 bytes.
        if (::stat(path().c_str(), &st) == 0) {
            EXPECT_LE(st.st_size, c.announced) << "never more than announced on disk";
        }
    }
}

TEST_F(Gateway, StalledDownloadEndsWithAFailure)
{
    const std::string package = Package(20000);
    FakeGateway gateway([&](const Request& r, Reply& reply) {
        if (r.method == "POST") {
            reply.Send(200, {}, UpdateAnswer(gateway.Url("/pkg"), Md5Of(package), package.size()));
            return;
        }
        // Promises 20000 bytes, sends 1000 and leaves the connection open, so the client sees
        // neither an end nor an error and has to give up by its own limit.
        reply.Write("HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n" + package.substr(0, 1000));
        // The loop must end on stopping(): the gateway's destructor joins this worker and would
        // otherwise wait forever.
        while (!gateway.stopping())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    Configure(gateway.Url("/"));
    controller.SetStallTimeout(2);
    ASSERT_TRUE(controller.GetUpdateVersion().hasUpdate);
    // Transfer is called directly to see its own result, without the package check that follows a
    // full download.
    EXPECT_EQ(controller.Transfer(gateway.Url("/pkg"), path(), package.size()), -1);
    EXPECT_TRUE(recorder.Logged("download failed"));
    // The 1000 bytes must survive the failure, since a later download can ask for the rest with a
    // Range from 1000.
    EXPECT_EQ(kstest::ReadFile(path()), package.substr(0, 1000)) << "kept for a resumed download";
}

// Cancelling ends the transfer at its next progress call, and a package of
// 3 MiB cannot arrive in less than 2 s at 1 MiB/s (libcurl lets a first burst
// of about 1.6 MB through before it paces; a slow machine only makes the
// bound easier to meet).
TEST_F(Gateway, CancelAndRateCap)
{
    const std::string package = Package(3 * 1024 * 1024);
    // For the cancelled download the gateway sends the first 64 KiB and then
    // holds the rest back, so that the package cannot be complete before the
    // cancel lands however late a loaded machine runs the test.
    std::atomic<bool> holdBack{false};
    FakeGateway gateway([&](const Request& r, Reply& reply) {
        if (r.method == "POST") {
            reply.Send(200, {}, UpdateAnswer(gateway.Url("/pkg"), Md5Of(package), package.size()));
        } else if (holdBack.load()) {
            reply.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(package.size()) + "\r\n\r\n" +
                        package.substr(0, 64 * 1024));
            while (!gateway.stopping())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else {
            uptest::ServePackage(r, reply, package, true);
        }
    });
    Configure(gateway.Url("/"));
    ASSERT_TRUE(controller.GetUpdateVersion().hasUpdate);

    // Started after the check, so the time covers the download alone. The test sets no rate, so
    // the cap it measures is the controller's own.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(controller.DownLoadNewVersion(path().c_str()));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_TRUE(recorder.progress().back().success);

    ::unlink(path().c_str());
    // The first download left a successful entry with bytes in it, which would satisfy the wait
    // below before the second one had begun.
    recorder.progress_.clear();
    holdBack = true;
    // DownLoadNewVersion blocks until the download ends, so it needs a second thread for the
    // cancel to reach it halfway.
    std::thread download([&] { controller.DownLoadNewVersion(path().c_str()); });
    // Waits for the first received bytes, so the cancel meets a running transfer and not one that
    // has yet to start.
    EXPECT_TRUE(kstest::WaitUntil([&] {
        const auto p = recorder.progress();
        return !p.empty() && p.back().now > 0;
    }));
    controller.DownLoadCancel();
    // The join comes before the last entry is read, because the closing callback may arrive after
    // the cancel call returns.
    download.join();
    const auto progress = recorder.progress();
    EXPECT_TRUE(progress.back().finish);
    EXPECT_FALSE(progress.back().success);
    struct stat st {};
    // The file has to exist here, unlike after a refused package. The gateway sent 64 KiB of the 3
    // MiB, so a full-size file would be wrong.
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    EXPECT_LT(st.st_size, static_cast<off_t>(package.size())) << "the partial file stays";
}

// ---- the channel -------------------------------------------------------------

// Over plain http whoever is on the path chooses the package and its MD5
// alike: a gateway or a package host away from this machine must be https.
// The remote host below listens on the namespace's adapter address, so a
// refused request is one it never received. A gateway on loopback, by
// address or by name, may still use http, for its own packages too.
TEST_F(Gateway, PlainHttpAwayFromThisMachineIsRefused)
{
    const std::string package = Package(20000);
    KS_RUN_IN_NETNS(net, {
        FakeGateway remote(
            [&](const Request& r, Reply& reply) {
                // The remote host would answer with a valid update, so a missing update can only
                // come from the client's refusal.
                if (r.method == "POST")
                    reply.Send(200, {}, UpdateAnswer(remote.Url("/pkg"), Md5Of(package), package.size()));
                else
                    uptest::ServePackage(r, reply, package, true);
            },
            net.local);
        KS_NETNS_REQUIRE(remote.port() > 0);
        Configure(remote.Url("/"));
        EXPECT_FALSE(controller.GetUpdateVersion().hasUpdate);
        EXPECT_TRUE(recorder.Logged("1 update gateway address refused: only https"));
        EXPECT_TRUE(remote.Requests().empty()) << "the gateway was asked";

        std::string announced;
        FakeGateway local([&](const Request& r, Reply& reply) {
            // The handler reads the announced URL by reference, which lets one local gateway name
            // a different package host in each case.
            if (r.method == "POST")
                reply.Send(200, {}, UpdateAnswer(announced, Md5Of(package), package.size()));
            else
                uptest::ServePackage(r, reply, package, true);
        });
        KS_NETNS_REQUIRE(local.port() > 0);
        const std::string byName = "http://localhost:" + std::to_string(local.port());
        const struct {
            // The first case joins a permitted gateway to a package host that is not; the other
            // two keep both on loopback, once by address and once by name.
            const char* name;
            std::string gateway;
            std::string package;
            bool installed;
        } cases[] = {
            {"package away from this machine", local.Url("/"), remote.Url("/pkg"), false},
            {"package of the local gateway", local.Url("/"), local.Url("/pkg"), true},
            {"gateway named localhost", byName + "/", byName + "/pkg", true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            ::unlink(path().c_str());
            // Set before the check, because the gateway puts it into its answer.
            announced = c.package;
            Configure(c.gateway);
            // The check has to succeed even when the package is on the remote host: the refusal
            // belongs to the download that follows.
            KS_NETNS_REQUIRE(controller.GetUpdateVersion().hasUpdate);
            recorder.progress_.clear();
            controller.DownLoadNewVersion(path().c_str());
            const auto progress = recorder.progress();
            KS_NETNS_REQUIRE(!progress.empty());
            EXPECT_TRUE(progress.back().finish);
            EXPECT_EQ(progress.back().success, c.installed);
            // The old file was unlinked above, so equal contents can only come from this download,
            // and the refused case must not produce them.
            EXPECT_EQ(kstest::ReadFile(path()) == package, c.installed);
        }
        EXPECT_TRUE(recorder.Logged("1 package address refused: only https"));
        EXPECT_TRUE(remote.Requests().empty()) << "the remote package host was asked";
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
}

}  // namespace
