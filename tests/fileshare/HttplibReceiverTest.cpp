// The upload server over real HTTP, inside a network namespace of the test's
// own (it binds the adapter's address, 10.77.0.1 there).
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "command/transport/PeerLog.h"
#include "fileshare/FileWriter.h"
#include "fileshare/HttplibReceiver.h"
#include "fileshare/ZipFileWriter.h"
#include "platform/log/LogBudget.h"
#include "tests/fileshare/FiledropTestUtil.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/TestSupport.h"

using filedroptest::Bytes;
using filedroptest::ListTree;

namespace {

const char* const kSender = "5b0e7c1a-sender-uuid";
// Query() and the raw requests put the token and the sender into the URL as they are, so both must
// consist of characters that need no percent-encoding.
const char* const kToken = "Q7fK2mZp9XwL4cVb8NtR1yHs6GdJ3aEu";
// Both ends belong to the range: a receiver may get 49325 as well as 49400.
const std::pair<uint16_t, uint16_t> kPorts{49325, 49400};

using Writers = std::map<std::string, std::shared_ptr<IFileWriter>>;

// One receiver with recording call-backs and a client for it.
struct Upload {
    // Declared before downloads, whose initialiser calls folders.path(); members are initialised
    // in the order of their declaration.
    kstest::TempFolders folders;
    std::string downloads = folders.path("home/Downloads");
    // Guards progress and errors, which the call-backs write while the test's own thread reads
    // them through Progress() and Errors().
    std::mutex mutex;
    std::vector<int> progress;  // under mutex
    int errors = 0;             // under mutex
    // Declared after the mutex and the two records because members are destroyed in reverse: the
    // receiver goes first, while what its call-backs write to still exists. Tests reset it early
    // to see what remains once the writers are gone.
    std::unique_ptr<HttplibReceiver> receiver;
    std::string host;
    // Filled by Start() from the receiver's URL; it is 0 when no port of the range could be bound.
    int port = 0;

    // Builds the receiver, starts it and notes where it listens. The result is that of
    // InitHttpReceiver, but host and port are set after a failure too, so a test can look at them
    // either way. The writers are moved into the receiver, so each Upload needs a map of its own.
    bool Start(const std::string& address, Writers writers, std::pair<uint16_t, uint16_t> ports = kPorts)
    {
        host = address;
        receiver = std::make_unique<HttplibReceiver>(kSender, address, std::move(writers), ports, kToken);
        // The call-backs capture this, so an Upload must stay where it is and outlive its
        // receiver. The folder is passed with a trailing slash, while downloads itself has none.
        const bool ok = receiver->InitHttpReceiver(
            downloads + "/",
            [this](int p) {
                std::lock_guard<std::mutex> lock(mutex);
                progress.push_back(p);
            },
            [this](HttpError e) {
                // The code handed over is expected to be 0 for each failure, so the tests tell
                // outcomes apart by the number of calls and not by the value.
                EXPECT_EQ(e, 0);
                std::lock_guard<std::mutex> lock(mutex);
                ++errors;
            });
        // Read only after the start, when the port has been chosen. A receiver that failed to
        // start must still give a URL with a number behind its last colon, since std::stoi throws
        // when it finds none.
        const std::string url = receiver->GetUrl();
        const auto colon = url.rfind(':');
        port = std::stoi(url.substr(colon + 1));
        return ok;
    }
    int Errors()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return errors;
    }
    // Returns a copy, so the caller can walk through it without the lock while the server goes on
    // reporting. Two calls may see different lengths, but entries are only ever added; call back()
    // only once the list is known not to be empty.
    std::vector<int> Progress()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return progress;
    }
    // An empty token or identifier leaves its parameter out altogether, which is how the cases
    // with a missing one are made. Query("T", "I", "fileName=a.txt") gives
    // "/api/uploadfiles?token=T&identifier=I&fileName=a.txt"; without extra the trailing "&"
    // stays. Static, so that raw requests can be built without an Upload.
    static std::string Query(const std::string& token, const std::string& identifier, const std::string& extra = "")
    {
        std::string q = "/api/uploadfiles?";
        if (!token.empty())
            q += "token=" + token + "&";
        if (!identifier.empty())
            q += "identifier=" + identifier + "&";
        return q + extra;
    }
    // Each item becomes one part of a single multipart request, sent over a connection of its own.
    // The result is the HTTP status, or -1 when no answer came, so a dropped connection cannot
    // pass for a 404.
    int Post(const httplib::MultipartFormDataItems& items, const std::string& token = kToken,
             const std::string& identifier = kSender)
    {
        httplib::Client cli(host, port);
        auto res = cli.Post(Query(token, identifier).c_str(), items);
        return res ? res->status : -1;
    }
    // The file name goes into the query and is encoded there, as the blank in "movie clip.mp4"
    // could not stand in a request line. The body is a complete string, so its length is sent
    // ahead; as in Post(), -1 means no answer.
    int Put(const std::string& fileName, const std::string& body, const std::string& token = kToken,
            const std::string& identifier = kSender)
    {
        httplib::Client cli(host, port);
        auto res = cli.Put(Query(token, identifier, "fileName=" + httplib::detail::encode_query_param(fileName)).c_str(),
                           body, "application/octet-stream");
        return res ? res->status : -1;
    }
};

