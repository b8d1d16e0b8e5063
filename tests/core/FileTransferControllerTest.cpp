// The file share controller with the real dispatcher, the real codec and real
// HTTP uploads, inside a network namespace of the test's own (the upload
// server binds the adapter's address). What the controller sends to a sender
// is taken where the command server would take it, decoded from its bytes.
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>

#include "command/dispatch/MessageDispatcher.h"
#include "command/messages/DataBuffer.h"
#include "command/sdk_serialize/DifferentProtocol.h"
#include "command/transport/CmdTcpManager.h"
#include "command/transport/MessageToClient.h"
#include "common/AppState.h"
#include "core/FileTransferController.h"
#include "tests/support/CommandRecords.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/TestSupport.h"

// Sets the adapter record the way the network monitor does. A test process
// that made AppState before forking into the namespace keeps the host's
// record without a monitor thread; this gives it the namespace's adapter.
class AppStateTestAccess {
public:
    static void Report(AppState* s, NetworkInfo info) { s->SetNetworkInfo(std::move(info)); }
};

namespace {

const char* const kSender = "0d6f2a9e-4c1b-4f7e-9a55-sender000001";

struct Sent {
    std::string uuid;
    int type = 0;
    int num = 0;
    uint32_t sequence = 0;
    Json::Value payload;
};

using kstest::CommandRecord;

// The sender's side of the command channel.
class FakeSenderLink {
public:
    FakeSenderLink()
    {
        MessageToClient::GetInstance()->RegisterCallback([this](std::string uuid, char* data, int length) {
            Record(uuid, std::string(data, static_cast<size_t>(length)));
        });
    }
    ~FakeSenderLink() { MessageToClient::GetInstance()->RegisterCallback(nullptr); }

    // Decodes a hand-built envelope with the real codec and queues it on the
    // real dispatcher, as the command server does for a received message.
    void Push(const std::string& uuid, int type, int num, uint32_t sequence, const std::string& json,
              const std::string& ip = "10.77.0.2")
    {
        auto message = Decode(type, num, sequence, json);
        if (message)
            MessageDispatcher::GetInstance()->PushMessage(ip, uuid, static_cast<char>(type),
                                                          static_cast<char>(num), message);
    }
    // The message the real codec makes of a hand-built envelope.
    static std::shared_ptr<SDK_Message::MessageHeader> Decode(int type, int num, uint32_t sequence,
                                                              const std::string& json)
    {
        const std::string record = CommandRecord(type, num, sequence, json);
        auto buffer = std::make_shared<DataBuffer>(record.data(), static_cast<int32_t>(record.size()));
        static std::atomic<int> keys{0};
        const std::string key = "test-" + std::to_string(++keys);
        auto messages = DifferentProtocol::Deserialize(key, buffer, true);
        DifferentProtocol::DropKey(key);
        EXPECT_EQ(messages.size(), 1u) << json;
        return messages.empty() ? nullptr : messages.front();
    }
    std::vector<Sent> Messages()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent.size();
    }

private:
    void Record(const std::string& uuid, const std::string& bytes)
    {
        uint64_t length = 0;
        size_t i = 0;
        for (; i < bytes.size() && i < 10; ++i) {
            length |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[i]) & 0x7f) << (7 * i);
            if ((static_cast<uint8_t>(bytes[i]) & 0x80) == 0)
                break;
        }
        KavroMessage e;
        EXPECT_EQ(bytes.size() - i - 1, length);
        EXPECT_TRUE(e.ParseFromString(bytes.substr(i + 1)));
        Sent s;
        s.uuid = uuid;
        s.type = e.cmdtype();
        s.num = e.cmdnum();
        s.sequence = static_cast<uint32_t>(e.sequence());
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        EXPECT_TRUE(reader->parse(e.payload().data(), e.payload().data() + e.payload().size(), &s.payload, &errors));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.push_back(std::move(s));
    }

    std::mutex m_mutex;
    std::vector<Sent> m_sent;  // under m_mutex
};

// The file transfer window's side: every signal, as emitted.
struct Window {
    struct Signal {
        bool error;
        std::string uuid, name;
        int fileNum;
        int progress;
        std::string errStr;
    };
    std::mutex mutex;
    std::vector<Signal> seen;  // under mutex

