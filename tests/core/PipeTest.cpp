// The update pipe: message format and the server's behaviour towards a real
// client on the same socket code the upgrade service uses.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include <json/json.h>
#include <gtest/gtest.h>

#include "core/PipeDataMoudle.h"
#include "core/PipeServer.h"
#include "platform/pipe/MessagePipe.h"
#include "tests/support/TestSupport.h"

namespace {

using ks::platform::PipeIo;

// Packs an empty value to show that both members are written even then: the root must hold exactly
// two, and the key travels as the integer 1 rather than as a name. The same text is then unpacked,
// so writer and reader are checked against each other.
TEST(PipeDataMoudleTest, MessageIsStyledObjectWithKeyAndValues)
{
    PipeDataMoudle packer;
    const std::string text = packer.PackageData(DataKey::CheckRequest, "");
    Json::Value root;
    ASSERT_TRUE(Json::Reader().parse(text, root));
    EXPECT_EQ(root.size(), 2u);
    EXPECT_EQ(root["Data_Key"].asInt(), 1);
    EXPECT_EQ(root["Data_values"].asString(), "");
    EXPECT_NE(text.find('\n'), std::string::npos) << "styled writer output expected";

    // This preset text would remain if unpacking skipped an empty value. Finding "" in its place
    // shows that an empty string is assigned like any other.
    std::string values = "untouched";
    EXPECT_EQ(packer.UnPackageData(text, values), DataKey::CheckRequest);
    EXPECT_EQ(values, "");
}

// Two kinds of bad input are kept apart. Text that does not parse yields kDataKeyInvalid and
// leaves the caller's string alone; text that parses but has the wrong shape falls back member by
// member, to 0 for the key and "" for the value.
TEST(PipeDataMoudleTest, NonJsonOrWrongKindsNeverThrow)
{
    PipeDataMoudle packer;
    std::string values = "kept";
    EXPECT_EQ(packer.UnPackageData("not json {", values), kDataKeyInvalid);
    EXPECT_EQ(values, "kept");

    // A number converts to text, so 5 comes back as "5". An object does not, so it becomes ""
    // while its key 4 is still returned. An array as the root has neither member and gives 0 and
    // "".
    const struct {
        const char* text;
        int key;
        const char* values;
    } cases[] = {
        {R"({"Data_Key": 4, "Data_values": {"a": 1}})", 4, ""},
        {R"({"Data_Key": "x", "Data_values": "v"})", 0, "v"},
        {R"({"Data_Key": 2, "Data_values": 5})", 2, "5"},
        {R"([1, 2])", 0, ""},
    };
    for (const auto& c : cases) {
        // No row expects this text, so the rows that expect "" fail if the out-parameter was left
        // unwritten.
        std::string v = "before";
        EXPECT_EQ(static_cast<int>(packer.UnPackageData(c.text, v)), c.key) << c.text;
        EXPECT_EQ(v, c.values) << c.text;
    }
    // The record readers fall back in the same way: an object where a bool belongs reads as false,
    // an array where a string belongs as "". For the progress reader the root itself is an array,
    // which leaves progress at 0.
    const PXMOtaCheckDataResponse check = packer.UnPackagePXMOtaCheckResponse(R"({"hasUpdate": {}, "name": []})");
    EXPECT_FALSE(check.hasUpdate);
    EXPECT_EQ(check.name, "");
    const PXMOtaDownLoadDataResponse progress = packer.UnPackagePXMOtaDownLoadDataResponse("[]");
    EXPECT_EQ(progress.progress, 0);
}

// Each record is packed and fed straight back to its reader, so a member name that differs between
// the two sides shows up as a lost value.
TEST(PipeDataMoudleTest, RecordsSurvivePackingUnchanged)
{
    PipeDataMoudle packer;
    const StartConfig config{"appKey", "9f6c-uuid", "policy-7", "3.2.0.1"};
    const StartConfig config2 = packer.UnPackageStartConfigResponse(packer.PackageStartConfigResponse(config));
    EXPECT_EQ(config2.type, config.type);
    EXPECT_EQ(config2.deviceMac, config.deviceMac);
    EXPECT_EQ(config2.policyId, config.policyId);
    EXPECT_EQ(config2.versionCode, config.versionCode);

    // The two records have opposite flags and mix filled with empty strings. The second carries
    // quotes and a line break, which have to be escaped in the JSON to come back intact.
    for (const PXMOtaCheckDataResponse& r :
         {PXMOtaCheckDataResponse{true, "p1", "Update", "3.3.0.0", "", true},
          PXMOtaCheckDataResponse{false, "", "", "", "fixes \"quotes\"\nand lines", false}}) {
        const PXMOtaCheckDataResponse back = packer.UnPackagePXMOtaCheckResponse(packer.PackagePXMOtaCheckResponse(r));
        EXPECT_EQ(back.hasUpdate, r.hasUpdate);
        EXPECT_EQ(back.policyId, r.policyId);
        EXPECT_EQ(back.name, r.name);
        EXPECT_EQ(back.versionCode, r.versionCode);
        EXPECT_EQ(back.updateDesc, r.updateDesc);
        EXPECT_EQ(back.existFile, r.existFile);
    }
    // The two flags differ, so a swap would be noticed. 440401.5 has a fraction, so a count
    // narrowed to an integer on the way would come back as 440401 and fail.
    const PXMOtaDownLoadDataResponse d{false, true, 42, 1048576.0, 440401.5};
    const PXMOtaDownLoadDataResponse back =
        packer.UnPackagePXMOtaDownLoadDataResponse(packer.PackagePXMOtaDownLoadDataResponse(d));
    EXPECT_EQ(back.finsh, d.finsh);
    EXPECT_EQ(back.sucess, d.sucess);
    EXPECT_EQ(back.progress, d.progress);
    EXPECT_DOUBLE_EQ(back.dltotal, d.dltotal);
    EXPECT_DOUBLE_EQ(back.dlnow, d.dlnow);
}

// Stores deliveries for the test body to inspect. They can arrive while the test is polling
// count(), so a test that reads received directly has to hold the same mutex.
class Recorder : public PipeCallback {
public:
    // The length is kept beside the text because the two can disagree, as with a message that has
    // a zero byte inside.
    void Receice(PipeType type, int length, std::string text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back({type, length, std::move(text)});
    }
    struct Entry {
        PipeType type;
        int length;
        std::string text;
    };
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received.size();
    }
    std::mutex mutex;
    std::vector<Entry> received;
};