// Makes a fresh writer for each announced name. The size is what the sender promises and need not
// match what a test then sends: the refusal cases announce 3 bytes and send 4, or announce 5 and
// send 4.
Writers PlainWriters(const std::map<std::string, uint64_t>& sizes)
{
    Writers w;
    for (const auto& [name, size] : sizes)
        w[name] = std::make_shared<FileWriter>(size, "md5");
    return w;
}

// Progress has to rise strictly and end in 99, 100: all 400 announced bytes having arrived is not
// yet completion, and 100 is kept for the finished upload. A name already taken in the folder is
// not overwritten; the new content goes to "b (1).bin".
TEST(UploadServer, StoresAMultipartPostAndAPutAndReportsProgress)
{
    // The body returns an int, so it uses EXPECT macros throughout: the fatal ASSERT ones need a
    // function that returns void. The three receivers live side by side, and each takes a port of
    // its own from the range.
    KS_RUN_IN_NETNS(addr, {
        Upload up;
        kstest::WriteFile(up.downloads + "/b.bin", "already here");
        EXPECT_TRUE(up.Start(addr.local, PlainWriters({{"a.txt", 100}, {"b.bin", 300}})));
        EXPECT_EQ(up.receiver->GetUrl(), "http://10.77.0.1:" + std::to_string(up.port) + "/api/uploadfiles");
        EXPECT_GE(up.port, 49325);
        EXPECT_LE(up.port, 49400);
        const std::string a = Bytes(100, 1), b = Bytes(300, 2);
        EXPECT_EQ(up.Post({{"file", a, "a.txt", "text/plain"}, {"file", b, "b.bin", "application/octet-stream"}}), 200);
        EXPECT_EQ(kstest::ReadFile(up.downloads + "/a.txt"), a);
        EXPECT_EQ(kstest::ReadFile(up.downloads + "/b.bin"), "already here");
        EXPECT_EQ(kstest::ReadFile(up.downloads + "/b (1).bin"), b);
        EXPECT_EQ(ListTree(up.downloads).size(), 3u);
        const auto p = up.Progress();
        EXPECT_FALSE(p.empty());
        for (size_t i = 1; i < p.size(); ++i)
            EXPECT_LT(p[i - 1], p[i]);
        EXPECT_GE(p.size(), 2u);
        if (p.size() >= 2) {
            EXPECT_EQ(p[p.size() - 2], 99);
            EXPECT_EQ(p.back(), 100);
        }
        EXPECT_EQ(up.Errors(), 0);

        // Larger than a read and a file buffer, not a multiple of either.
        Upload single;
        const size_t clipBytes = (5u << 19) + 7;
        EXPECT_TRUE(single.Start(addr.local, PlainWriters({{"movie clip.mp4", clipBytes}})));
        const std::string clip = Bytes(clipBytes, 9);
        EXPECT_EQ(single.Put("movie clip.mp4", clip), 200);
        EXPECT_EQ(kstest::ReadFile(single.downloads + "/movie clip.mp4"), clip);
        EXPECT_EQ(single.Progress().back(), 100);
        for (int v : single.Progress())
            EXPECT_TRUE(v >= 0 && v <= 100) << v;
        EXPECT_EQ(single.Errors(), 0);

        // A PUT without a length comes chunked.
        Upload chunked;
        EXPECT_TRUE(chunked.Start(addr.local, PlainWriters({{"notes.txt", 150000}})));
        const std::string notes = Bytes(150000, 11);
        httplib::Client cli(chunked.host, chunked.port);
        const auto res = cli.Put(
            Upload::Query(kToken, kSender, "fileName=notes.txt").c_str(),
            [&](size_t offset, httplib::DataSink& sink) {
                // The client calls this again and again with the number of bytes already sent.
                // 150000 bytes go out as 15 pieces of 10000; the call with offset 150000 finds
                // nothing left and done() ends the body.
                if (offset < notes.size())
                    sink.write(notes.data() + offset, std::min<size_t>(10000, notes.size() - offset));
                else
                    sink.done();
                // Returning false here would cancel the request.
                return true;
            },
            "application/octet-stream");
        EXPECT_TRUE(res && res->status == 200);
        EXPECT_EQ(kstest::ReadFile(chunked.downloads + "/notes.txt"), notes);
        EXPECT_EQ(chunked.Errors(), 0);
        return 0;
    });
}