    explicit Window(FileTransferController& c)
    {
        QObject::connect(&c, &FileTransferController::ReceiveProgress, &c,
                         [this](std::string uuid, std::string name, int n, int p) {
                             std::lock_guard<std::mutex> lock(mutex);
                             seen.push_back({false, uuid, name, n, p, ""});
                         }, Qt::DirectConnection);
        QObject::connect(&c, &FileTransferController::ReceiveFileError, &c,
                         [this](std::string uuid, std::string name, int n, std::string err) {
                             std::lock_guard<std::mutex> lock(mutex);
                             seen.push_back({true, uuid, name, n, -1, err});
                         }, Qt::DirectConnection);
    }
    std::vector<Signal> Errors()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Signal> out;
        for (const auto& s : seen)
            if (s.error)
                out.push_back(s);
        return out;
    }
    std::vector<Signal> Progress()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Signal> out;
        for (const auto& s : seen)
            if (!s.error)
                out.push_back(s);
        return out;
    }
};

// The namespace's adapter becomes the current one; either end of the veth
// pair may be reported later by the monitor, and both are ours.
std::string AdapterAddress(const kstest::NamespaceAddresses& addr)
{
    NetworkInfo info;
    info.connected = true;
    info.type = kNetworkWired;
    info.adapterName = addr.ifname;
    info.ip = addr.local;
    AppStateTestAccess::Report(AppState::GetInstance(), info);
    return AppState::GetInstance()->GetNetworkInfo().ip;
}

bool InNamespace(const std::string& ip, const kstest::NamespaceAddresses& addr)
{
    return ip == addr.local || ip == addr.peer;
}

std::string Request(int fileCount, const std::vector<std::tuple<std::string, long long, int>>& files)
{
    Json::Value root;
    root["fileCount"] = fileCount;
    root["totalSize"] = 0;
    root["useCompress"] = false;
    root["files"] = Json::Value(Json::arrayValue);
    for (const auto& [name, size, action] : files) {
        Json::Value f;
        f["fileName"] = name;
        f["fileSize"] = static_cast<Json::Int64>(size);
        f["mimeType"] = "application/octet-stream";
        f["md5sum"] = "d41d8cd98f00b204e9800998ecf8427e";
        f["fileUrl"] = "content://" + name;
        f["action"] = action;
        root["files"].append(f);
    }
    return Json::writeString(Json::StreamWriterBuilder(), root);
}

struct Answer {
    int result = -1;
    std::string token, url, paramsKey;
    uint32_t sequence = 0;
    std::string host;
    int port = 0;
};

// Waits for the next 20/101 after the first `skip` messages.
Answer WaitForAnswer(FakeSenderLink& link, size_t skip)
{
    Answer a;
    kstest::WaitUntil([&] {
        auto all = link.Messages();
        for (size_t i = skip; i < all.size(); ++i) {
            if (all[i].type == 20 && all[i].num == 101) {
                a.result = all[i].payload["result"].asInt();
                a.token = all[i].payload["token"].asString();
                a.url = all[i].payload["url"].asString();
                a.paramsKey = all[i].payload["paramsKey"].asString();
                a.sequence = all[i].sequence;
                return true;
            }
        }
        return false;
    });
    const std::string prefix = "http://";
    if (a.url.rfind(prefix, 0) == 0) {
        const auto colon = a.url.find(':', prefix.size());
        const auto slash = a.url.find('/', prefix.size());
        a.host = a.url.substr(prefix.size(), colon - prefix.size());
        a.port = std::stoi(a.url.substr(colon + 1, slash - colon - 1));
    }
    return a;
}

std::string UploadPath(const Answer& a, const std::string& extra = "")
{
    return "/api/uploadfiles?token=" + a.token + "&identifier=" + kSender + extra;
}

bool ServerGone(const Answer& a)
{
    return kstest::WaitUntil([&] {
        httplib::Client cli(a.host, a.port);
        return !cli.Get("/api/stop");
    });
}