// Reads messages until one that is not the heartbeat arrives (or none within the bound).
std::string ReadNonHeartbeat(ks::platform::PipeConnection& c, int* heartbeats = nullptr)
{
    // A heartbeat uses up a round just as a wait without data does, so the loop ends after 50
    // rounds even if nothing but heartbeats comes.
    for (int i = 0; i < 50; ++i) {
        if (!c.WaitReadable(200))
            continue;
        std::string m;
        // A failed read is turned into a marker text, so the caller's comparison prints "<closed>"
        // next to the message it wanted.
        if (c.Read(&m) != PipeIo::Ok)
            return "<closed>";
        if (m == "heartbeat") {
            if (heartbeats)
                ++*heartbeats;
            continue;
        }
        return m;
    }
    return "<none>";
}

// The folders are a fixture member so that they exist before a test body starts its server and are
// removed after that server, a local of the body, has been destroyed.
class PipeServerTest : public ::testing::Test {
protected:
    kstest::TempFolders folders;  // XDG_RUNTIME_DIR points into the test's own folder
    // The name has the Windows pipe form. PipeSocketPath maps it to the Unix socket path that the
    // raw clients below connect to.
    const char* name = "\\\\.\\pipe\\PipeName_Test_Pipe";
};

TEST_F(PipeServerTest, QueuedBeforeConnectIsDeliveredInOrderAsSeparateMessages)
{
    PipeServer server;
    Recorder recorder;
    server.Register(&recorder);
    // Both messages are queued before Start, when no client can exist, so the server has to hold
    // them until one connects.
    server.InsertData("first");
    server.InsertData("second");
    server.Start(name);
    std::unique_ptr<ks::platform::PipeConnection> client;
    // Connecting is retried because the server may not be accepting yet when Start returns. The
    // assignment inside the predicate keeps the connection of the attempt that succeeded.
    ASSERT_TRUE(kstest::WaitUntil([&] { return (client = ks::platform::ConnectPipe(name)) != nullptr; }));
    EXPECT_EQ(ReadNonHeartbeat(*client), "first");
    EXPECT_EQ(ReadNonHeartbeat(*client), "second");
}

