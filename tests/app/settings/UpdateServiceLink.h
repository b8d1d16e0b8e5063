// The upgrade service's end of the real update pipe, for tests of the pages
// that talk to the process-wide CheckUpdateController: it connects as the
// service does, reads what the program sent and sends answers.
//
// What the program sent since the last look is read up to a marker: a start
// configuration carrying a policy id of our own, sent through the controller
// itself, so every message queued before it has arrived once the marker has.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ConfigSys.h"
#include "core/CheckUpdateController.h"
#include "core/PipeDataMoudle.h"
#include "platform/pipe/MessagePipe.h"
#include "tests/support/TestSupport.h"

namespace kssettings {

class UpdateServiceLink {
public:
    // Creates the controller (and its pipe server) when nothing did yet.
    bool Connect()
    {
        CheckUpdateController::GetInstance();
        return kstest::WaitUntil([&] {
            pipe_ = ks::platform::ConnectPipe(CheckUpdateController::kPipeName);
            return pipe_ != nullptr;
        });
    }

    void Send(DataKey key, const std::string& values)
    {
        ASSERT_TRUE(pipe_);
        EXPECT_EQ(pipe_->Write(PipeDataMoudle().PackageData(key, values)), ks::platform::PipeIo::Ok);
    }
    void SendCheck(const PXMOtaCheckDataResponse& response)
    {
        Send(DataKey::CheckResponse, PipeDataMoudle().PackagePXMOtaCheckResponse(response));
    }
    void SendProgress(const PXMOtaDownLoadDataResponse& response)
    {
        Send(DataKey::DownloadProgress, PipeDataMoudle().PackagePXMOtaDownLoadDataResponse(response));
    }

    // The keys of every message the program sent since the last call, in
    // order (heartbeats left out). Empty, with a failure, when the marker
    // did not come back.
    std::vector<int> SentSinceLastLook()
    {
        const std::string marker = "marker-" + std::to_string(++markers_);
        const std::string policy = ConfigSys::GetPolicyId();
        ConfigSys::SetPolicyId(marker);
        CheckUpdateController::GetInstance()->Start();
        ConfigSys::SetPolicyId(policy);

        std::vector<int> keys;
        PipeDataMoudle packer;
        bool marked = false;
        const bool done = kstest::WaitUntil([&] {
            if (!pipe_ || !pipe_->WaitReadable(50))
                return false;
            std::string message;
            if (pipe_->Read(&message) != ks::platform::PipeIo::Ok)
                return true;  // the pipe broke: reported below
            if (message == "heartbeat")
                return false;
            std::string values;
            const int key = static_cast<int>(packer.UnPackageData(message, values));
            if (marked)
                return key == static_cast<int>(DataKey::DownloadAuto);
            if (key == static_cast<int>(DataKey::StartConfig) &&
                packer.UnPackageStartConfigResponse(values).policyId == marker) {
                marked = true;
                return false;
            }
            keys.push_back(key);
            return false;
        }, std::chrono::milliseconds(20000));
        EXPECT_TRUE(done && marked) << "the marker did not come back through the pipe";
        return keys;
    }

private:
    std::unique_ptr<ks::platform::PipeConnection> pipe_;
    int markers_ = 0;
};

}  // namespace kssettings