// Messages of one sender run on several dispatcher workers: a connect
// request handled after the sender's first file request still names it.
TEST(FileTransferController, AConnectRequestHandledAfterTheFileRequestStillNamesTheSender)
{
    KS_RUN_IN_NETNS(addr, {
        kstest::TempFolders folders;
        folders.path("home/Downloads");
        AdapterAddress(addr);
        FakeSenderLink link;
        FileTransferController controller;
        Window window(controller);

        link.Push(kSender, 20, 1, 4242, Request(1, {{"a.txt", 100, 1}}));
        const Answer answer = WaitForAnswer(link, 0);
        EXPECT_EQ(answer.result, 100);
        // The connect request handled now, on this thread, after the file
        // request was answered.
        const auto connect =
            FakeSenderLink::Decode(1, 1, 7, R"({"deviceName":"Late Laptop","deviceType":1,"deviceUuid":"x"})");
        EXPECT_TRUE(connect);
        controller.ParseCmdMessage("10.77.0.2", kSender, 1, 1, connect);

        httplib::Client cli(answer.host, answer.port);
        auto res = cli.Post(UploadPath(answer).c_str(),
                            httplib::MultipartFormDataItems{{"file", std::string(100, 'a'), "a.txt", "text/plain"}});
        EXPECT_TRUE(res && res->status == 200);
        const auto progress = window.Progress();
        EXPECT_FALSE(progress.empty());
        for (const auto& p : progress)
            EXPECT_EQ(p.name, "Late Laptop");
        return 0;
    });
}

TEST(FileTransferController, AnswersARequestStoresTheFilesAndEndsQuietly)
{
    KS_RUN_IN_NETNS(addr, {
        kstest::TempFolders folders;
        const std::string downloads = folders.path("home/Downloads");
        AdapterAddress(addr);
        FakeSenderLink link;
        FileTransferController controller;
        Window window(controller);

        link.Push(kSender, 1, 1, 7, R"({"deviceName":"Room Laptop","deviceType":1,"deviceUuid":"x"})");
        const std::string a = std::string(100, 'a'), b = std::string(300, 'b');
        // fileCount is the sender's own figure; the window shows it as it is.
        link.Push(kSender, 20, 1, 4242, Request(5, {{"a.txt", 100, 1}, {"b.txt", 300, 1}, {"odd.bin", 3, 9}}));
        const Answer answer = WaitForAnswer(link, 0);
        EXPECT_EQ(answer.result, 100);
        EXPECT_EQ(answer.sequence, 4242u);
        EXPECT_EQ(answer.token.size(), 32u);
        for (char c : answer.token)
            EXPECT_TRUE(isalnum(static_cast<unsigned char>(c))) << answer.token;
        EXPECT_TRUE(InNamespace(answer.host, addr)) << answer.url;
        EXPECT_GE(answer.port, 49325);
        EXPECT_LE(answer.port, 49400);
        EXPECT_EQ(answer.url, "http://" + answer.host + ":" + std::to_string(answer.port) + "/api/uploadfiles");
        EXPECT_EQ(answer.paramsKey, "");

        httplib::Client cli(answer.host, answer.port);
        auto res = cli.Post(UploadPath(answer).c_str(),
                            httplib::MultipartFormDataItems{{"file", a, "a.txt", "text/plain"},
                                                            {"file", b, "b.txt", "text/plain"}});
        EXPECT_TRUE(res && res->status == 200);
        EXPECT_EQ(kstest::ReadFile(downloads + "/a.txt"), a);
        EXPECT_EQ(kstest::ReadFile(downloads + "/b.txt"), b);
        const auto progress = window.Progress();
        EXPECT_FALSE(progress.empty());
        for (const auto& p : progress) {
            EXPECT_EQ(p.uuid, kSender);
            EXPECT_EQ(p.name, "Room Laptop");
            EXPECT_EQ(p.fileNum, 5);
        }
        if (!progress.empty()) {
            EXPECT_EQ(progress.back().progress, 100);
        }

        link.Push(kSender, 20, 3, 9, R"({"result":100,"receiveCount":2,"failCount":0})");
        EXPECT_TRUE(ServerGone(answer));
        EXPECT_TRUE(window.Errors().empty());
        EXPECT_EQ(link.Count(), 1u) << "only the answer was sent";
        return 0;
    });
}

// Ports a case holds for the length of its test.
using Held = std::vector<std::unique_ptr<kstest::PortHolder>>;

