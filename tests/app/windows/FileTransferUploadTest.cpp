// The file transfer panel driven by real file shares: senders on the real
// command server of this process ask to share files, the receiver's upload
// servers answer, and an HTTP client uploads real bytes. The panel's notices
// and the files in the Downloads folder are checked, on a 1920 x 1080 X
// screen.
//
// The upload servers bind the adapter's address, never loopback, so this
// program moves itself into a network namespace of its own before main (as
// root; otherwise every test skips): a veth pair that the network monitor
// reports as the wired adapter, loopback for the command channel, and a
// sysfs of the namespace so the adapter's kind can be read.
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>

#include <net/if.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>

#include "app/FileTransferWindow.h"
#include "app/NotifyWindow.h"
#include "app/PeerText.h"
#include "common/AppState.h"
#include "tests/app/windows/OpenedUrls.h"
#include "tests/app/windows/SenderLink.h"
#include "tests/app/windows/WindowsTestApp.h"
#include "tests/support/TestSupport.h"

using kswin::Child;
using kswin::SenderLink;

namespace {

const char kAdapter[] = "ksup0";
const char kAdapterPeer[] = "ksup1";
const char kAddress[] = "10.78.0.1";
const char kPeerAddress[] = "10.78.0.2";

bool Ip(const std::string& args) { return std::system(("ip " + args + " >/dev/null 2>&1").c_str()) == 0; }

// Made while the process still has one thread: a new mount namespace (for
// the namespace's own sysfs) can only be entered then, and every thread
// made later (the X connection, the hub's servers, the network monitor)
// starts inside the new network namespace.
struct PrivateNetwork {
    bool ready = false;
    std::string why;

    PrivateNetwork()
    {
        if (geteuid() != 0) {
            why = "not running as root";
            return;
        }
        if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
            why = std::string("unshare refused: ") + std::strerror(errno);
            return;
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
            why = "no sysfs of the namespace";
            return;
        }
        ready = Ip("link set lo up") &&
                Ip(std::string("link add ") + kAdapter + " type veth peer name " + kAdapterPeer) &&
                Ip(std::string("addr add ") + kAddress + "/24 dev " + kAdapter) &&
                Ip(std::string("addr add ") + kPeerAddress + "/24 dev " + kAdapterPeer) &&
                Ip(std::string("link set ") + kAdapter + " up") && Ip(std::string("link set ") + kAdapterPeer + " up") &&
                kstest::WaitUntil([] { return kstest::AdaptersRunning(kAdapter, kAdapterPeer); });
        if (!ready)
            why = "the veth pair did not come up";
    }
};

const PrivateNetwork& Network()
{
    static const PrivateNetwork network;
    return network;
}
// Before main, so before any thread.
const bool kNetworkMade = (Network(), true);

struct File {
    std::string name;
    std::string bytes;
};

std::string Bytes(size_t size, char seed)
{
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>(seed + i * 7 % 251);
    return out;
}

// A file share request (20/1) for these files, announced with their sizes
// unless `announced` says otherwise.
std::string ShareRequest(const std::vector<File>& files, const std::vector<size_t>& announced = {})
{
    Json::Value root;
    root["fileCount"] = static_cast<int>(files.size());
    root["totalSize"] = 0;
    root["useCompress"] = false;
    root["files"] = Json::Value(Json::arrayValue);
    for (size_t i = 0; i < files.size(); ++i) {
        Json::Value f;
        f["fileName"] = files[i].name;
        f["fileSize"] = static_cast<Json::Int64>(i < announced.size() ? announced[i] : files[i].bytes.size());
        f["mimeType"] = "application/octet-stream";
        f["md5sum"] = "";
        f["fileUrl"] = "content://" + files[i].name;
        f["action"] = 1;
        root["files"].append(f);
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, root);
}

// What the receiver's 20/101 answer says.
struct Upload {
    int result = -1;
    std::string host;
    int port = 0;
    std::string token;
    std::string uuid;

    std::string Path(const std::string& withToken) const { return "/api/uploadfiles?token=" + withToken + "&identifier=" + uuid; }
    std::string Path() const { return Path(token); }
};

