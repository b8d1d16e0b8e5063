/*
 * Runs one turn of a connection's loop, split into a reading and a writing half that the caller
 * alternates on one thread. Both return true to go on and false once the connection has to end,
 * after printing the reason. The reading half starts with the pause that paces an idle loop. Queue
 * and idle count belong to the caller; the writing half changes the queue only through `sent`.
 */
#include "core/PipeRound.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/log/Logger.h"
#include "platform/pipe/MessagePipe.h"

namespace {
// A 9-byte message from the peer is its heartbeat, whatever its content.
constexpr size_t kHeartbeatSize = 9;
const char kHeartbeat[] = "heartbeat";
// 100 idle rounds of at least 10 ms: the heartbeat goes out after about a second.
constexpr int kIdleRoundsBeforeHeartbeat = 100;
constexpr auto kRound = std::chrono::milliseconds(10);
constexpr auto kAfterWrite = std::chrono::milliseconds(100);
}  // namespace

bool ReadPipeRound(ks::platform::PipeConnection* pipe, const PipeEndTexts& texts,
                   const std::function<void(int length, std::string text)>& deliver)
{
    std::this_thread::sleep_for(kRound);
    if (!pipe->WaitReadable(0))
        return true;
    std::string message;
    int err = 0;
    const ks::platform::PipeIo io = pipe->Read(&message, &err);
    if (io == ks::platform::PipeIo::Closed) {
        std::printf("%s%s", texts.closed, texts.lineEnd);
        std::fflush(stdout);
        return false;
    }
    // Has to come before the general error branch, which would end the connection for an oversized
    // message too.
    if (io == ks::platform::PipeIo::TooLong && texts.skipOversized) {
        KSLOG(2) << "skipped a pipe message longer than " << ks::platform::kPipeMaxMessage << " bytes";
        return true;
    }
    if (io != ks::platform::PipeIo::Ok) {
        std::printf("ReadFile Error:%d%s", io == ks::platform::PipeIo::TooLong ? EMSGSIZE : err, texts.lineEnd);
        std::fflush(stdout);
        return false;
    }
    // The length stays the full byte count even when the text is cut: the five bytes "ab\0cd" are
    // delivered as length 5 with text "ab".
    if (message.size() != kHeartbeatSize)
        deliver(static_cast<int>(message.size()), std::string(message.c_str()));  // up to the first zero byte
    return true;
}

bool WritePipeRound(ks::platform::PipeConnection* pipe, const std::string* front, int* idle,
                    const PipeEndTexts& texts, const std::function<void()>& sent)
{
    size_t written = 0;
    int err = 0;
    if (front) {
        if (pipe->Write(*front, &written, &err) != ks::platform::PipeIo::Ok) {
            std::printf("%s%serrorid:%d,%s%s", texts.writeFail, texts.errorSeparator, err, front->c_str(),
                        texts.lineEnd);
            std::fflush(stdout);
            return false;
        }
        // A write that reports success but moved no bytes counts as failed, so `sent` does not run
        // and the message stays queued.
        if (written == 0) {
            std::printf("%s,%s%s", texts.writeFail, front->c_str(), texts.lineEnd);
            std::fflush(stdout);
            return false;
        }
        sent();
        std::this_thread::sleep_for(kAfterWrite);
        return true;
    }
    // Counts 1 to 100 return here and the 101st writes. A sent message does not reset the count:
    // 60 idle rounds, a message and 41 more idle rounds bring on the heartbeat.
    if (++*idle <= kIdleRoundsBeforeHeartbeat)
        return true;
    *idle = 0;
    // The explicit length leaves out the terminating zero; with it the message would be 10 bytes
    // and the peer would not take it for a heartbeat.
    if (pipe->Write(std::string(kHeartbeat, kHeartbeatSize), &written, &err) != ks::platform::PipeIo::Ok) {
        std::printf("heartbeat fail%d%s", err, texts.lineEnd);
        std::fflush(stdout);
        return false;
    }
    if (written == 0) {
        std::printf("heartbeat,fail0,%s", texts.lineEnd);
        std::fflush(stdout);
        return false;
    }
    return true;
}
