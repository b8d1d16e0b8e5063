// The upgrade service as it runs: the real program, copied beside its test
// installer scripts, talking to the main program's real pipe end (PipeServer)
// through a temporary runtime folder, with a fake gateway on loopback.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/MD5.h"
#include "core/PipeDataMoudle.h"
#include "core/PipeServer.h"
#include "platform/pipe/MessagePipe.h"
#include "tests/support/Processes.h"
#include "tests/support/TestSupport.h"
#include "tests/upgrade/FakeGateway.h"

namespace {

using uptest::FakeGateway;
using uptest::Reply;
using uptest::Request;

const char kPipeName[] = "\\\\.\\pipe\\PipeName_KavroShare_Server_OtaServer";
const char kSecret[] = "sign-secret-4711";
const char kHeaderKey[] = "gw-head-key";
const char kAppKey[] = "0123456789abcdef0123456789abcdef01234567";
const char kUuid[] = "uuid-of-this-receiver";

struct Received {
    DataKey key;
    std::string values;
};

// The main program's side of the dialogue, as its update controller sees it.
class MainProgram : public PipeCallback {
public:
    MainProgram()
    {
        server.Register(this);
        server.SetType(kPipeTypeUpdate);
        server.Start(kPipeName);
    }
    void Receice(PipeType, int, std::string text) override
    {
        Received r;
        r.key = packer.UnPackageData(text, r.values);
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back(r);
    }
    void Send(DataKey key, const std::string& values = std::string()) { server.InsertData(packer.PackageData(key, values)); }
    // Waits for the next message of `key`, dropping those before it.
    bool Next(DataKey key, Received* out)
    {
        return kstest::WaitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                while (!received.empty()) {
                    Received r = received.front();
                    received.pop_front();
                    if (r.key == key) {
                        *out = r;
                        return true;
                    }
                }
                return false;
            },
            std::chrono::milliseconds(20000));
    }
    // The final progress message of a download.
    bool DownloadEnd(PXMOtaDownLoadDataResponse* end, int* progressMessages = nullptr)
    {
        Received r;
        int count = 0;
        while (Next(DataKey::DownloadProgress, &r)) {
            ++count;
            *end = packer.UnPackagePXMOtaDownLoadDataResponse(r.values);
            if (end->finsh) {
                if (progressMessages)
                    *progressMessages = count;
                return true;
            }
        }
        return false;
    }

    PipeDataMoudle packer;
    PipeServer server;
    std::mutex mutex;
    std::deque<Received> received;
};

std::string Package(size_t size)
{
    std::string p(size, '\0');
    for (size_t i = 0; i < size; ++i)
        p[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return p;
}

class UpdaterdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The installer scripts live beside the program, so the program runs
        // from a folder of the test's own.
        appFolder = folders.path("app");
        std::filesystem::create_directories(appFolder);
        program = appFolder + "/Updaterd";
        std::filesystem::copy_file(KS_UPDATERD_BINARY, program);
        ::chmod(program.c_str(), 0755);
        marker = folders.path("installed");
        for (const char* script : {"SetupNormal.bat", "Setup.bat"}) {
            const std::string path = appFolder + "/" + script;
            kstest::WriteFile(path, "#!/bin/sh\necho " + std::string(script) + " >> '" + marker + "'\n");
            ::chmod(path.c_str(), 0755);
        }
        packagePath = folders.path("appdata/update/ServerUpdate.exe");
        gateway = std::make_unique<FakeGateway>([this](const Request& r, Reply& reply) {
            if (r.method == "POST") {
                reply.Send(200, {"Content-Type: application/json"},
                           "{\"status\":1,\"data\":{\"hasUpdate\":true,\"isForceUpdate\":false,\"fileMd5\":\"" +
                               MD5(package).toString() + "\",\"downloadUrl\":\"" + gateway->Url("/pkg") +
                               "\",\"fileSize\":" + std::to_string(package.size()) +
                               ",\"name\":\"KavroShare\",\"policyId\":\"p-1\",\"versionCode\":\"3.3.0.0\","
                               "\"updateDesc\":\"notes\"}}");
                return;
            }
            uptest::ServePackage(r, reply, package, true);
        });
    }

    std::map<std::string, std::string> Environment()
    {
        return {{"KS_UPDATE_GATEWAY_TEST_URL", gateway->Url("/")},
                {"KS_UPDATE_GATEWAY_URL", gateway->Url("/")},
                {"KS_UPDATE_HEADER_APP_KEY", kHeaderKey},
                {"KS_UPDATE_TEST_SIGN_SECRET", kSecret},
                {"KS_UPDATE_SIGN_SECRET", kSecret},
                {"KS_UPDATE_APP_KEY", kAppKey}};
    }

    std::unique_ptr<kstest::ChildProcess> StartService()
    {
        return std::make_unique<kstest::ChildProcess>(std::vector<std::string>{program}, Environment());
    }

    std::string ServiceLog()
    {
        const std::string folder = folders.path("programdata/PlexmiraServer/Log");
        std::string all;
        if (DIR* d = ::opendir(folder.c_str())) {
            while (dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name.rfind("UpdaterdServer.INFO.", 0) == 0)
                    all += kstest::ReadFile(folder + "/" + name);
            }
            ::closedir(d);
        }
        return all;
    }
    bool Logged(const std::string& text)
    {
        return kstest::WaitUntil([&] { return ServiceLog().find(text) != std::string::npos; });
    }
    std::string Marker() { return kstest::ReadFile(marker); }
    size_t PackageRequests()
    {
        size_t n = 0;
        for (const Request& r : gateway->Requests())
            n += r.method == "GET";
        return n;
    }

    kstest::TempFolders folders;
    std::string appFolder, program, marker, packagePath;
    // About 3 s at the 1 MiB/s cap (after libcurl's first burst of ~1.6 MB):
    // long enough for a repeated request and a cancel to arrive meanwhile.
    std::string package = Package(4 * 1024 * 1024);
    std::unique_ptr<FakeGateway> gateway;
};