// Each refused request is answered 404 and writes nothing. A failed upload of
// the transfer's own sender reaches the error call-back exactly once; a
// request without the transfer's token and identifier, which any host can
// send, does not reach it at all.
struct Refusal {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* what;
    // Names and sizes the receiver expects; the request below may deviate from them.
    std::map<std::string, uint64_t> announced;
    // True sends a PUT with the name in the query, false a multipart POST with the name in the
    // part.
    bool put;
    std::string fileName;  // part file name or PUT fileName
    std::string body;
    std::string token;
    std::string identifier;
    // The default fits the sender's own failed uploads. Rows with a wrong or missing token or
    // identifier set it to 0.
    int errors = 1;
};
// Found by GoogleTest through the argument's type, so that a failure shows the case's name and not
// a dump of the struct's bytes.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.what; }

class RefusedUpload : public ::testing::TestWithParam<Refusal> {};

// The home folder is expected to hold its four entries and no more: a part named "../a.txt" that
// was followed would land beside Downloads and make five. Progress may have been reported before
// the refusal but must stay at 99 or below, as 100 would announce a finished upload.
TEST_P(RefusedUpload, Answers404AndStoresNothing)
{
    const Refusal& c = GetParam();
    KS_RUN_IN_NETNS(addr, {
        Upload up;
        EXPECT_TRUE(up.Start(addr.local, PlainWriters(c.announced)));
        const int status = c.put ? up.Put(c.fileName, c.body, c.token, c.identifier)
                                 : up.Post({{"file", c.body, c.fileName, "text/plain"}}, c.token, c.identifier);
        EXPECT_EQ(status, 404);
        up.receiver.reset();  // writers gone: no temporary file may stay either
        EXPECT_TRUE(ListTree(up.downloads).empty());
        EXPECT_EQ(ListTree(up.folders.root() + "/home").size(), 4u) << "something written beside Downloads";
        EXPECT_EQ(up.Errors(), c.errors);
        for (int v : up.Progress())
            EXPECT_TRUE(v >= 0 && v <= 99) << v;
        return 0;
    });
}

// The values stand in the order of Refusal's fields. In "put_dotdot" the name ".." is itself
// announced, so finding a writer for it is not enough to accept it. In "put_two_writers" the file
// is a known one, but a PUT is only accepted when a single file was announced.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedUpload,
    ::testing::Values(
        Refusal{"post_wrong_token", {{"a.txt", 3}}, false, "a.txt", "abc", "WRONG", kSender, 0},
        Refusal{"post_missing_token", {{"a.txt", 3}}, false, "a.txt", "abc", "", kSender, 0},
        Refusal{"post_wrong_identifier", {{"a.txt", 3}}, false, "a.txt", "abc", kToken, "someone-else", 0},
        Refusal{"put_missing_identifier", {{"a.txt", 3}}, true, "a.txt", "abc", kToken, "", 0},
        Refusal{"put_wrong_token", {{"a.txt", 3}}, true, "a.txt", "abc", "WRONG", kSender, 0},
        Refusal{"post_unknown_part", {{"a.txt", 3}}, false, "other.txt", "abc", kToken, kSender},
        Refusal{"post_part_with_path", {{"a.txt", 3}}, false, "../a.txt", "abc", kToken, kSender},
        Refusal{"put_unknown_file", {{"a.txt", 3}}, true, "b.txt", "abc", kToken, kSender},
        Refusal{"put_dotdot", {{"..", 3}}, true, "..", "abc", kToken, kSender},
        Refusal{"put_two_writers", {{"a.txt", 3}, {"b.txt", 3}}, true, "a.txt", "abc", kToken, kSender},
        Refusal{"post_size_zero_with_data", {{"a.txt", 0}}, false, "a.txt", "abc", kToken, kSender},
        Refusal{"put_size_zero_with_data", {{"a.txt", 0}}, true, "a.txt", "abc", kToken, kSender},
        Refusal{"post_overshoot", {{"a.txt", 3}}, false, "a.txt", "abcd", kToken, kSender},
        Refusal{"put_overshoot", {{"a.txt", 3}}, true, "a.txt", "abcd", kToken, kSender},
        Refusal{"post_short", {{"a.txt", 5}}, false, "a.txt", "abcd", kToken, kSender},
        Refusal{"put_short", {{"a.txt", 5}}, true, "a.txt", "abcd", kToken, kSender}),
    [](const auto& info) { return std::string(info.param.what); });

