// The update controller against a real pipe client standing in for the
// upgrade service.
#include <algorithm>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "common/ConfigSys.h"
#include "core/CheckUpdateController.h"
#include "platform/pipe/MessagePipe.h"
#include "tests/support/TestSupport.h"

namespace {

using ks::platform::PipeIo;

// Adds only a constructor that passes the pipe name on, so the fixture can put the controller on a
// pipe of its own.
class TestController : public CheckUpdateController {
public:
    explicit TestController(const char* name) : CheckUpdateController(name) {}
};

// Each test gets a new pair: the controller under test, and `service`, the other end of its pipe,
// through which the test plays the upgrade service.
class CheckUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller = std::make_unique<TestController>(name);
        // ConnectPipe gives null until a connection is made, so it is retried. A fatal failure in
        // SetUp keeps the test body from running with a null `service`.
        ASSERT_TRUE(kstest::WaitUntil([&] { return (service = ks::platform::ConnectPipe(name)) != nullptr; }));
    }
    // The keys of the next `n` messages the service receives (heartbeats skipped).
    std::vector<int> Receive(size_t n, int waitRounds = 30)
    {
        std::vector<int> keys;
        PipeDataMoudle packer;
        // Every pass uses up a round, including a silent wait or a heartbeat, so a missing message
        // gives a short list and a failed comparison instead of a hang.
        for (int i = 0; i < waitRounds && keys.size() < n; ++i) {
            if (!service->WaitReadable(100))
                continue;
            std::string m;
            // Any result but Ok ends the loop, and the keys read so far are still returned.
            if (service->Read(&m) != PipeIo::Ok)
                break;
            if (m == "heartbeat")
                continue;
            std::string values;
            keys.push_back(static_cast<int>(packer.UnPackageData(m, values)));
            lastValues = values;
        }
        return keys;
    }
    // The assertion leaves only this helper when a write fails; the calling test goes on with the
    // failure recorded.
    void Send(DataKey key, const std::string& values)
    {
        ASSERT_EQ(service->Write(PipeDataMoudle().PackageData(key, values)), PipeIo::Ok);
    }

    // Members are destroyed in reverse order: the service end closes first, then the controller
    // goes, and the folders outlive both.
    kstest::TempFolders folders;
    const char* name = "\\\\.\\pipe\\PipeName_Test_Update";
    std::unique_ptr<TestController> controller;
    std::unique_ptr<ks::platform::PipeConnection> service;
    std::string lastValues;
};

TEST_F(CheckUpdateTest, StartSendsConfigurationThenAutomaticDownload)
{
    controller->Start();
    // The comparison covers order too: 6 arriving before 0 fails.
    EXPECT_EQ(Receive(2), (std::vector<int>{0, 6}));
}

TEST_F(CheckUpdateTest, ConfigurationCarriesUuidAndVersion)
{
    controller->Start();
    PipeDataMoudle packer;
    std::string configText;
    // Reads on until the StartConfig message turns up, passing over others. Receive would not do
    // here, since it returns keys and not the text that belongs to one of them.
    for (int i = 0; i < 30 && configText.empty(); ++i) {
        if (!service->WaitReadable(100))
            continue;
        std::string m, values;
        ASSERT_EQ(service->Read(&m), PipeIo::Ok);
        if (packer.UnPackageData(m, values) == DataKey::StartConfig)
            configText = values;
    }
    const StartConfig config = packer.UnPackageStartConfigResponse(configText);
    EXPECT_EQ(config.deviceMac, ConfigSys::GetUUID());
    // Without this, the equality above would also hold for two empty ids.
    EXPECT_FALSE(config.deviceMac.empty());
    // Three dots mean four parts, as in 1.2.3.4.
    EXPECT_EQ(std::count(config.versionCode.begin(), config.versionCode.end(), '.'), 3) << config.versionCode;
}