Upload RequestShare(SenderLink& link, const std::string& uuid, const std::string& request)
{
    Upload upload;
    upload.uuid = uuid;
    Json::Value answer;
    if (!link.Send(20, 1, request) || !link.Next(20, 101, &answer))
        return upload;
    upload.result = answer["result"].asInt();
    upload.token = answer["token"].asString();
    const std::string url = answer["url"].asString();
    const QUrl parsed(QString::fromStdString(url));
    upload.host = parsed.host().toStdString();
    upload.port = parsed.port();
    EXPECT_EQ(parsed.path(), QStringLiteral("/api/uploadfiles")) << url;
    return upload;
}

// A PUT of one file whose body stops after `pause` bytes until Release or
// Abandon; while it waits it sends one more byte now and then, so the
// server's read time-out never ends the upload behind the test's back.
class PausedPut {
public:
    PausedPut(const Upload& upload, File file, size_t pause) : m_file(std::move(file)), m_pause(pause)
    {
        m_thread = std::thread([this, upload] {
            httplib::Client client(upload.host, upload.port);
            client.set_write_timeout(60, 0);
            const auto res = client.Put(
                (upload.Path() + "&fileName=" + m_file.name).c_str(), m_file.bytes.size(),
                [this](size_t offset, size_t length, httplib::DataSink& sink) { return Provide(offset, length, sink); },
                "application/octet-stream");
            m_status = res ? res->status : -1;
        });
    }
    ~PausedPut()
    {
        Release();
        if (m_thread.joinable())
            m_thread.join();
    }

    void Release() { m_state = kRelease; }
    void Abandon() { m_state = kAbandon; }
    // Blocks until the request has ended; its HTTP status, -1 when none came.
    int Status()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_status;
    }

private:
    enum { kHold, kRelease, kAbandon };

    bool Provide(size_t offset, size_t length, httplib::DataSink& sink)
    {
        if (offset >= m_pause) {
            const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            size_t trickled = 0;
            while (m_state == kHold && std::chrono::steady_clock::now() < bound) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                // Never the last byte: the file must not complete while held.
                if (m_state == kHold && offset + trickled + 1 < m_file.bytes.size()) {
                    if (!sink.write(m_file.bytes.data() + offset + trickled, 1))
                        return false;
                    ++trickled;
                }
            }
            if (m_state == kAbandon)
                return false;
            if (trickled)
                return true;  // the client asks again from the new offset
        }
        const size_t end = offset < m_pause ? std::min(offset + length, m_pause) : offset + length;
        return sink.write(m_file.bytes.data() + offset, end - offset);
    }

    const File m_file;
    const size_t m_pause;
    std::atomic<int> m_state{kHold};
    int m_status = -1;
    std::thread m_thread;
};

std::vector<NotifyWindow*> ShownNotices() { return kswin::ShownWindows<NotifyWindow>(); }

QString FirstLine(NotifyWindow* notice) { return Child<QLabel>(notice, "deviceNameLabel")->text(); }
QString SecondLine(NotifyWindow* notice) { return Child<QLabel>(notice, "requestTipLabel")->text(); }
QString Icon(NotifyWindow* notice) { return Child<QLabel>(notice, "deviceIconLabel")->styleSheet(); }

// The shown notices whose hint names this sender.
std::vector<NotifyWindow*> NoticesOf(const QString& hint)
{
    std::vector<NotifyWindow*> found;
    for (NotifyWindow* notice : ShownNotices())
        if (SecondLine(notice) == hint)
            found.push_back(notice);
    return found;
}