// The writer is given the size of the archive, not of its unpacked content, because that is what
// arrives over the wire. The listing must hold the folders and files from inside and no
// "docs.zip".
TEST(UploadServer, UnpacksAZipUpload)
{
    KS_RUN_IN_NETNS(addr, {
        Upload up;
        const std::string zipPath = up.folders.path("docs.zip");
        const std::string deep = Bytes(70000, 4);
        EXPECT_TRUE(filedroptest::MakeZip(zipPath, {{"docs/a.txt", "alpha"}, {"docs/deep/er/b.bin", deep}}));
        const std::string zip = kstest::ReadFile(zipPath);
        Writers w;
        w["docs.zip"] = std::make_shared<ZipFileWriter>(zip.size(), "");
        EXPECT_TRUE(up.Start(addr.local, std::move(w)));
        EXPECT_EQ(up.Put("docs.zip", zip), 200);
        EXPECT_EQ(ListTree(up.downloads),
                  (std::set<std::string>{"docs", "docs/a.txt", "docs/deep", "docs/deep/er", "docs/deep/er/b.bin"}));
        EXPECT_EQ(kstest::ReadFile(up.downloads + "/docs/deep/er/b.bin"), deep);
        EXPECT_EQ(up.Errors(), 0);
        return 0;
    });
}

// A connection that sends the start of an upload and stops; null when it
// cannot connect or send.
std::unique_ptr<kstest::LoopbackClient> SendPartialPut(const std::string& host, int port, const std::string& fileName,
                                                       size_t announcedLength, const std::string& firstBytes)
{
    // The caller owns the connection; destroying the client ends it, which is how a test plays a
    // sender that goes away.
    auto upload = std::make_unique<kstest::LoopbackClient>();
    // The header announces the full length while only firstBytes follow, so the server's handler
    // is left waiting for the rest. fileName is not encoded here and must need no escaping.
    const std::string head = "PUT " + Upload::Query(kToken, kSender, "fileName=" + fileName) +
                             " HTTP/1.1\r\nHost: x\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(announcedLength) + "\r\n\r\n" + firstBytes;
    if (!upload->Connect(static_cast<unsigned short>(port), 0, host.c_str()) || !upload->Send(head))
        return nullptr;
    return upload;
}

// 300000 of 1000000 bytes make 30 percent; waiting for at least 29 ensures that the upload is well
// under way before the connection is dropped. The retry must leave exactly one entry in the
// folder, so no temporary file of the first attempt remains, and the error count must still be 1.
TEST(UploadServer, ClientGoneMidFileLeavesNoFileUnderItsName)
{
    KS_RUN_IN_NETNS(addr, {
        Upload up;
        EXPECT_TRUE(up.Start(addr.local, PlainWriters({{"big.iso", 1000000}})));
        auto upload = SendPartialPut(up.host, up.port, "big.iso", 1000000, Bytes(300000, 5));
        EXPECT_TRUE(upload);
        EXPECT_TRUE(kstest::WaitUntil([&] { return !up.Progress().empty() && up.Progress().back() >= 29; }));
        EXPECT_EQ(ListTree(up.downloads).count("big.iso"), 0u);
        upload.reset();
        EXPECT_TRUE(kstest::WaitUntil([&] { return up.Errors() == 1; }));
        EXPECT_EQ(ListTree(up.downloads).count("big.iso"), 0u);
        // The sender tries again on the same transfer and succeeds.
        const std::string all = Bytes(1000000, 6);
        EXPECT_EQ(up.Put("big.iso", all), 200);
        EXPECT_EQ(kstest::ReadFile(up.downloads + "/big.iso"), all);
        EXPECT_EQ(ListTree(up.downloads).size(), 1u);
        EXPECT_EQ(up.Errors(), 1);
        return 0;
    });
}