TEST_F(CheckUpdateTest, DownloadStateGatesRequests)
{
    // The direct connections below run the lambdas on whichever thread emits the signal, so the
    // vectors they share with the test body are touched only under this lock.
    std::mutex m;
    std::vector<PXMOtaCheckDataResponse> checks;
    std::vector<std::string> policyAtSignal;
    QObject::connect(controller.get(), &CheckUpdateController::OtaCheckResponseSgl, controller.get(),
                     [&](PXMOtaCheckDataResponse r) {
                         std::lock_guard<std::mutex> lock(m);
                         checks.push_back(r);
                         // Read inside the slot, at the moment of the signal; a policy id stored
                         // only afterwards would show up here as the old value.
                         policyAtSignal.push_back(ConfigSys::GetPolicyId());
                     }, Qt::DirectConnection);
    std::vector<PXMOtaDownLoadDataResponse> progress;
    QObject::connect(controller.get(), &CheckUpdateController::OtaDownLoadDataProgressResponseSgl, controller.get(),
                     [&](PXMOtaDownLoadDataResponse r) {
                         std::lock_guard<std::mutex> lock(m);
                         progress.push_back(r);
                     }, Qt::DirectConnection);
    PipeDataMoudle packer;

    // No update offered: no signal, and a download request is not sent, the cancel is.
    Send(DataKey::CheckResponse, packer.PackagePXMOtaCheckResponse({false, "p0", "", "", "", false}));
    Send(DataKey::ConfigReply, "appKey,uuid");
    Send(DataKey::DownloadAuto, "");  // wrong direction: ignored
    controller->SetCheckUpdate();
    ASSERT_EQ(Receive(1), std::vector<int>{1});
    controller->SetDownloadSingle(true);
    controller->SetDownloadSingle(false);
    // The first key after both calls is 5, from the cancel. Had the download request been sent,
    // its 3 would have come first.
    EXPECT_EQ(Receive(1), std::vector<int>{5});
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_TRUE(checks.empty());
    }

    // An update: its policy id is stored before the signal, and download is allowed.
    Send(DataKey::CheckResponse, packer.PackagePXMOtaCheckResponse({true, "policy-42", "New", "3.3", "", false}));
    // The signal shows that the offer has reached the controller; asking for the download before
    // that could still be refused.
    ASSERT_TRUE(kstest::WaitUntil([&] {
        std::lock_guard<std::mutex> lock(m);
        return checks.size() == 1;
    }));
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(policyAtSignal[0], "policy-42");
        EXPECT_EQ(checks[0].name, "New");
    }
    controller->SetDownloadSingle(true);
    EXPECT_EQ(Receive(1), std::vector<int>{3});

    // While downloading, a check is refused with a log line.
    Send(DataKey::DownloadProgress, packer.PackagePXMOtaDownLoadDataResponse({false, false, 10, 100.0, 10.0}));
    // Wait until the progress message has been handled, or the check below could run before the
    // downloading state is set.
    ASSERT_TRUE(kstest::WaitUntil([&] {
        std::lock_guard<std::mutex> lock(m);
        return progress.size() == 1;
    }));
    controller->SetCheckUpdate();
    EXPECT_TRUE(kstest::LogContains("current is downloading,so can not checkout."));
    // The install request serves as a marker: a check that had slipped through would put a 1 ahead
    // of the 8.
    controller->SetInstall();
    EXPECT_EQ(Receive(1), std::vector<int>{8}) << "the refused check must not be sent";

    // Finished download ends the state; so does the network going down.
    Send(DataKey::DownloadProgress, packer.PackagePXMOtaDownLoadDataResponse({true, true, 100, 100.0, 100.0}));
    ASSERT_TRUE(kstest::WaitUntil([&] {
        std::lock_guard<std::mutex> lock(m);
        return progress.size() == 2;
    }));
    controller->SetCheckUpdate();
    EXPECT_EQ(Receive(1), std::vector<int>{1});

    // Enters the downloading state again, so that the check going through below is due to
    // SetNetWork(false) and not to the finished download.
    Send(DataKey::DownloadProgress, packer.PackagePXMOtaDownLoadDataResponse({false, false, 20, 100.0, 20.0}));
    ASSERT_TRUE(kstest::WaitUntil([&] {
        std::lock_guard<std::mutex> lock(m);
        return progress.size() == 3;
    }));
    controller->SetNetWork(false);
    controller->SetCheckUpdate();
    EXPECT_EQ(Receive(1), std::vector<int>{1});
}

}  // namespace