TEST_F(PipeServerTest, HeartbeatSizedMessagesAreDroppedOthersDelivered)
{
    PipeServer server;
    Recorder recorder;
    server.Register(&recorder);
    server.SetType(kPipeTypeUpdate);
    server.Start(name);
    std::unique_ptr<ks::platform::PipeConnection> client;
    ASSERT_TRUE(kstest::WaitUntil([&] { return (client = ks::platform::ConnectPipe(name)) != nullptr; }));
    // The explicit length is needed: built from the literal alone, the string would end at the
    // zero byte as "abc".
    const std::string withZero("abc\0def", 7);
    // "123456789" and "ABCDEFGHI" have nine characters, as "heartbeat" does, and are dropped for
    // that size whatever they say. The ones with 10 and 7 bytes get through, hence the wait for
    // two deliveries.
    for (const std::string& m : {std::string("123456789"), std::string("1234567890"), withZero, std::string("ABCDEFGHI")})
        ASSERT_EQ(client->Write(m), PipeIo::Ok);
    ASSERT_TRUE(kstest::WaitUntil([&] { return recorder.count() >= 2; }));
    // Give a wrongly delivered third message the chance to show up.
    ASSERT_EQ(client->Write("sentinel-x"), PipeIo::Ok);
    // The sentinel is sent last, so a nine-character message let through would stand before it and
    // upset either the count of 3 or the text in third place.
    ASSERT_TRUE(kstest::WaitUntil([&] { return recorder.count() >= 3; }));
    std::lock_guard<std::mutex> lock(recorder.mutex);
    ASSERT_EQ(recorder.received.size(), 3u);
    EXPECT_EQ(recorder.received[0].text, "1234567890");
    EXPECT_EQ(recorder.received[0].length, 10);
    // The text stops at the zero byte, while the length still counts the 7 bytes sent.
    EXPECT_EQ(recorder.received[1].text, "abc");
    EXPECT_EQ(recorder.received[1].length, 7);
    EXPECT_EQ(recorder.received[2].text, "sentinel-x");
    EXPECT_EQ(recorder.received[2].type, kPipeTypeUpdate);
}

TEST_F(PipeServerTest, IdleServerSendsHeartbeatAndServesNextClientAfterDisconnect)
{
    PipeServer server;
    server.Start(name);
    std::unique_ptr<ks::platform::PipeConnection> client;
    ASSERT_TRUE(kstest::WaitUntil([&] { return (client = ks::platform::ConnectPipe(name)) != nullptr; }));
    std::string m;
    ASSERT_TRUE(client->WaitReadable(5000));
    ASSERT_EQ(client->Read(&m), PipeIo::Ok);
    EXPECT_EQ(m, "heartbeat");
    client.reset();

    // The next client is served once the old connection has ended: its first
    // heartbeat proves it, and what is queued from then on reaches it.
    ASSERT_TRUE(kstest::WaitUntil([&] { return (client = ks::platform::ConnectPipe(name)) != nullptr; }));
    ASSERT_TRUE(client->WaitReadable(5000));
    ASSERT_EQ(client->Read(&m), PipeIo::Ok);
    EXPECT_EQ(m, "heartbeat");
    server.InsertData("for the next client");
    EXPECT_EQ(ReadNonHeartbeat(*client), "for the next client");
}

// A raw client: a peer may send more than our own writer ever would.
int RawConnect(const std::string& path)
{
    // SOCK_SEQPACKET keeps message boundaries, so one send reaches the server as one message.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        // Callers use -1 to try again while the server is not listening yet.
        return -1;
    }
    return fd;
}

