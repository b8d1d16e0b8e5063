// The log feedback page on a real Xvfb, uploading the receiver's log folder to
// a cloud log service played by a cpp-httplib server on 127.0.0.1.
#include "app/settings/LogFeedbackWidget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

#include "tests/app/windows/WindowsTestApp.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The four requests of an upload: the policy names the storage path of this
// server for a PUT, the report answers with the code set.
class LogService {
public:
    // The routes are in place before the server listens. Their handlers run on the server's own
    // threads while the test runs on the GUI thread, so the state they share is touched under
    // mutex_.
    LogService()
    {
        server_.Post("/api/v1/fileStore/getSimpleFileUploadPolicy", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock<std::mutex> lock(mutex_);
            ++policyRequests_;
            // Records whether this request is really being held, which is what Held() reports.
            held_ = holding_;
            // The wait gives up the mutex, so Hold(), Held() and Release() still work while a
            // request is parked here. Without a hold it returns at once, and a hold that nobody
            // releases ends after 60 seconds.
            cv_.wait_for(lock, std::chrono::seconds(60), [this] { return !holding_; });
            res.set_content("{\"status\":\"0\",\"data\":{\"uploadUrl\":\"" + BaseUrl() +
                                "/storage\",\"httpMethod\":\"PUT\",\"needCallServer\":true,"
                                "\"keyInfoFields\":[{\"name\":\"fileKey\",\"value\":\"k-1\"}]}}",
                            "application/json");
        });
        server_.Put("/storage", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            uploads_.push_back(req.body);
            res.status = 201;
        });
        server_.Post("/api/v1/fileStore/notifyKstoreUploadResult",
                     [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
        server_.Post("/api/v1/log/report", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            res.set_content(report_, "application/json");
        });
        // The port is known before the thread starts, which lets BaseUrl() read port_ without the
        // mutex.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // No test may send a request, and the destructor may not call stop(), before the server is
        // running.
        kstest::WaitUntil([this] { return server_.is_running(); });
    }
    ~LogService()
    {
        // A handler still parked in the policy request would keep the server thread from ending,
        // and join() would wait for it.
        Release();
        server_.stop();
        thread_.join();
    }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The code is put into the JSON unescaped, so it must hold no quotes or backslashes.
    void SetCode(const std::string& code) { SetReport("{\"status\":\"0\",\"data\":\"" + code + "\"}"); }
    // The body is read when a report request arrives, so it has to be set before the upload gets
    // that far.
    void SetReport(const std::string& body)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        report_ = body;
    }
    void Hold()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = true;
        // Forgets an earlier held request, so that Held() turns true only for one that arrives
        // after this call.
        held_ = false;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = false;
        cv_.notify_all();
    }
    // Stays true after Release(), until the next Hold() or the next policy request that is not
    // held.
    bool Held()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }
    int PolicyRequests()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return policyRequests_;
    }
    std::vector<std::string> Uploads()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return uploads_;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    // Guards the fields below it that the handlers and the test both use.
    std::mutex mutex_;
    std::condition_variable cv_;
    bool holding_ = false;
    bool held_ = false;
    int policyRequests_ = 0;
    std::string report_ = "{\"status\":\"0\",\"data\":\"AB12CD34\"}";
    std::vector<std::string> uploads_;
};

// Counts LogFeedbackDone events as the windows that filter the application
// object see them.
struct EventCounter : kswin::PostedEvents {
    EventCounter() : PostedEvents(kswin::Kinds({QtCustomEvent::LogFeedbackDone})) {}
    int done() const { return int(events.size()); }
};

// The page lives on this thread, so its events must be processed while waiting; a plain wait would
// keep it from ever changing. Events run before each check, and the answer is false after 60
// seconds.
bool WaitWithEvents(const std::function<bool()>& condition)
{
    return kstest::WaitUntil(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return condition();
        },
        std::chrono::seconds(60));
}

class LogFeedbackWidgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("KS_CLOUDLOG_SERVICE_URL", service.BaseUrl().c_str(), 1);
        setenv("KS_SUPPORT_EMAIL", "help@rooms.example.test", 1);
        // Whatever folder LogFolder() names is deleted with all its contents, so this program must
        // run with a log folder of its own.
        const std::string folder = LogFeedbackWidget::LogFolder();
        std::error_code ec;
        fs::remove_all(folder, ec);
        fs::create_directories(folder + "/crash");
        // Each stream is a temporary that closes at the end of its statement, so both files are
        // complete before the page exists.
        std::ofstream(folder + "/KavroShareServer_20261215.log") << "I1215 start\n";
        std::ofstream(folder + "/crash/KavroShareServer.dmp") << "signal 11\n";
        // The page as the program shows it: with its English words.
        ASSERT_TRUE(english.loaded());
        page = std::make_unique<LogFeedbackWidget>();
        page->resize(1080, 625);
        page->show();
        QObject::connect(page.get(), &LogFeedbackWidget::Close, [this] { ++closes; });
        kswin::Drain();
    }
    void TearDown() override
    {
        // The page goes first, while its translation, the environment and the service are still
        // there. The reset does nothing if SetUp stopped early or the test destroyed the page
        // itself.
        page.reset();
        kswin::Drain();
        english.Remove();
        unsetenv("KS_CLOUDLOG_SERVICE_URL");
        unsetenv("KS_SUPPORT_EMAIL");
    }

    QStackedWidget* Stack() { return kswin::Child<QStackedWidget>(page.get(), "stackedWidget"); }
    QPushButton* Button(const char* name) { return kswin::Child<QPushButton>(page.get(), name); }
    int PageIndex() { return Stack()->currentIndex(); }
    // False means that the page did not come within the time limit of WaitWithEvents.
    bool WaitForPage(int index)
    {
        return WaitWithEvents([&] { return PageIndex() == index; });
    }
    // Joins the eight code labels into one string with "_" for an empty box, so the code XYZ reads
    // as "XYZ_____". It reads the labels whichever page is in front.
    QString Boxes()
    {
        QString shown;
        for (int i = 1; i <= 8; ++i) {
            auto* box = kswin::Child<QLabel>(page.get(), ("feedbackCode_" + std::to_string(i)).c_str());
            shown += box->text().isEmpty() ? QStringLiteral("_") : box->text();
        }
        return shown;
    }

    // Declared before the page, so the service outlives it even without the reset in TearDown.
    LogService service;
    EventCounter events;
    kswin::English english;
    std::unique_ptr<LogFeedbackWidget> page;
    int closes = 0;
};

TEST_F(LogFeedbackWidgetTest, SuccessfulUploadShowsTheCodeBoxesAndTellsTheWindows)
{
    EXPECT_EQ(PageIndex(), LogFeedbackWidget::StartPage);
    // The address comes from KS_SUPPORT_EMAIL as SetUp stored it, and the words around it from the
    // English translation.
    EXPECT_EQ(kswin::Child<QLabel>(page.get(), "feedbackText")->text(),
              QStringLiteral("Send this feedback code to <b>\"help@rooms.example.test\"</b> together with a "
                             "description of the problem."));
    EXPECT_EQ(Button("getButton")->text(), QStringLiteral("Get feedback code"));

    Button("getButton")->click();
    EXPECT_EQ(PageIndex(), LogFeedbackWidget::UploadingPage);
    EXPECT_TRUE(Button("getButton")->isEnabled());
    EXPECT_TRUE(Button("cancelButton")->isEnabled());
    ASSERT_TRUE(WaitForPage(LogFeedbackWidget::CodePage));
    EXPECT_EQ(Boxes(), QStringLiteral("AB12CD34"));
    // Waited for separately, as the code page may be in front before the posted event is
    // delivered.
    EXPECT_TRUE(WaitWithEvents([&] { return events.done() == 1; })) << "LogFeedbackDone was not posted";

    // The storage got a zip of the log folder, files entered by bare name.
    const std::vector<std::string> uploads = service.Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    // These four bytes open the first file entry of a zip archive. The length is given because the
    // check covers just the start of the body.
    EXPECT_EQ(uploads[0].compare(0, 4, "PK\x03\x04"), 0);
    // A zip stores entry names uncompressed, so a plain search finds them. The second name comes
    // from the crash subfolder, which shows that subfolders are packed as well.
    EXPECT_NE(uploads[0].find("KavroShareServer_20261215.log"), std::string::npos);
    EXPECT_NE(uploads[0].find("KavroShareServer.dmp"), std::string::npos);

    Button("copyButton")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard), QStringLiteral("AB12CD34"));
}

TEST_F(LogFeedbackWidgetTest, BoxesShowTheFirstEightCharactersAndCopyTakesTheWholeCode)
{
    struct Case {
        const char* code;
        const char* boxes;
    };
    // The short code runs second on purpose: the last five boxes still hold DEFGH from the first
    // run and must become empty.
    const Case cases[] = {{"ABCDEFGHIJ", "ABCDEFGH"}, {"XYZ", "XYZ_____"}};
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Otherwise text copied in an earlier run could pass for this one's.
        QGuiApplication::clipboard()->clear();
        service.SetCode(c.code);
        if (run++ > 0) {
            // The click on closeButton opens a question, so its answer must be arranged
            // beforehand. The second run needs this because the first one ended on the code page.
            kswin::ClickInNextModal("confirmButton");
            Button("closeButton")->click();
            ASSERT_EQ(PageIndex(), LogFeedbackWidget::StartPage);
        }
        Button("getButton")->click();
        ASSERT_TRUE(WaitForPage(LogFeedbackWidget::CodePage));
        EXPECT_EQ(Boxes(), QString::fromLatin1(c.boxes));
        Button("copyButton")->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromLatin1(c.code));
    }
}

