// PinCodeController: the code of the current adapter reaches the windows as
// event 1025, "------" when there is none, and pin code generation never runs
// on the thread that reports the adapter.
#include <arpa/inet.h>

#include <QCoreApplication>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "common/AppState.h"
#include "core/PinCodeController.h"
#include "pincode/PinCode.h"
#include "qtwidgets/QtCustomEvent.h"
#include "tests/support/TestSupport.h"

// Lets a test hand a chosen NetworkInfo straight to a controller, so no real adapter has to
// change.
class PinCodeControllerTestAccess {
public:
    // What AppState does on an adapter change.
    static void AdapterChanged(PinCodeController& controller, NetworkInfo info)
    {
        controller.OnNetworkInfoCallback(std::move(info));
    }
};

namespace {

// GoogleTest runs SetUp before the first test and TearDown after the last, so the tests share one
// application object.
class QtApp : public ::testing::Environment {
public:
    void SetUp() override
    {
        // QCoreApplication keeps references to argc and argv, so they must outlive this function;
        // statics do.
        static int argc = 1;
        static char name[] = "corelet_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QCoreApplication> app_;
};
::testing::Environment* const kQtApp = ::testing::AddGlobalTestEnvironment(new QtApp);

// Collects the pin codes the windows would show.
class PinCodeWatcher : public QObject {
public:
    // Needs the application to exist already. QObject's destructor takes the filter off again.
    PinCodeWatcher() { QCoreApplication::instance()->installEventFilter(this); }
    std::vector<std::string> codes;