// The percentage a progress notice shows, -1 when it shows none.
int ShownPercent(NotifyWindow* notice)
{
    static const QRegularExpression line(QStringLiteral("^Receiving files <font color ='#2A73FF'> (\\d+)%</font>$"));
    const auto match = line.match(FirstLine(notice));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// Waits (driving the GUI) until the sender's only notice is a progress
// notice showing a percentage between 1 and 99.
NotifyWindow* WaitForProgress(const QString& hint)
{
    NotifyWindow* progress = nullptr;
    kstest::WaitUntil([&] {
        kswin::Drain();
        const auto notices = NoticesOf(hint);
        progress = notices.size() == 1 && ShownPercent(notices[0]) > 0 && ShownPercent(notices[0]) < 100 ? notices[0]
                                                                                                       : nullptr;
        return progress != nullptr;
    });
    return progress;
}

// Waits until the sender's only notice is a result notice with this title.
NotifyWindow* WaitForResult(const QString& hint, const QString& title)
{
    NotifyWindow* result = nullptr;
    kstest::WaitUntil([&] {
        kswin::Drain();
        const auto notices = NoticesOf(hint);
        result = notices.size() == 1 && FirstLine(notices[0]) == title ? notices[0] : nullptr;
        return result != nullptr;
    });
    return result;
}

// True once nothing listens on the upload's port any more.
bool ServerGone(const Upload& upload)
{
    return kstest::WaitUntil([&] {
        httplib::Client client(upload.host, upload.port);
        return !client.Get("/api/stop");
    });
}

std::set<std::string> FilesIn(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.insert(entry.path().filename().string());
    return names;
}

class RealUploads : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Network().ready)
            GTEST_SKIP() << "no network namespace of our own: " << Network().why;
        port = kswin::StartedCommandPort();
        ASSERT_NE(port, 0) << "the command server is bound";
        // The upload servers bind whatever the network monitor reports.
        std::string ip;
        ASSERT_TRUE(kstest::WaitUntil([&] {
            ip = AppState::GetInstance()->GetNetworkInfo().ip;
            return ip == kAddress || ip == kPeerAddress;
        })) << "adapter reported: \"" << ip << "\"";
        ASSERT_TRUE(english.loaded());
        const char* folder = std::getenv("XDG_DOWNLOAD_DIR");
        ASSERT_NE(folder, nullptr);
        downloads = folder;
        for (const auto& name : FilesIn(downloads))
            std::filesystem::remove_all(downloads + "/" + name);
        opened = std::make_unique<kswin::OpenedUrls>();
        window = std::make_unique<FileTransferWindow>();
    }
    void TearDown() override
    {
        window.reset();
        opened.reset();
        english.Remove();
    }

    // Connects a sender and waits for the connect answer.
    std::unique_ptr<SenderLink> Join(const std::string& uuid, const std::string& name)
    {
        auto link = std::make_unique<SenderLink>();
        EXPECT_TRUE(link->Join(port, uuid, name, 5));
        EXPECT_TRUE(link->Next(1, 101)) << "connect answer";
        return link;
    }

    int OpenedFolders() const
    {
        int n = 0;
        for (const QUrl& url : opened->urls)
            n += url == QUrl::fromLocalFile(QString::fromStdString(downloads));
        return n;
    }

    int port = 0;
    std::string downloads;
    kswin::English english;
    std::unique_ptr<kswin::OpenedUrls> opened;
    std::unique_ptr<FileTransferWindow> window;
};

}  // namespace