// The whole dialogue of the about page with the service, in order.
TEST_F(UpdaterdTest, UpdateDialogueWithTheMainProgram)
{
    MainProgram main;
    auto service = StartService();
    PipeDataMoudle packer;
    main.Send(DataKey::StartConfig, packer.PackageStartConfigResponse({"0", kUuid, "policy-1", "3.2.0.1"}));
    main.Send(DataKey::DownloadAuto);

    Received r;
    ASSERT_TRUE(main.Next(DataKey::ConfigReply, &r)) << service->output();
    EXPECT_EQ(r.values, std::string("0,") + kUuid);
    ASSERT_TRUE(main.Next(DataKey::CheckResponse, &r));
    PXMOtaCheckDataResponse check = packer.UnPackagePXMOtaCheckResponse(r.values);
    EXPECT_TRUE(check.hasUpdate);
    EXPECT_EQ(check.versionCode, "3.3.0.0");
    EXPECT_EQ(check.updateDesc, "notes");
    EXPECT_FALSE(check.existFile);
    EXPECT_TRUE(Logged("current mode is test,url:" + gateway->Url("/")));

    // Asked again, answered again.
    main.Send(DataKey::CheckRequest);
    ASSERT_TRUE(main.Next(DataKey::CheckResponse, &r));

    // A repeated download request while one runs starts nothing.
    main.Send(DataKey::DownloadRequest);
    main.Send(DataKey::DownloadRequest);
    PXMOtaDownLoadDataResponse end;
    int progressMessages = 0;
    ASSERT_TRUE(main.DownloadEnd(&end, &progressMessages));
    EXPECT_TRUE(end.sucess);
    EXPECT_EQ(end.progress, 100);
    EXPECT_GT(progressMessages, 1);
    EXPECT_TRUE(Logged("current is downloading."));
    EXPECT_EQ(PackageRequests(), 1u);
    EXPECT_EQ(kstest::ReadFile(packagePath), package);
    ASSERT_TRUE(kstest::WaitUntil([&] { return Marker() == "SetupNormal.bat\n"; })) << "installed after the check";

    // The install request runs the normal installer again for the good
    // package, and refuses one that changed since.
    main.Send(DataKey::CheckRequest);
    ASSERT_TRUE(main.Next(DataKey::CheckResponse, &r));
    EXPECT_TRUE(packer.UnPackagePXMOtaCheckResponse(r.values).existFile);
    main.Send(DataKey::Install);
    ASSERT_TRUE(kstest::WaitUntil([&] { return Marker() == "SetupNormal.bat\nSetupNormal.bat\n"; }));
    kstest::WriteFile(packagePath, package + "tampered");
    main.Send(DataKey::Install);
    EXPECT_TRUE(Logged("does not match the announced MD5; not installed"));
    // A script that others could have changed is not run either.
    kstest::WriteFile(packagePath, package);
    ::chmod((appFolder + "/SetupNormal.bat").c_str(), 0775);
    main.Send(DataKey::Install);
    EXPECT_TRUE(Logged("is not a regular file that only its owner may write"));
    ::chmod((appFolder + "/SetupNormal.bat").c_str(), 0755);
    EXPECT_EQ(Marker(), "SetupNormal.bat\nSetupNormal.bat\n");

    // Cancel: the download ends as a failure, the partial file stays and the
    // next request resumes it from its size.
    ::unlink(packagePath.c_str());
    main.Send(DataKey::DownloadRequest);
    ASSERT_TRUE(main.Next(DataKey::DownloadProgress, &r));
    main.Send(DataKey::DownloadCancel);
    ASSERT_TRUE(main.DownloadEnd(&end));
    EXPECT_FALSE(end.sucess);
    EXPECT_EQ(end.progress, 100);
    struct stat st {};
    ASSERT_EQ(::stat(packagePath.c_str(), &st), 0);
    EXPECT_LT(st.st_size, static_cast<off_t>(package.size()));
    main.Send(DataKey::DownloadRequest);
    ASSERT_TRUE(main.DownloadEnd(&end));
    EXPECT_TRUE(end.sucess);
    EXPECT_EQ(gateway->Requests().back().Header("range"), "bytes=" + std::to_string(st.st_size) + "-");
    EXPECT_EQ(kstest::ReadFile(packagePath), package);
    EXPECT_TRUE(kstest::WaitUntil([&] { return Marker() == "SetupNormal.bat\nSetupNormal.bat\nSetupNormal.bat\n"; }));

    // No key, secret or uuid in the log.
    const std::string log = ServiceLog();
    for (const char* secret : {kSecret, kHeaderKey, kAppKey, kUuid})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_NE(log.find("check ota log:check data:"), std::string::npos);
}