TEST_F(LogFeedbackWidgetTest, FailedUploadShowsTheFailedPageAndKeepsTheEarlierCode)
{
    // A known text makes it visible if copying without a code were to clear or replace the
    // clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    Button("copyButton")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kept")) << "no code yet: nothing to copy";

    Button("getButton")->click();
    ASSERT_TRUE(WaitForPage(LogFeedbackWidget::CodePage));
    kswin::ClickInNextModal("confirmButton");
    Button("closeButton")->click();
    ASSERT_EQ(PageIndex(), LogFeedbackWidget::StartPage);

    // The refusal comes in the last of the requests, after the archive has been stored, so an
    // upload counts as failed even when only its report is turned down.
    service.SetReport("{\"status\":\"1\",\"msg\":\"no such product\"}");
    Button("getButton")->click();
    ASSERT_TRUE(WaitForPage(LogFeedbackWidget::FailedPage));
    // The labels are read behind the failed page: they still hold the first upload's code, and so
    // does the copy button.
    EXPECT_EQ(Boxes(), QStringLiteral("AB12CD34"));
    QGuiApplication::clipboard()->clear();
    Button("copyButton")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("AB12CD34"));
    // The one event belongs to the first upload.
    EXPECT_EQ(events.done(), 1) << "a failed upload is no LogFeedbackDone";

    service.SetCode("NEW00001");
    // Trying again leads from the failed page straight to the uploading page, without a way back
    // through the start page.
    Button("reUploadButton")->click();
    EXPECT_EQ(PageIndex(), LogFeedbackWidget::UploadingPage);
    ASSERT_TRUE(WaitForPage(LogFeedbackWidget::CodePage));
    EXPECT_EQ(Boxes(), QStringLiteral("NEW00001"));
}

TEST_F(LogFeedbackWidgetTest, CancelReturnsToTheStartAndGetResumesThePausedUpload)
{
    service.Hold();
    Button("getButton")->click();
    // Cancelling only after the request has reached the server makes sure that a running upload is
    // paused, not one that has yet to begin.
    ASSERT_TRUE(WaitWithEvents([&] { return service.Held(); }));
    Button("cancelButton")->click();
    EXPECT_EQ(PageIndex(), LogFeedbackWidget::StartPage);
    EXPECT_TRUE(Button("getButton")->isEnabled());
    EXPECT_TRUE(Button("cancelButton")->isEnabled());
    // The server may now answer while the upload is still paused; that answer must not be lost.
    service.Release();

    Button("getButton")->click();
    ASSERT_TRUE(WaitForPage(LogFeedbackWidget::CodePage));
    // Starting again would have asked for a second policy and made this 2.
    EXPECT_EQ(service.PolicyRequests(), 1) << "the paused upload was resumed, not started again";
    EXPECT_EQ(service.Uploads().size(), 1u);
}

TEST_F(LogFeedbackWidgetTest, LeavingAsksOnlyOnTheCodePageAndDoesNotStopAnUpload)
{
    // On the start page closing asks nothing and emits Close at once.
    Button("closeButton")->click();
    EXPECT_EQ(closes, 1);

    // Left while uploading: no question, and the result still comes.
    service.Hold();
    Button("getButton")->click();
    ASSERT_TRUE(WaitWithEvents([&] { return service.Held(); }));
    Button("closeButton")->click();
    EXPECT_EQ(closes, 2);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    service.Release();
    // The page object still exists after emitting Close, so it goes on to show the result by
    // itself.
    ASSERT_TRUE(WaitForPage(LogFeedbackWidget::CodePage));
    EXPECT_TRUE(WaitWithEvents([&] { return events.done() == 1; }));

    // On the code page the user is asked; cancelling stays.
    kswin::ClickInNextModal("cancelButton");
    Button("closeButton")->click();
    EXPECT_EQ(PageIndex(), LogFeedbackWidget::CodePage);
    EXPECT_EQ(closes, 2);
    kswin::ClickInNextModal("confirmButton");
    Button("closeButton")->click();
    EXPECT_EQ(PageIndex(), LogFeedbackWidget::StartPage);
    EXPECT_EQ(closes, 3);
}

TEST_F(LogFeedbackWidgetTest, DestroyingThePageDuringAnUploadEndsIt)
{
    service.Hold();
    Button("getButton")->click();
    ASSERT_TRUE(WaitWithEvents([&] { return service.Held(); }));
    // The server still holds the request here, so the page is destroyed before any answer exists.
    page.reset();
    service.Release();
    // Delivers whatever was posted up to now, so that the count of zero below covers events still
    // in the queue.
    kswin::Drain();
    EXPECT_EQ(events.done(), 0);
}

}  // namespace