TEST_F(RealUploads, EachSenderHasItsProgressNoticeThenSuccessAndItsFilesInDownloads)
{
    auto phone = Join("phone-0001", "Maria's phone");
    auto laptop = Join("laptop-0002", "Room laptop");
    const QString phoneHint = QStringLiteral("1 file(s) from Maria's phone");
    const QString laptopHint = QStringLiteral("2 file(s) from Room laptop");

    const File slides{"slides.pdf", Bytes(300000, 'p')};
    const Upload phoneUpload = RequestShare(*phone, "phone-0001", ShareRequest({slides}));
    ASSERT_EQ(phoneUpload.result, 100);
    EXPECT_TRUE(phoneUpload.host == kAddress || phoneUpload.host == kPeerAddress) << phoneUpload.host;
    const std::vector<File> laptopFiles{{"notes.txt", Bytes(1000, 'n')}, {"photo.jpg", Bytes(70000, 'j')}};
    const Upload laptopUpload = RequestShare(*laptop, "laptop-0002", ShareRequest(laptopFiles));
    ASSERT_EQ(laptopUpload.result, 100);
    EXPECT_NE(laptopUpload.token, phoneUpload.token);

    // The phone's upload stops half way: its notice shows the progress.
    PausedPut phonePut(phoneUpload, slides, slides.bytes.size() / 2);
    NotifyWindow* phoneProgress = WaitForProgress(phoneHint);
    ASSERT_NE(phoneProgress, nullptr) << "the phone's progress notice";
    QPointer<NotifyWindow> phoneNotice = phoneProgress;
    EXPECT_TRUE(Child<QPushButton>(phoneProgress, "refuseButton")->isVisible()) << "it can be aborted";

    // Meanwhile the laptop sends both its files in one multipart POST.
    httplib::Client client(laptopUpload.host, laptopUpload.port);
    const auto res = client.Post(laptopUpload.Path().c_str(),
                                 httplib::MultipartFormDataItems{
                                     {"file", laptopFiles[0].bytes, laptopFiles[0].name, "text/plain"},
                                     {"file", laptopFiles[1].bytes, laptopFiles[1].name, "image/jpeg"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    NotifyWindow* laptopDone = WaitForResult(laptopHint, QStringLiteral("Files received"));
    ASSERT_NE(laptopDone, nullptr) << "the laptop's success notice";
    EXPECT_EQ(Icon(laptopDone), QStringLiteral("border-image: url(:/Resources/Images/icon_success.png);"));
    EXPECT_TRUE(Child<QPushButton>(laptopDone, "refuseButton")->isHidden()) << "a result has one button";
    EXPECT_EQ(kstest::ReadFile(downloads + "/notes.txt"), laptopFiles[0].bytes);
    EXPECT_EQ(kstest::ReadFile(downloads + "/photo.jpg"), laptopFiles[1].bytes);
    EXPECT_EQ(OpenedFolders(), 1) << "the Downloads folder is opened once";

    // The laptop's completion leaves the phone's transfer alone.
    kswin::Drain();
    ASSERT_FALSE(phoneNotice.isNull());
    EXPECT_TRUE(phoneNotice->isVisible());
    EXPECT_GT(ShownPercent(phoneNotice), 0);
    EXPECT_LT(ShownPercent(phoneNotice), 100);

    // The user hides the phone's notice; the transfer goes on to its end.
    Child<QPushButton>(phoneNotice, "acceptButton")->click();
    EXPECT_FALSE(phoneNotice->isVisible());
    phonePut.Release();
    EXPECT_EQ(phonePut.Status(), 200);
    NotifyWindow* phoneDone = WaitForResult(phoneHint, QStringLiteral("Files received"));
    ASSERT_NE(phoneDone, nullptr) << "completion still shows the success notice";
    EXPECT_TRUE(phoneNotice.isNull()) << "the progress notice is gone";
    EXPECT_EQ(kstest::ReadFile(downloads + "/slides.pdf"), slides.bytes);
    EXPECT_EQ(OpenedFolders(), 2);
    EXPECT_EQ(FilesIn(downloads), (std::set<std::string>{"notes.txt", "photo.jpg", "slides.pdf"}))
        << "nothing else, no partial files";

    // Both senders report success; nothing more is shown or sent.
    ASSERT_TRUE(phone->Send(20, 3, R"({"result":100,"receiveCount":1,"failCount":0})"));
    ASSERT_TRUE(laptop->Send(20, 3, R"({"result":100,"receiveCount":2,"failCount":0})"));
    EXPECT_TRUE(ServerGone(phoneUpload)) << "the phone's upload server ends with its transfer";
    kswin::Drain();
    EXPECT_EQ(NoticesOf(phoneHint).size(), 1u);
    EXPECT_EQ(NoticesOf(laptopHint).size(), 1u);
}

// An upload cut off half way, by the user's abort on the notice or by the
// sender leaving: the panel shows the failure, keeps no partial file, and
// the sender's next share gets a progress notice of its own again.
TEST_F(RealUploads, AnUploadCutOffHalfWayEndsInAFailureNotice)
{
    enum class How { kAbortClicked, kSenderLeaves };
    struct Case {
        const char* what;
        How how;
    } const cases[] = {{"the user aborts", How::kAbortClicked}, {"the sender leaves", How::kSenderLeaves}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string uuid = "tablet-000" + std::to_string(++n);
        const std::string name = "Tablet " + std::to_string(n);
        const QString hint = QString::fromStdString("1 file(s) from " + name);
        auto tablet = Join(uuid, name);
        const File video{"video.mp4", Bytes(400000, 'v')};
        const Upload upload = RequestShare(*tablet, uuid, ShareRequest({video}));
        ASSERT_EQ(upload.result, 100);

        auto put = std::make_unique<PausedPut>(upload, video, video.bytes.size() / 3);
        NotifyWindow* progress = WaitForProgress(hint);
        ASSERT_NE(progress, nullptr);
        QPointer<NotifyWindow> notice = progress;

        if (c.how == How::kAbortClicked) {
            // The click tells the sender to stop; it gives up its upload, as
            // a sender does.
            Child<QPushButton>(progress, "refuseButton")->click();
            Json::Value stop;
            ASSERT_TRUE(tablet->Next(20, 2, &stop)) << "the sender is told to stop";
            EXPECT_EQ(stop["command"].asInt(), 1);
            EXPECT_EQ(stop["why"].asInt(), 11);
        } else {
            tablet->Close();
        }
        put->Abandon();
        EXPECT_NE(put->Status(), 200);

        NotifyWindow* failure = WaitForResult(hint, QStringLiteral("Receiving files failed"));
        ASSERT_NE(failure, nullptr) << "the failed transfer is reported";
        EXPECT_EQ(Icon(failure), QStringLiteral("border-image: url(:/Resources/Images/icon_error2.png);"));
        EXPECT_TRUE(notice.isNull()) << "the progress notice is gone";
        EXPECT_TRUE(ServerGone(upload)) << "the transfer's upload server ends";
        EXPECT_TRUE(FilesIn(downloads).empty()) << "no partial file is left";
        EXPECT_EQ(OpenedFolders(), 0) << "nothing to open";

        // The same sender shares again: its progress is shown, not kept in
        // the notice of the ended transfer.
        if (c.how == How::kSenderLeaves)
            tablet = Join(uuid, name);
        const Upload again = RequestShare(*tablet, uuid, ShareRequest({video}));
        ASSERT_EQ(again.result, 100);
        put = std::make_unique<PausedPut>(again, video, video.bytes.size() / 3);
        EXPECT_TRUE(kstest::WaitUntil([&] {
            kswin::Drain();
            for (NotifyWindow* shown : NoticesOf(hint))
                if (ShownPercent(shown) > 0 && ShownPercent(shown) < 100)
                    return true;
            return false;
        })) << "a shown progress notice for the new transfer";
        put->Release();
        EXPECT_EQ(put->Status(), 200);
        EXPECT_EQ(kstest::ReadFile(downloads + "/video.mp4"), video.bytes);
        std::filesystem::remove(downloads + "/video.mp4");
        EXPECT_TRUE(kstest::WaitUntil([&] {
            kswin::Drain();
            for (NotifyWindow* shown : NoticesOf(hint))
                if (FirstLine(shown) == QLatin1String("Files received"))
                    return true;
            return false;
        })) << "and its success";
        opened->urls.clear();
    }
}

// Uploads the receiver refuses: the sender is told (result 101, then stop),
// the Downloads folder stays empty, and the panel reports a failure only for
// a transfer it has shown.
TEST_F(RealUploads, ARefusedUploadTellsTheSenderAndKeepsNoFile)
{
    struct Case {
        const char* what;
        size_t sentOfFirst;  // bytes of the first file actually sent
        bool failureShown;
    } const cases[] = {
        {"a part shorter than announced", 600, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string uuid = "sender-refused-" + std::to_string(++n);
        const std::string name = "Visitor " + std::to_string(n);
        const QString hint = QString::fromStdString("2 file(s) from " + name);
        auto link = Join(uuid, name);
        const std::vector<File> files{{"a.txt", Bytes(1000, 'a')}, {"b.txt", Bytes(1000, 'b')}};
        const Upload upload = RequestShare(*link, uuid, ShareRequest(files));
        ASSERT_EQ(upload.result, 100);

        httplib::Client client(upload.host, upload.port);
        const auto res = client.Post(
            upload.Path().c_str(),
            httplib::MultipartFormDataItems{{"file", files[0].bytes.substr(0, c.sentOfFirst), "a.txt", "text/plain"},
                                            {"file", files[1].bytes, "b.txt", "text/plain"}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404) << "senders see 404 for every failure";

        Json::Value result, stop;
        EXPECT_TRUE(link->Next(20, 3, &result));
        EXPECT_EQ(result["result"].asInt(), 101);
        EXPECT_TRUE(link->Next(20, 2, &stop));
        EXPECT_EQ(stop["command"].asInt(), 1);
        EXPECT_EQ(stop["why"].asInt(), 11);

        if (c.failureShown) {
            NotifyWindow* failure = WaitForResult(hint, QStringLiteral("Receiving files failed"));
            ASSERT_NE(failure, nullptr);
        } else {
            kswin::Drain();
            EXPECT_TRUE(NoticesOf(hint).empty()) << "no notice for a transfer that never showed progress";
        }
        EXPECT_TRUE(FilesIn(downloads).empty()) << "nothing of a refused upload is kept";
        EXPECT_EQ(OpenedFolders(), 0);
    }
}

// Requests with a wrong token, which any host can send, are refused without
// touching the transfer under way: it completes and shows its success.
TEST_F(RealUploads, AWrongTokenDuringATransferLeavesItToComplete)
{
    const std::string uuid = "sender-wrong-token";
    auto link = Join(uuid, "Guest laptop");
    const QString hint = QStringLiteral("1 file(s) from Guest laptop");
    const File file{"plan.pdf", Bytes(300000, 'w')};
    const Upload upload = RequestShare(*link, uuid, ShareRequest({file}));
    ASSERT_EQ(upload.result, 100);
    PausedPut put(upload, file, file.bytes.size() / 2);
    ASSERT_NE(WaitForProgress(hint), nullptr);

    httplib::Client client(upload.host, upload.port);
    const auto wrong = client.Put((upload.Path(std::string(32, 'x')) + "&fileName=plan.pdf").c_str(), file.bytes,
                                  "application/octet-stream");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 404);
    const auto stop = client.Get(("/api/stop?token=WRONG&identifier=" + uuid).c_str());
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->status, 404);

    put.Release();
    EXPECT_EQ(put.Status(), 200);
    ASSERT_NE(WaitForResult(hint, QStringLiteral("Files received")), nullptr);
    EXPECT_EQ(kstest::ReadFile(downloads + "/plan.pdf"), file.bytes);
}

// Any host may call itself anything: a name of 300 KB of nested markup
// (which Qt's rich-text layout cannot take) shows as the literal start of
// the text, on the progress notice and on the result.
TEST_F(RealUploads, ASenderNamedWithNestedMarkupIsShownLiterally)
{
    std::string name;
    while (name.size() < 300000)
        name += "<div><b>";
    const std::string uuid = "markup-0001";
    auto link = Join(uuid, name);
    const QString hint = QStringLiteral("1 file(s) from ") +
                         QString::fromStdString(name.substr(0, kMaxPeerTextLength)) + QChar(0x2026);

    const File file{"report.pdf", Bytes(200000, 'r')};
    const Upload upload = RequestShare(*link, uuid, ShareRequest({file}));
    ASSERT_EQ(upload.result, 100);
    PausedPut put(upload, file, file.bytes.size() / 2);
    NotifyWindow* progress = WaitForProgress(hint);
    ASSERT_NE(progress, nullptr) << "a progress notice with the name as it was sent, cut";
    EXPECT_EQ(Child<QLabel>(progress, "requestTipLabel")->textFormat(), Qt::PlainText);
    EXPECT_FALSE(progress->grab().isNull()) << "the notice lays out and paints";

    put.Release();
    EXPECT_EQ(put.Status(), 200);
    NotifyWindow* done = WaitForResult(hint, QStringLiteral("Files received"));
    ASSERT_NE(done, nullptr);
    EXPECT_FALSE(done->grab().isNull());
    EXPECT_EQ(kstest::ReadFile(downloads + "/report.pdf"), file.bytes);
}