    // Delivers posted events until `count` codes have arrived.
    bool WaitForCodes(std::size_t count)
    {
        // No event loop runs in these tests, so the condition has to deliver posted events itself;
        // sleeping alone would never fill codes.
        return kstest::WaitUntil([&] {
            QCoreApplication::processEvents();
            return codes.size() >= count;
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A filter on the application also sees events sent to other objects, hence the check of
        // the receiver. The type check must come before the cast below, which is valid only for a
        // QtCustomEvent.
        if (watched == QCoreApplication::instance() && event->type() == static_cast<QEvent::Type>(QtCustomEvent::PinCodeChanged))
            codes.push_back(static_cast<QtCustomEvent*>(event)->GetData().toStdString());
        // Watching must not swallow the event, so it goes on to its receiver.
        return false;
    }
};

NetworkInfo Adapter(int32_t type, const std::string& ip)
{
    NetworkInfo info;
    info.type = type;
    // Follows from the type alone: kNetworkNone gives a disconnected adapter even when an address
    // is passed, as the "no adapter" case does.
    info.connected = type != kNetworkNone;
    info.ip = ip;
    info.mac = "52:54:00:12:34:56";
    info.name = "office";
    return info;
}

// The address and port index a sender reads from a code, through Corelet's
// own export of the pin code functions.
std::string Decoded(const std::string& code, int* portIndex)
{
    in_addr address{};
    // The text returned on failure equals no address, so a bad code fails the caller's comparison.
    if (!ParsePinCode(code.c_str(), &address, portIndex, nullptr))
        return "undecodable";
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

struct AdapterCase {
    const char* name;
    int32_t type;
    const char* ip;
    unsigned cmdPort;
    bool expectCode;  // false: "------"
    // Read only when expectCode is true.
    int expectIndex;
};

TEST(PinCodeController, AdapterChangePostsTheCodeOrDashes)
{
    unsetenv("KS_PINCODE_SERVICE_URL");  // public addresses get no code
    const AdapterCase cases[] = {
        {"wired 10/8", kNetworkWired, "10.20.30.40", 2067, true, 2},
        {"wireless 192.168", kNetworkWireless, "192.168.5.6", 39458, true, 3},
        {"172.16/12", kNetworkWired, "172.31.0.9", 7385, true, 0},
        {"no adapter", kNetworkNone, "10.0.0.1", 7385, false, 0},
        {"public address without service", kNetworkWired, "8.8.8.8", 7385, false, 0},
        {"empty address", kNetworkWired, "", 7385, false, 0},
        {"command port not in the list", kNetworkWired, "10.1.1.1", 5555, false, 0},
    };
    PinCodeWatcher watcher;
    PinCodeController controller;
    controller.SetPinCodeRefreshTime(-1);  // only adapter changes make codes here
    for (const auto& c : cases) {
        // Set before the adapter change because the code carries the port's index: 7385 gives 0,
        // 2067 gives 2 and 39458 gives 3, while 5555 has no index and ends in dashes.
        AppState::GetInstance()->SetCmdServerPort(c.cmdPort);
        // Waiting for one code more than before keeps a case from being judged by the code of the
        // previous one.
        const std::size_t before = watcher.codes.size();
        PinCodeControllerTestAccess::AdapterChanged(controller, Adapter(c.type, c.ip));
        ASSERT_TRUE(watcher.WaitForCodes(before + 1)) << c.name;
        const std::string code = watcher.codes.back();
        if (!c.expectCode) {
            EXPECT_EQ(code, "------") << c.name;
            continue;
        }
        // Starts at a value no case expects, so an index that was never written cannot pass.
        int index = -1;
        EXPECT_EQ(Decoded(code, &index), c.ip) << c.name << ": " << code;
        EXPECT_EQ(index, c.expectIndex) << c.name;
        EXPECT_FALSE(kstest::LogContains(code)) << c.name << ": the shown code is not logged";
    }
    EXPECT_TRUE(kstest::LogContains("GeneratePinCode is ***"));
    // These values are those of the first case, where kNetworkWired is logged as 0.
    EXPECT_TRUE(kstest::LogContains("Begin to GeneratePinCode, localIp: 10.20.30.40, localMac: 52:54:00:12:34:56, "
                                    "NetType: 0, NetworkName:office"));
}

TEST(PinCodeController, FirstCodeComesFromStartServerAndTheNewestAdapterWins)
{
    AppState::GetInstance()->SetCmdServerPort(29736);
    PinCodeWatcher watcher;
    PinCodeController controller;
    // Delivers anything the constructor may have posted, so that the empty list means something.
    QCoreApplication::processEvents();
    EXPECT_TRUE(watcher.codes.empty()) << "no code before StartServer";

    controller.StartServer();  // AppState reports its current adapter at once
    ASSERT_TRUE(watcher.WaitForCodes(1));
    const NetworkInfo current = AppState::GetInstance()->GetNetworkInfo();
    // The result depends on the machine running the test, which may have no usable adapter, so
    // dashes are accepted too.
    if (watcher.codes[0] != "------") {
        int index = -1;
        EXPECT_EQ(Decoded(watcher.codes[0], &index), current.ip);
        EXPECT_EQ(index, 1);
    }

    // A burst of changes: the last code shown is the last adapter's.
    for (int i = 1; i <= 20; ++i)
        PinCodeControllerTestAccess::AdapterChanged(controller,
                                                    Adapter(kNetworkWired, "10.0.0." + std::to_string(i)));
    // Waits for the last address instead of counting 20 codes, so the test does not depend on
    // whether each adapter in between gets its own code.
    ASSERT_TRUE(kstest::WaitUntil([&] {
        QCoreApplication::processEvents();
        int index = -1;
        return !watcher.codes.empty() && Decoded(watcher.codes.back(), &index) == "10.0.0.20";
    }));
}

// A pin code service that holds every request until released.
class HeldService {
public:
    HeldService()
    {
        // Runs on a server thread. The wait gives up the mutex while it blocks, so WaitForRequest
        // and Release can still take it.
        server_.Post("/api/v1/pin/code/get", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock<std::mutex> lock(mutex_);
            ++arrived_;
            // Handlers and WaitForRequest share wake_, so all waiters are woken and each checks
            // its own condition.
            wake_.notify_all();
            // released_ stays true once set, so a request that arrives after Release is answered
            // at once.
            wake_.wait(lock, [this] { return released_; });
            res.set_content(R"({"status":"0","data":"0HELD1"})", "application/json");
        });
        // Binding happens before the thread starts, so port() is valid as soon as the constructor
        // returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~HeldService()
    {
        // Must come first: a handler still held would keep the server from finishing, and join
        // would not return.
        Release();
        // stop() has no effect on a server that is not running yet, and the thread could then
        // listen forever.
        kstest::WaitUntil([this] { return server_.is_running(); });
        server_.stop();
        thread_.join();
    }
    bool WaitForRequest()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Returns false if no request arrives within ten seconds, so a missing request fails the
        // test instead of hanging it.
        return wake_.wait_for(lock, std::chrono::seconds(10), [this] { return arrived_ > 0; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Changed under the mutex, so a handler cannot miss the wake-up between checking the flag
        // and going to sleep.
        released_ = true;
        wake_.notify_all();
    }
    int port() const { return port_; }

private:
    httplib::Server server_;
    // Joined in the destructor body, before the mutex and flags its handlers use are destroyed.
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    int arrived_ = 0;
    bool released_ = false;
};

TEST(PinCodeController, SlowServiceDoesNotHoldTheReportingThread)
{
    HeldService service;
    setenv("KS_PINCODE_SERVICE_URL", ("http://127.0.0.1:" + std::to_string(service.port())).c_str(), 1);
    setenv("KS_PINCODE_PRODUCT_KEY", "0123456789abcdef", 1);
    setenv("KS_PINCODE_SIGN_SECRET", "00112233445566778899aabbccddeeff", 1);
    AppState::GetInstance()->SetCmdServerPort(7385);
    PinCodeWatcher watcher;
    {
        // The inner block destroys the controller while the service and its settings still exist.
        PinCodeController controller;
        // Returns while the service still holds the request it caused.
        PinCodeControllerTestAccess::AdapterChanged(controller, Adapter(kNetworkWired, "198.51.100.4"));
        // Shows that the request is already out, so the empty list checked next means the code is
        // pending. Only this thread releases the service, so a controller that waited for the
        // answer inside the callback would hold up the test here.
        ASSERT_TRUE(service.WaitForRequest());
        QCoreApplication::processEvents();
        EXPECT_TRUE(watcher.codes.empty());
        service.Release();
        ASSERT_TRUE(watcher.WaitForCodes(1));
        EXPECT_EQ(watcher.codes[0], "0HEYD1");  // L is shown as Y
    }
    // The environment belongs to the whole process, and other cases rely on there being no
    // service.
    unsetenv("KS_PINCODE_SERVICE_URL");
    unsetenv("KS_PINCODE_PRODUCT_KEY");
    unsetenv("KS_PINCODE_SIGN_SECRET");
}

}  // namespace