TEST(UploadServer, DestroyedDuringAnUploadEndsItWithOneError)
{
    // The wait for a first progress report makes sure a handler is busy with the upload before the
    // receiver is destroyed. The 100000 bytes sent by then are 1 percent of the announced length,
    // so the upload is far from complete.
    KS_RUN_IN_NETNS(addr, {
        Upload up;
        EXPECT_TRUE(up.Start(addr.local, PlainWriters({{"big.iso", 10000000}})));
        auto upload = SendPartialPut(up.host, up.port, "big.iso", 10000000, Bytes(100000, 5));
        EXPECT_TRUE(upload);
        if (!upload)
            return 1;
        EXPECT_TRUE(kstest::WaitUntil([&] { return !up.Progress().empty(); }));
        std::atomic<bool> destroyed{false};
        std::thread destroyer([&] {
            // Done on a second thread because the reset may have to wait for the handler, which
            // needs the bytes this test sends meanwhile. The flag is set only after the destructor
            // has returned.
            up.receiver.reset();
            destroyed = true;
        });
        // Keep the upload going so the handler sees the stop at its next piece.
        const std::string more(4096, 'x');
        while (!destroyed) {
            // The call must not block, or the loop could miss the flag: with a full socket buffer
            // it fails at once and is tried again after 5 ms. MSG_NOSIGNAL turns a closed
            // connection into an error as well, where SIGPIPE would end the process.
            if (send(upload->fd(), more.data(), more.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        destroyer.join();
        upload.reset();
        EXPECT_EQ(up.Errors(), 1);
        EXPECT_TRUE(ListTree(up.downloads).empty());
        return 0;
    });
}

TEST(UploadServer, BindsTheOneFreePortOfTheRangeOrFails)
{
    // With 49325 and 49327 held, 49326 is the only port left, and once the first receiver has it a
    // second one must fail with port 0 and one error. The last check waits because the answer to
    // the stop request can arrive before the port is closed.
    KS_RUN_IN_NETNS(addr, {
        const kstest::PortHolder a(49325, addr.local.c_str()), c(49327, addr.local.c_str());
        EXPECT_TRUE(a.held());
        EXPECT_TRUE(c.held());
        {
            Upload up;
            EXPECT_TRUE(up.Start(addr.local, PlainWriters({{"a.txt", 3}}), {49325, 49327}));
            EXPECT_EQ(up.port, 49326);
            EXPECT_EQ(up.Errors(), 0);
            // Another transfer finds the range full.
            Upload second;
            EXPECT_FALSE(second.Start(addr.local, PlainWriters({{"a.txt", 3}}), {49325, 49327}));
            EXPECT_EQ(second.port, 0);
            EXPECT_EQ(second.Errors(), 1);

            // "/api/stop" takes the transfer's token; after it the port is closed.
            httplib::Client cli(up.host, up.port);
            auto refused = cli.Get("/api/stop");
            EXPECT_TRUE(refused && refused->status == 404);
            auto stopped = cli.Get((std::string("/api/stop?token=") + kToken + "&identifier=" + kSender).c_str());
            EXPECT_TRUE(stopped && stopped->status == 200);
            EXPECT_TRUE(kstest::WaitUntil([&] { return !cli.Get("/api/stop"); }));
        }
        return 0;
    });
}

// Each failed start must be told twice: by the false result and by one call of the error
// call-back.
TEST(UploadServer, RefusesToStartWithoutAFolderOrAddress)
{
    Upload up;
    // The other tests start without making this folder themselves, so it has to be taken away
    // here.
    std::filesystem::remove_all(up.downloads);
    EXPECT_FALSE(up.Start("127.0.0.1", PlainWriters({{"a.txt", 3}})));
    EXPECT_EQ(up.Errors(), 1);
    Upload noAddress;
    EXPECT_FALSE(noAddress.Start("", PlainWriters({{"a.txt", 3}})));
    EXPECT_EQ(noAddress.Errors(), 1);
}


// Reads the kernel's figure for the whole process, so the client's own buffers count along with
// the server's. From a line such as "VmRSS:   5120 kB" atol skips the blanks after the colon,
// stops at the unit and gives 5120. Without such a line the result is -1.
long ResidentKiB()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// A connection whose sends give up after 2 s, when the server has stopped
// taking bytes.
std::unique_ptr<kstest::LoopbackClient> ConnectTo(const std::string& host, int port)
{
    auto client = std::make_unique<kstest::LoopbackClient>();
    if (!client->Connect(static_cast<unsigned short>(port), 0, host.c_str()))
        return nullptr;
    // Without a limit a blocking send would hang once the server stops reading but keeps the
    // connection open.
    client->SetSendTimeout(2000);
    return client;
}

// Sends `head`, then `filler` over and over until the server stops taking
// bytes or `limit` bytes went out; the bytes sent.
size_t SendEndlessly(const std::string& host, int port, const std::string& head, const std::string& filler,
                     size_t limit)
{
    // Held until the function returns, so the connection is closed by the time the caller measures
    // memory.
    const auto client = ConnectTo(host, port);
    if (!client)
        return 0;
    const int fd = client->fd();
    std::string block;
    // Large blocks keep the number of sends low, and whole fillers keep the chunk framing intact
    // from one block to the next. A chunk filler is 6 + 16384 + 2 = 16392 bytes, so 16 of them
    // make a block of 262272.
    while (block.size() < 256 * 1024)
        block += filler;
    size_t sent = 0;
    // Counts only when the head went out whole; otherwise sent stays 0 and the loop below is
    // skipped.
    if (send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size()))
        sent = head.size();
    // The limit is tested before each block, so the result can exceed it by up to one block. A
    // result of at least limit means that the server did not cut the stream off.
    while (sent && sent < limit) {
        // Zero or less covers both ways the server can refuse more: the send timeout has run out,
        // or the connection is closed.
        const ssize_t n = send(fd, block.data(), block.size(), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    return sent;
}

// Hosts that never end what they send, each followed by the sender's own
// upload: memory stays bounded, the server cuts the stream off and goes on
// serving.
TEST(UploadServer, EndlessHeadsAndChunksAreCutOffAndTheSenderIsServed)
{
    struct Hostile {
        const char* what;
        // Cases without the token must come before those with it. The error count is never reset
        // and is checked against 0 after each of the former, while a failed upload of the sender's
        // own may raise it.
        bool withToken;
        std::string head;
        std::string filler;
    };
    // Each chunk of the last case carries 0x4000 = 16384 bytes, so six make 98304 and the seventh
    // passes the announced 100000. The closing upload uses the same receiver, which shows that all
    // the cut-off streams left it able to serve.
    KS_RUN_IN_NETNS(addr, {
        Upload up;
        EXPECT_TRUE(up.Start(addr.local, PlainWriters({{"a.txt", 100000}})));
        const std::string put = "PUT " + Upload::Query(kToken, kSender, "fileName=a.txt") + " HTTP/1.1\r\nHost: x\r\n";
        const std::string anonymous = "PUT /api/uploadfiles?fileName=a.txt HTTP/1.1\r\nHost: x\r\n";
        const Hostile cases[] = {
            {"an endless header line", false, anonymous + "X-Filler: ", "a"},
            {"an endless request line", false, "GET /api/uploadfiles?x=", "a"},
            {"endless headers", false, anonymous, "X-Filler: a\r\n"},
            {"an endless chunk size line", false, anonymous + "Transfer-Encoding: chunked\r\n\r\n", "f"},
            {"an endless chunk size line with the token", true, put + "Transfer-Encoding: chunked\r\n\r\n", "f"},
            {"chunks beyond the announced size", true, put + "Transfer-Encoding: chunked\r\n\r\n",
             "4000\r\n" + std::string(0x4000, 'z') + "\r\n"},
        };
        constexpr size_t kLimit = 64u << 20;
        for (const Hostile& c : cases) {
            SCOPED_TRACE(c.what);
            // The growth allowed is 32 MiB, half of the 64 MiB a case may send, so a server that
            // kept the whole stream in memory would exceed it.
            const long before = ResidentKiB();
            const size_t sent = SendEndlessly(up.host, up.port, c.head, c.filler, kLimit);
            const long after = ResidentKiB();
            // Bytes still lying in the socket buffers count as sent, so the bound is the full
            // limit and not a size the server is meant to stop at.
            EXPECT_LT(sent, kLimit) << "the server went on reading";
            EXPECT_LT(after - before, 32 * 1024) << "resident KiB " << before << " -> " << after;
            if (!c.withToken)
                EXPECT_EQ(up.Errors(), 0) << "a stranger's request changes nothing";
        }
        const std::string content = Bytes(100000, 3);
        EXPECT_EQ(up.Put("a.txt", content), 200);
        EXPECT_EQ(kstest::ReadFile(up.downloads + "/a.txt"), content);
        return 0;
    });
}

// Connections without the token that send their heads a byte at a time take
// none of the server's two request threads.
TEST(UploadServer, SlowConnectionsWithoutTheTokenDoNotHoldUpTheSender)
{
    // Four slow connections are twice as many as the request threads, so they would occupy both if
    // reading a head took one. The 300 ms pause lets them get started, and the 3 s read timeout
    // turns a held-up upload into a missing answer.
    KS_RUN_IN_NETNS(addr, {
        Upload up;
        EXPECT_TRUE(up.Start(addr.local, PlainWriters({{"a.txt", 300000}})));
        std::atomic<bool> done{false};
        std::vector<std::thread> slow;
        for (int i = 0; i < 4; ++i) {
            // The thread refers to locals of the body, so it must be joined before the body
            // returns, and done must be set before the join or the loop could run on.
            slow.emplace_back([&] {
                const auto client = ConnectTo(up.host, up.port);
                const std::string head = "PUT /api/uploadfiles?fileName=a.txt&token=";
                // The 42 characters of the head take about 4.2 s at this pace, longer than the
                // sender waits for its answer. After them an "x" is added each time, so the
                // request line never ends. A failed connection leaves client null and the loop
                // does not run.
                for (size_t sent = 0; client && !done; ++sent) {
                    if (!client->Send(std::string(1, sent < head.size() ? head[sent] : 'x')))
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string content = Bytes(300000, 8);
        httplib::Client cli(up.host, up.port);
        cli.set_read_timeout(3, 0);
        const auto res = cli.Put(Upload::Query(kToken, kSender, "fileName=a.txt").c_str(), content,
                                 "application/octet-stream");
        done = true;
        for (auto& t : slow)
            t.join();
        EXPECT_TRUE(res && res->status == 200);
        EXPECT_EQ(kstest::ReadFile(up.downloads + "/a.txt"), content);
        EXPECT_EQ(up.Errors(), 0);
        return 0;
    });
}

// Requests without the transfer's token, sent while the sender's upload is
// under way, are answered 404 and leave the upload to complete.
TEST(UploadServer, RequestsWithAWrongTokenLeaveAnUploadUnderWayAlone)
{
    // 400000 of 1000000 bytes are in when the other requests arrive, two of them naming the same
    // file. Comparing the complete content at the end shows that their "abc" did not get into it
    // and that the remaining 600000 bytes joined on at the right place.
    KS_RUN_IN_NETNS(addr, {
        Upload up;
        EXPECT_TRUE(up.Start(addr.local, PlainWriters({{"big.iso", 1000000}})));
        const std::string all = Bytes(1000000, 6);
        auto upload = SendPartialPut(up.host, up.port, "big.iso", all.size(), all.substr(0, 400000));
        EXPECT_TRUE(upload);
        if (!upload)
            return 1;
        EXPECT_TRUE(kstest::WaitUntil([&] { return !up.Progress().empty() && up.Progress().back() >= 30; }));

        EXPECT_EQ(up.Put("big.iso", "abc", "WRONG"), 404);
        EXPECT_EQ(up.Post({{"file", "abc", "big.iso", "text/plain"}}, kToken, "someone-else"), 404);
        httplib::Client cli(up.host, up.port);
        const auto stop = cli.Get("/api/stop?token=WRONG");
        EXPECT_TRUE(stop && stop->status == 404);

        const std::string rest = all.substr(400000);
        EXPECT_TRUE(upload->Send(rest));
        char answer[256] = {};
        EXPECT_GT(recv(upload->fd(), answer, sizeof(answer) - 1, 0), 0);
        EXPECT_EQ(std::string(answer).rfind("HTTP/1.1 200", 0), 0u) << answer;
        upload.reset();
        EXPECT_EQ(kstest::ReadFile(up.downloads + "/big.iso"), all);
        EXPECT_EQ(up.Errors(), 0);
        EXPECT_EQ(up.Progress().back(), 100);
        return 0;
    });
}

// One request to the upload server at `port` from `source`, refused with
// 404; its connection reset, leaving no TIME_WAIT behind.
bool RefusedFrom(unsigned short port, const std::string& source, const std::string& path)
{
    kstest::LoopbackClient client;
    if (!client.Connect(port, 0, "127.0.0.1", source.c_str()) ||
        !client.Send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"))
        return false;
    // Zeroed and filled to at most 63 bytes, so it stays a terminated string. The status line
    // comes first in an answer, so this is enough to find the code.
    char answer[64] = {};
    const bool answered = recv(client.fd(), answer, sizeof(answer) - 1, 0) > 0;
    // Only after the answer has been read, since a reset discards what has not been.
    client.Reset();
    return answered && std::string(answer).find(" 404") != std::string::npos;
}

// Requests of strangers (a path the server does not serve) from several
// addresses: their lines are paced per address and in all by the budget the
// servers are given, every one left out is told (by a later line of its
// address, or kept for its next one), and a request from another address is
// logged meanwhile.
TEST(UploadServer, StrangersRequestLinesArePacedPerAddressAndInAllAndCounted)
{
    // Small, so that a few dozen requests spend it.
    static kslog::LogBudget budget({2048, 512, 4096, 2048, std::chrono::minutes(1), 16, std::chrono::seconds(5)});
    // The budget applies to all receivers of the process. It is static so that it still exists if
    // an ASSERT ends this test before the last line puts the usual one back.
    HttplibReceiver::UseLogBudget(budget);
    Upload up;
    ASSERT_TRUE(up.Start("127.0.0.1", PlainWriters({{"a.txt", 3}})));
    // Lines captured by earlier tests lie before this index and are left out of the count.
    const std::size_t from = kstest::CapturedLogLines().size();
    const auto port = static_cast<unsigned short>(up.port);
    const std::vector<std::string> strangers = {"127.0.0.51", "127.0.0.52", "127.0.0.53"};
    constexpr int kPerAddress = 60;
    // The addresses take turns, so all three draw on the shared budget at the same time and none
    // has spent its part before the others begin.
    for (int i = 0; i < kPerAddress; ++i)
        for (const std::string& stranger : strangers)
            ASSERT_TRUE(RefusedFrom(port, stranger, "/stranger-" + stranger));
    ASSERT_TRUE(RefusedFrom(port, "127.0.0.60", "/latecomer"));

    int written = 0;
    unsigned long long leftOut = 0;
    const auto lines = kstest::CapturedLogLines();
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (lines[i].find("/stranger-") == std::string::npos)
            continue;
        ++written;
        // A line that makes up for others ends like "; 12 left out". The number starts two
        // characters behind the semicolon, and std::stoull stops at the blank and adds 12.
        const std::size_t tail = lines[i].find("; ");
        if (tail != std::string::npos && lines[i].find(" left out", tail) != std::string::npos)
            leftOut += std::stoull(lines[i].substr(tail + 2));
    }
    for (const std::string& stranger : strangers) {
        // What each address still keeps, as its next line would tell it.
        unsigned long long kept = 0;
        const auto source = budget.SourceOf(stranger);
        // An address that has spent its part is not admitted until the budget has refilled, hence
        // the wait. The successful call also hands over the number of lines still untold.
        EXPECT_TRUE(kstest::WaitUntil([&] { return budget.Admit(*source, &kept); }));
        leftOut += kept;
    }
    // Each of the 3 * 60 = 180 requests must turn up exactly once: 20 lines written, for example,
    // would require 160 told as left out.
    EXPECT_EQ(written + leftOut, strangers.size() * kPerAddress) << written << " written, " << leftOut << " left out";
    // Together with the next check this makes sure that the budget did run short; with every line
    // written the sum above would hold without any pacing.
    EXPECT_GT(leftOut, 0u);
    EXPECT_LT(written, static_cast<int>(strangers.size()) * kPerAddress);
    EXPECT_TRUE(kstest::LogContains("/latecomer"));

    // The following test relies on the servers using this budget again.
    HttplibReceiver::UseLogBudget(PeerLog::Budget());
}

// The servers' lines are paced by the process's one budget of peers' lines,
// the command server's, from the start: once an address's command lines have
// spent its part, a request of that address writes no line, while one of
// another address is logged.
TEST(UploadServer, RequestLinesShareTheCommandServersBudgetFromTheStart)
{
    Upload up;
    ASSERT_TRUE(up.Start("127.0.0.1", PlainWriters({{"a.txt", 3}})));
    kslog::LogBudget& budget = PeerLog::Budget();
    const std::string flooding = "127.0.0.71";
    const auto source = budget.SourceOf(flooding);
    // Its connection's lines: its first lines' burst, then ten seconds of
    // its share at once.
    while (budget.Admit(*source))
        budget.Charge(*source, 1000);
    // The loop above ends as soon as the address is refused, a state a short refill would undo.
    // Waiting for one more admission and then charging ten seconds' worth of bytes keeps the
    // address out long enough for the request below.
    ASSERT_TRUE(kstest::WaitUntil([&] { return budget.Admit(*source); }));
    budget.Charge(*source, static_cast<std::size_t>(kslog::LogBudget::kPeerLines.bytesPerSecond * 10));

    const auto port = static_cast<unsigned short>(up.port);
    ASSERT_TRUE(RefusedFrom(port, flooding, "/after-its-command-lines"));
    ASSERT_TRUE(RefusedFrom(port, "127.0.0.72", "/of-another-address"));
    // Finding this line shows that refused requests are logged and captured at all; without it the
    // absence checked next would prove nothing.
    EXPECT_TRUE(kstest::LogContains("/of-another-address"));
    EXPECT_FALSE(kstest::LogContains("/after-its-command-lines"));
}

}  // namespace