TEST_F(PipeServerTest, OversizedMessageEndsTheConnectionOnly)
{
    PipeServer server;
    Recorder recorder;
    server.Register(&recorder);
    server.Start(name);
    const std::string path = ks::platform::PipeSocketPath(name);
    int fd = -1;
    ASSERT_TRUE(kstest::WaitUntil([&] { return (fd = RawConnect(path)) >= 0; }));
    // A packet has to fit into the send buffer whole, or send fails instead of splitting it. This
    // asks for 1048576 bytes before the large sends; the kernel may grant less.
    int size = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    // Exactly kPipeMaxMessage bytes must be delivered, 10 more must end the connection. The
    // message at the limit goes first, while the connection still stands.
    const std::string limit(ks::platform::kPipeMaxMessage, 'y');
    const std::string big(ks::platform::kPipeMaxMessage + 10, 'x');
    ASSERT_EQ(::send(fd, limit.data(), limit.size(), MSG_NOSIGNAL), static_cast<ssize_t>(limit.size()));
    ASSERT_EQ(::send(fd, big.data(), big.size(), MSG_NOSIGNAL), static_cast<ssize_t>(big.size()));
    ASSERT_TRUE(kstest::WaitUntil([&] { return recorder.count() == 1; }));
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        EXPECT_EQ(recorder.received[0].length, static_cast<int>(ks::platform::kPipeMaxMessage));
    }
    // The server hangs up on the oversized message ...
    char b;
    pollfd p{fd, POLLIN, 0};
    bool closed = false;
    // Up to 100 polls of 100 ms, about 10 seconds. A recv of 0 is the hang-up; a pending heartbeat
    // gives 1 and the loop goes on, the rest of that packet being discarded.
    for (int i = 0; i < 100 && !closed; ++i) {
        if (::poll(&p, 1, 100) > 0) {
            ssize_t n = ::recv(fd, &b, 1, MSG_DONTWAIT);
            closed = n == 0;
        }
    }
    EXPECT_TRUE(closed);
    ::close(fd);
    // ... and serves the next client.
    std::unique_ptr<ks::platform::PipeConnection> client;
    ASSERT_TRUE(kstest::WaitUntil([&] { return (client = ks::platform::ConnectPipe(name)) != nullptr; }));
    ASSERT_EQ(client->Write("still served"), PipeIo::Ok);
    EXPECT_TRUE(kstest::WaitUntil([&] { return recorder.count() == 2; }));
}

TEST_F(PipeServerTest, ClientOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    PipeServer server;
    Recorder recorder;
    server.Register(&recorder);
    server.Start(name);
    // A client of the same user gets in first, so the refusal below cannot be mistaken for a
    // server that has not started.
    ASSERT_TRUE(kstest::WaitUntil([&] { return ks::platform::ConnectPipe(name) != nullptr; }));
    // Even with the socket file opened up, the peer-credential check refuses.
    const std::string path = ks::platform::PipeSocketPath(name);
    // The socket, its folder and the root are all opened up, since a closed one would stop the
    // child in connect and the credential check would not be reached.
    ASSERT_EQ(chmod(path.c_str(), 0777), 0);
    ASSERT_EQ(chmod(folders.path("runtime").c_str(), 0777), 0);
    ASSERT_EQ(chmod(folders.root().c_str(), 0755), 0);
    fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child reports through its exit code: 0 refused, 1 served, 2 still open but silent
        // after about 5 seconds, 3 user not changed. It leaves with _exit so that the exit
        // handlers inherited from the test process do not run twice.
        if (setuid(65534) != 0)
            _exit(3);
        // Straight to the receiver's socket: this user's own pipe end would
        // look in its own runtime folder.
        const int c = RawConnect(path);
        if (c < 0)
            _exit(0);  // refused at connect
        ::send(c, "from another user", 17, MSG_NOSIGNAL);
        // Refused connections are closed by the server without reading.
        pollfd p{c, POLLIN, 0};
        for (int i = 0; i < 50; ++i) {
            if (::poll(&p, 1, 100) > 0) {
                char m[16];
                // Any data, a heartbeat included, means the connection was served. End of stream
                // and a receive error both count as refused.
                _exit(::recv(c, m, sizeof m, 0) > 0 ? 1 : 0);
            }
        }
        _exit(2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // At 17 bytes the child's message is longer than a heartbeat, so its absence here is not due
    // to the size rule.
    EXPECT_EQ(recorder.count(), 0u);
}

}  // namespace