// A package that does not match is refused: nothing is installed and, with
// the machine offline or online alike, the final report says so.
TEST_F(UpdaterdTest, CorruptPackageIsNeverInstalled)
{
    const std::string good = package;
    MainProgram main;
    auto service = StartService();
    PipeDataMoudle packer;
    main.Send(DataKey::StartConfig, packer.PackageStartConfigResponse({"1", kUuid, "policy-1", "3.2.0.1"}));
    main.Send(DataKey::CheckRequest);
    Received r;
    ASSERT_TRUE(main.Next(DataKey::CheckResponse, &r)) << service->output();
    EXPECT_TRUE(Logged("current mode is release, url:"));
    package[1000] ^= 0x5a;  // the host now serves other bytes than announced
    main.Send(DataKey::DownloadRequest);
    PXMOtaDownLoadDataResponse end;
    ASSERT_TRUE(main.DownloadEnd(&end));
    EXPECT_FALSE(end.sucess);
    EXPECT_TRUE(Logged("download file fail, because of md5"));
    main.Send(DataKey::Install);
    EXPECT_TRUE(Logged("PXMInstall:1"));
    EXPECT_TRUE(Logged("not installed"));
    EXPECT_EQ(Marker(), "");
}

// With nothing to send the service writes "heartbeat" after about a second.
TEST_F(UpdaterdTest, HeartbeatWhenIdle)
{
    ks::platform::PipeListener listener;
    ASSERT_TRUE(listener.Create(kPipeName));
    auto service = StartService();
    std::unique_ptr<ks::platform::PipeConnection> pipe = listener.Accept();
    ASSERT_TRUE(pipe);
    ASSERT_TRUE(pipe->WaitReadable(10000));
    std::string message;
    ASSERT_EQ(pipe->Read(&message), ks::platform::PipeIo::Ok);
    EXPECT_EQ(message, "heartbeat");
    EXPECT_TRUE(Logged("new connect"));
}

// A second instance ends at once with 0; the first keeps running until it
// is told to end.
TEST_F(UpdaterdTest, SecondInstanceExits)
{
    auto first = StartService();
    ASSERT_TRUE(Logged("init ota start")) << first->output();
    auto second = StartService();
    EXPECT_EQ(second->Wait(), 0);
    EXPECT_TRUE(first->Running());
    EXPECT_EQ(second->output().find("Start"), std::string::npos);
    // The close message's stand-in ends the first one with 0 as well.
    first->Signal(SIGTERM);
    EXPECT_EQ(first->Wait(), 0) << first->output();
    EXPECT_TRUE(Logged("Receive destroy message"));
}

}  // namespace