// The ways a transfer fails, and what the sender and the window learn.
struct FailureCase {
    const char* what;
    // true: the request is answered 100 and then an upload fails;
    // false: the server cannot start and the request is answered 103.
    bool started;
    std::function<void(const kstest::NamespaceAddresses& addr, kstest::TempFolders& folders, Held* held)>
        prepare;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

class TransferFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(TransferFailure, TellsTheSenderAndTheWindowOnce)
{
    const FailureCase& c = GetParam();
    KS_RUN_IN_NETNS(addr, {
        kstest::TempFolders folders;
        AdapterAddress(addr);
        Held held;
        c.prepare(addr, folders, &held);
        FakeSenderLink link;
        FileTransferController controller;
        Window window(controller);

        link.Push(kSender, 20, 1, 31, Request(1, {{"a.txt", 3, 1}}));
        std::vector<std::tuple<int, int, int>> expected;  // type, num, result or command
        if (c.started) {
            const Answer answer = WaitForAnswer(link, 0);
            EXPECT_EQ(answer.result, 100);
            httplib::Client cli(answer.host, answer.port);
            // One byte more than announced.
            auto res = cli.Put(UploadPath(answer, "&fileName=a.txt").c_str(), "abcd", "application/octet-stream");
            EXPECT_TRUE(res && res->status == 404);
            EXPECT_TRUE(ServerGone(answer));
            expected = {{20, 101, 100}, {20, 3, 101}, {20, 2, 1}};
        } else {
            expected = {{20, 3, 101}, {20, 2, 1}, {20, 101, 103}};
        }
        EXPECT_TRUE(kstest::WaitUntil([&] { return link.Count() >= expected.size(); }));
        const auto sent = link.Messages();
        EXPECT_EQ(sent.size(), expected.size());
        for (size_t i = 0; i < sent.size() && i < expected.size(); ++i) {
            const auto& [type, num, value] = expected[i];
            EXPECT_EQ(sent[i].uuid, kSender);
            EXPECT_EQ(sent[i].type, type) << i;
            EXPECT_EQ(sent[i].num, num) << i;
            if (num == 101) {
                EXPECT_EQ(sent[i].payload["result"].asInt(), value);
                EXPECT_EQ(sent[i].sequence, 31u);
                if (value == 103) {
                    EXPECT_EQ(sent[i].payload["token"].asString(), "");
                    EXPECT_EQ(sent[i].payload["url"].asString(), "");
                }
            } else if (num == 3) {
                EXPECT_EQ(sent[i].payload["result"].asInt(), 101);
                EXPECT_EQ(sent[i].payload["receiveCount"].asInt(), 0);
                EXPECT_EQ(sent[i].payload["failCount"].asInt(), 0);
            } else {
                EXPECT_EQ(sent[i].payload["command"].asInt(), 1);
                EXPECT_EQ(sent[i].payload["why"].asInt(), 11);
            }
        }
        const auto errors = window.Errors();
        EXPECT_EQ(errors.size(), 1u);
        for (const auto& e : errors) {
            EXPECT_EQ(e.uuid, kSender);
            EXPECT_EQ(e.name, "");  // no connect request was seen
            EXPECT_EQ(e.fileNum, 1);
            EXPECT_EQ(e.errStr, "");
        }
        EXPECT_TRUE(std::filesystem::is_empty(folders.path("home")) ||
                    !std::filesystem::exists(folders.path("home/Downloads/a.txt")));
        return 0;
    });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransferFailure,
    ::testing::Values(
        FailureCase{"upload_refused", true,
                    [](const kstest::NamespaceAddresses&, kstest::TempFolders&, Held*) {}},
        FailureCase{"no_free_port", false,
                    [](const kstest::NamespaceAddresses& addr, kstest::TempFolders&, Held* held) {
                        // Both ends of the pair: either may be the current adapter.
                        for (const std::string& ip : {addr.local, addr.peer})
                        for (unsigned short port = 49325; port <= 49400; ++port) {
                            held->push_back(std::make_unique<kstest::PortHolder>(port, ip.c_str()));
                            EXPECT_TRUE(held->back()->held());
                        }
                    }},
        FailureCase{"no_downloads_folder", false,
                    [](const kstest::NamespaceAddresses&, kstest::TempFolders& folders, Held*) {
                        // A file where the folder should be: it cannot be made.
                        std::filesystem::remove_all(folders.path("home/Downloads"));
                        kstest::WriteFile(folders.path("home/Downloads"), "not a folder");
                    }}),
    [](const auto& info) { return std::string(info.param.what); });


// Once the aborted upload has ended, the old server has stopped listening;
// its port may already serve the newer transfer, which refuses the old token.
bool OldTokenRefused(const Answer& a)
{
    httplib::Client cli(a.host, a.port);
    auto res = cli.Get(("/api/stop?token=" + a.token + "&identifier=" + kSender).c_str());
    return !res || res->status == 404;
}

// A connection that starts a PUT and sends only part of the body. Its
// WaitClosedByPeer reads it until the server closes it (after answering the
// aborted upload, if it answers at all).
std::unique_ptr<kstest::LoopbackClient> StartPartialPut(const Answer& a, const std::string& name, size_t announced,
                                                        size_t sent)
{
    auto upload = std::make_unique<kstest::LoopbackClient>();
    if (!upload->Connect(static_cast<unsigned short>(a.port), 0, a.host.c_str()))
        return upload;
    const std::string head = "PUT " + UploadPath(a, "&fileName=" + name) +
                             " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(announced) + "\r\n\r\n" +
                             std::string(sent, 'z');
    upload->Send(head);
    return upload;
}

// Any host may send requests to an upload server: without the transfer's
// token they are refused and neither end the transfer nor reach the sender
// or the window, and the sender's own upload then completes.
TEST(FileTransferController, AWrongTokenLeavesTheTransferToComplete)
{
    KS_RUN_IN_NETNS(addr, {
        kstest::TempFolders folders;
        const std::string downloads = folders.path("home/Downloads");
        AdapterAddress(addr);
        FakeSenderLink link;
        FileTransferController controller;
        Window window(controller);

        link.Push(kSender, 20, 1, 5, Request(1, {{"a.txt", 3, 1}}));
        const Answer answer = WaitForAnswer(link, 0);
        EXPECT_EQ(answer.result, 100);
        httplib::Client cli(answer.host, answer.port);
        for (const std::string& token : {std::string("WRONG"), std::string(), std::string(32, 'x')}) {
            auto res = cli.Put(("/api/uploadfiles?token=" + token + "&identifier=" + kSender + "&fileName=a.txt").c_str(),
                               "abc", "application/octet-stream");
            EXPECT_TRUE(res && res->status == 404) << token;
        }
        auto res = cli.Put(UploadPath(answer, "&fileName=a.txt").c_str(), "abc", "application/octet-stream");
        EXPECT_TRUE(res && res->status == 200);
        EXPECT_EQ(kstest::ReadFile(downloads + "/a.txt"), "abc");
        EXPECT_TRUE(window.Errors().empty());
        EXPECT_EQ(link.Count(), 1u) << "only the answer was sent";
        return 0;
    });
}

// One host that makes up sender after sender holds a few transfers at most,
// so the upload ports stay free for the other hosts.
TEST(FileTransferController, OneAddressHoldsAFewTransfersAtMost)
{
    KS_RUN_IN_NETNS(addr, {
        kstest::TempFolders folders;
        AdapterAddress(addr);
        FakeSenderLink link;
        FileTransferController controller;
        Window window(controller);

        std::vector<Answer> answers;
        for (int i = 0; i < 6; ++i) {
            const std::string uuid = "made-up-sender-" + std::to_string(i);
            const size_t before = link.Count();
            link.Push(uuid, 20, 1, static_cast<uint32_t>(100 + i), Request(1, {{"a.txt", 3, 1}}), "10.77.0.9");
            answers.push_back(WaitForAnswer(link, before));
            EXPECT_EQ(answers.back().result, 100) << i;
        }
        const size_t before = link.Count();
        link.Push(kSender, 20, 1, 200, Request(1, {{"a.txt", 3, 1}}), "10.77.0.2");
        const Answer other = WaitForAnswer(link, before);
        EXPECT_EQ(other.result, 100) << "another host still gets a port";

        // The two oldest of the busy host were ended and told to stop (their
        // ports may serve newer transfers by now, which refuse their tokens).
        for (int i = 0; i < 2; ++i) {
            httplib::Client cli(answers[i].host, answers[i].port);
            auto res = cli.Get(("/api/stop?token=" + answers[i].token + "&identifier=made-up-sender-" +
                                std::to_string(i))
                                   .c_str());
            EXPECT_TRUE(!res || res->status == 404) << i;
        }
        std::vector<std::string> stopped;
        for (const Sent& m : link.Messages())
            if (m.type == 20 && m.num == 2)
                stopped.push_back(m.uuid);
        EXPECT_EQ(stopped, (std::vector<std::string>{"made-up-sender-0", "made-up-sender-1"}));
        for (size_t i = 2; i < answers.size(); ++i) {
            httplib::Client cli(answers[i].host, answers[i].port);
            auto res = cli.Put(("/api/uploadfiles?token=" + answers[i].token + "&identifier=made-up-sender-" +
                                std::to_string(i) + "&fileName=a.txt")
                                   .c_str(),
                               "abc", "application/octet-stream");
            EXPECT_TRUE(res && res->status == 200) << i;
            std::filesystem::remove(folders.path("home/Downloads/a.txt"));
        }
        return 0;
    });
}

TEST(FileTransferController, EndsTransfersOnANewRequestADisconnectAndTheWindowsCancel)
{
    KS_RUN_IN_NETNS(addr, {
        kstest::TempFolders folders;
        const std::string downloads = folders.path("home/Downloads");
        AdapterAddress(addr);
        FakeSenderLink link;
        FileTransferController controller;
        Window window(controller);

        // A newer request replaces the transfer; the old server goes quietly.
        link.Push(kSender, 20, 1, 1, Request(1, {{"big.iso", 1000000, 1}}));
        const Answer first = WaitForAnswer(link, 0);
        EXPECT_EQ(first.result, 100);
        const auto firstUpload = StartPartialPut(first, "big.iso", 1000000, 50000);
        EXPECT_TRUE(kstest::WaitUntil([&] { return !window.Progress().empty(); }));
        link.Push(kSender, 20, 1, 2, Request(1, {{"big.iso", 1000000, 1}}));
        const Answer second = WaitForAnswer(link, 1);
        EXPECT_EQ(second.result, 100);
        EXPECT_NE(second.token, first.token);
        EXPECT_TRUE(firstUpload->WaitClosedByPeer());
        EXPECT_TRUE(OldTokenRefused(first));
        firstUpload->Close();

        // The sender disconnects in the middle of an upload.
        // The first upload may have reported several percentages: wait for
        // this one's own, or the sender could leave before its upload began.
        const size_t progressBefore = window.Progress().size();
        const auto secondUpload = StartPartialPut(second, "big.iso", 1000000, 50000);
        EXPECT_TRUE(kstest::WaitUntil([&] { return window.Progress().size() > progressBefore; }));
        MessageDispatcher::GetInstance()->PushDisconnectMessage(kSender);
        EXPECT_TRUE(secondUpload->WaitClosedByPeer());
        EXPECT_TRUE(ServerGone(second));  // no newer server could take its port
        secondUpload->Close();
        EXPECT_EQ(link.Count(), 2u) << "the replaced and the disconnected transfers send nothing";
        // The upload cut off by the disconnection failed; the window hears it
        // once, so its progress notice goes. The replaced one reports nothing.
        EXPECT_TRUE(kstest::WaitUntil([&] { return !window.Errors().empty(); }));
        const auto cutOff = window.Errors();
        EXPECT_EQ(cutOff.size(), 1u);
        for (const auto& e : cutOff) {
            EXPECT_EQ(e.uuid, kSender);
            EXPECT_EQ(e.fileNum, 1);
            EXPECT_EQ(e.errStr, "");
        }

        // The window cancels: the sender is told to stop, the window is not.
        link.Push(kSender, 20, 1, 3, Request(1, {{"c.txt", 3, 1}}));
        const Answer third = WaitForAnswer(link, 2);
        EXPECT_EQ(third.result, 100);
        controller.TerminateFileReceive(kSender);
        EXPECT_TRUE(ServerGone(third));
        const auto sent = link.Messages();
        EXPECT_EQ(sent.size(), 4u);
        if (sent.size() == 4u) {
            EXPECT_EQ(sent[3].num, 2);
            EXPECT_EQ(sent[3].payload["command"].asInt(), 1);
            EXPECT_EQ(sent[3].payload["why"].asInt(), 11);
        }
        EXPECT_EQ(window.Errors().size(), 1u) << "a cancel without an upload under way reports nothing";
        EXPECT_TRUE(kstest::WaitUntil([&] { return std::filesystem::is_empty(downloads); })) << "no partial file stays";
        return 0;
    });
}

// A sender on a real command connection: envelopes out, envelopes in.
class CommandConnection {
public:
    bool Connect(const std::string& host, int port)
    {
        return m_client.Connect(static_cast<unsigned short>(port), 0, host.c_str());
    }
    void Close() { m_client.Close(); }
    bool Send(int type, int num, uint32_t sequence, const std::string& json)
    {
        return m_client.Send(CommandRecord(type, num, sequence, json));
    }
    // The next envelope of the given family and number (others, such as
    // pings, are skipped); false when none comes.
    bool Next(int type, int num, Json::Value* payload)
    {
        for (;;) {
            KavroMessage e;
            while (!TakeOne(&e)) {
                char buf[4096];
                const ssize_t n = recv(m_client.fd(), buf, sizeof(buf), 0);
                if (n <= 0)
                    return false;
                m_buffer.append(buf, static_cast<size_t>(n));
            }
            if (e.cmdtype() != type || e.cmdnum() != num)
                continue;
            Json::CharReaderBuilder builder;
            std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
            std::string errors;
            return reader->parse(e.payload().data(), e.payload().data() + e.payload().size(), payload, &errors);
        }
    }

private:
    bool TakeOne(KavroMessage* e)
    {
        std::string record;
        return kstest::TakeRecord(&m_buffer, &record) && e->ParseFromString(record);
    }
    kstest::LoopbackClient m_client;
    std::string m_buffer;
};

std::string ConnectRequest(const std::string& name, const std::string& uuid)
{
    return R"({"deviceName":")" + name + R"(","deviceType":1,"deviceUuid":")" + uuid + R"("})";
}

// The command server's workers take a connection's messages in no fixed
// order: a connect request handled after the file request still names the
// sender in that transfer's failure, also when the failure is told after
// the sender left and was forgotten.
TEST(FileTransferController, AConnectHandledAfterTheFileRequestNamesTheFailedUpload)
{
    KS_RUN_IN_NETNS(addr, {
        kstest::TempFolders folders;
        const std::string downloads = folders.path("home/Downloads");
        AdapterAddress(addr);
        FakeSenderLink link;
        FileTransferController controller;
        Window window(controller);

        link.Push(kSender, 20, 1, 1, Request(1, {{"movie.mp4", 1000000, 1}}));
        const Answer answer = WaitForAnswer(link, 0);
        EXPECT_EQ(answer.result, 100);
        controller.ParseCmdMessage(addr.peer, kSender, 1, 1,
                                   FakeSenderLink::Decode(1, 1, 2, ConnectRequest("Laptop", kSender)));
        const auto upload = StartPartialPut(answer, "movie.mp4", 1000000, 60000);
        EXPECT_TRUE(kstest::WaitUntil([&] { return !window.Progress().empty(); }));
        controller.ClientDisconnect(kSender);
        EXPECT_TRUE(upload->WaitClosedByPeer());
        upload->Close();
        EXPECT_TRUE(kstest::WaitUntil([&] { return !window.Errors().empty(); }));
        const auto errors = window.Errors();
        EXPECT_EQ(errors.size(), 1u);
        for (const auto& e : errors) {
            EXPECT_EQ(e.uuid, kSender);
            EXPECT_EQ(e.name, "Laptop");
            EXPECT_EQ(e.fileNum, 1);
        }
        EXPECT_TRUE(kstest::WaitUntil([&] { return std::filesystem::is_empty(downloads); }));
        return 0;
    });
}

// What the controller keeps of a sender (its name, the file count of its
// last request) ends with its connection: a sender that comes back under the
// same id and stops a transfer it never requested is reported without them.
TEST(FileTransferController, WhatASenderLeftEndsWithItsConnection)
{
    KS_RUN_IN_NETNS(addr, {
        kstest::TempFolders folders;
        folders.path("home/Downloads");
        AdapterAddress(addr);
        FakeSenderLink link;
        FileTransferController controller;
        Window window(controller);

        controller.ParseCmdMessage("10.77.0.2", kSender, 1, 1,
                                   FakeSenderLink::Decode(1, 1, 7, ConnectRequest("Old Laptop", kSender)));
        link.Push(kSender, 20, 1, 1, Request(3, {{"a.txt", 3, 1}}));
        EXPECT_EQ(WaitForAnswer(link, 0).result, 100);
        const auto stop = FakeSenderLink::Decode(20, 2, 8, R"({"command":1,"why":0})");
        EXPECT_TRUE(stop);
        controller.ParseCmdMessage("10.77.0.2", kSender, 20, 2, stop);
        controller.ClientDisconnect(kSender);
        controller.ParseCmdMessage("10.77.0.2", kSender, 20, 2, stop);
        const auto errors = window.Errors();
        EXPECT_EQ(errors.size(), 2u);
        if (errors.size() == 2u) {
            EXPECT_EQ(errors[0].name, "Old Laptop");
            EXPECT_EQ(errors[0].fileNum, 3);
            EXPECT_EQ(errors[1].name, "");
            EXPECT_EQ(errors[1].fileNum, 0);
        }
        return 0;
    });
}

TEST(FileTransferController, ASenderLeavingMidUploadOverTheCommandServerBlocksNothing)
{
    KS_RUN_IN_NETNS(addr, {
        kstest::TempFolders folders;
        const std::string downloads = folders.path("home/Downloads");
        AdapterAddress(addr);
        FileTransferController controller;
        Window window(controller);
        CmdTcpManager::GetInstance()->OpenTcpServer();
        CmdTcpManager::GetInstance()->StartTcpServer();
        const int port = static_cast<int>(AppState::GetInstance()->GetCmdServerPort());
        EXPECT_NE(port, 0);

        CommandConnection sender;
        EXPECT_TRUE(sender.Connect(addr.local, port));
        EXPECT_TRUE(sender.Send(1, 1, 10, ConnectRequest("Laptop", kSender)));
        EXPECT_TRUE(sender.Send(20, 1, 11, Request(1, {{"movie.mp4", 1000000, 1}})));
        Json::Value answer;
        EXPECT_TRUE(sender.Next(20, 101, &answer));
        EXPECT_EQ(answer["result"].asInt(), 100);
        Answer a;
        a.token = answer["token"].asString();
        const std::string url = answer["url"].asString();
        const auto colon = url.find(':', 7);
        a.host = url.substr(7, colon - 7);
        a.port = std::atoi(url.c_str() + colon + 1);

        const auto upload = StartPartialPut(a, "movie.mp4", 1000000, 60000);
        EXPECT_TRUE(kstest::WaitUntil([&] { return !window.Progress().empty(); }));
        if (!window.Progress().empty()) {
            EXPECT_EQ(window.Progress().front().name, "Laptop");
        }
        // The sender goes away in the middle of the upload: the command
        // network thread reports it while the upload server is still busy.
        sender.Close();
        EXPECT_TRUE(upload->WaitClosedByPeer());
        upload->Close();
        EXPECT_TRUE(ServerGone(a));

        // The command channel still serves the next sender.
        CommandConnection next;
        EXPECT_TRUE(next.Connect(addr.local, port));
        EXPECT_TRUE(next.Send(1, 1, 20, ConnectRequest("Tablet", "second-sender-uuid")));
        EXPECT_TRUE(next.Send(20, 1, 21, Request(1, {{"b.txt", 3, 1}})));
        Json::Value second;
        EXPECT_TRUE(next.Next(20, 101, &second));
        EXPECT_EQ(second["result"].asInt(), 100);
        // The cut-off upload is reported once, with the name the sender gave.
        EXPECT_TRUE(kstest::WaitUntil([&] { return !window.Errors().empty(); }));
        const auto errors = window.Errors();
        EXPECT_EQ(errors.size(), 1u);
        for (const auto& e : errors) {
            EXPECT_EQ(e.uuid, kSender);
            EXPECT_EQ(e.name, "Laptop");
        }
        EXPECT_TRUE(kstest::WaitUntil([&] { return std::filesystem::is_empty(downloads); }));
        return 0;
    });
}

}  // namespace
