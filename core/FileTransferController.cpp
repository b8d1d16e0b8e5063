/*
 * Workers bring share requests, controls and results here. A request becomes a set of file
 * writers, a fresh token and an entry in the transfer table, then an upload server whose
 * call-backs carry that token, and last an answer to the sender. Every way a transfer ends goes
 * through the table: whoever removes the entry receives the server and must release it with
 * m_mutex free, because the server's threads need that mutex in their call-backs. The token tells
 * a sender's present transfer from one it replaced. Names and file counts have their own tables,
 * so a failure can be reported after the entry is gone.
 */
#include "core/FileTransferController.h"

#include <QMetaType>

#include <random>
#include <utility>

#include "command/dispatch/MessageDispatcher.h"
#include "command/messages/CmdType.h"
#include "command/messages/DataBuffer.h"
#include "command/messages/FileShareMessages.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "command/transport/Sequencer.h"
#include "common/AppState.h"
#include "common/PlainPeerText.h"
#include "core/SendToClient.h"
#include "core/SenderRequest.h"
#include "fileshare/FileWriter.h"
#include "fileshare/HttplibReceiver.h"
#include "fileshare/ZipFileWriter.h"
#include "platform/fs_downloads/DownloadsFolder.h"
#include "command/transport/PeerLog.h"
#include "platform/log/Logger.h"

using corelet::SendToClient;

namespace {

// Upload servers listen on a random port of this range.
constexpr std::pair<uint16_t, uint16_t> kUploadPorts{49325, 49400};
// The families are cast to char because the dispatcher hands the message type over as a char, and
// ParseCmdMessage compares the two directly.
constexpr char kFileShareFamily = static_cast<char>(CmdType::FileShare);
constexpr char kSessionFamily = static_cast<char>(CmdType::Session);
// 100 serves both ways: it accepts a share request in our answer, and in a sender's result message
// it means there is no failure to report. 101 goes out when an upload fails, 103 answers a request
// whose server did not start.
constexpr int kResultOk = 100;
constexpr int kResultUploadFailed = 101;
constexpr int kResultNoServer = 103;
// The control message that stops a transfer: command 1, why 11.
constexpr int kControlStop = 1;
constexpr int kControlWhyReceiverStopped = 11;
// Transfers one address may hold at once: a host that makes up sender after
// sender would otherwise take every port of the range. A newer request ends
// that address's oldest transfer.
constexpr size_t kMaxTransfersPerAddress = 4;
// A file announced with an action other than these two gets no writer.
constexpr int kActionStore = 1;
constexpr int kActionUnzip = 2;

}  // namespace

// The registration points at this controller before the call-backs are registered, since a worker
// may run one at once. The call-backs keep only a weak pointer, so being held by the dispatcher
// does not keep the registration alive.
FileTransferController::FileTransferController() : m_registration(std::make_shared<Registration>())
{
    qRegisterMetaType<std::string>("std::string");
    m_registration->controller = this;
    // The upload servers' request lines count with every other line peers
    // cause.
    HttplibReceiver::UseLogBudget(PeerLog::Budget());
    Start();  // the release thread

    auto* dispatcher = MessageDispatcher::GetInstance();
    std::weak_ptr<Registration> weak = m_registration;
    auto onMessage = [weak](std::string ip, std::string uuid, char type, char num,
                            std::shared_ptr<SDK_Message::MessageHeader> message) {
        auto reg = weak.lock();
        if (!reg)
            return;
        // Shared, so that several workers can be inside the controller together; only the
        // destructor takes this mutex exclusively.
        std::shared_lock<std::shared_mutex> lock(reg->mutex);
        if (reg->controller)
            reg->controller->ParseCmdMessage(std::move(ip), std::move(uuid), type, num, std::move(message));
    };
    dispatcher->RegisterMessageCallback(kFileShareFamily, onMessage);
    dispatcher->RegisterMessageCallback(kSessionFamily, onMessage);
    dispatcher->RegisterDisconnectCallback([weak](std::string uuid) {
        auto reg = weak.lock();
        if (!reg)
            return;
        std::shared_lock<std::shared_mutex> lock(reg->mutex);
        if (reg->controller)
            reg->controller->ClientDisconnect(std::move(uuid));
    });

    // The slash is added only to a real path: an empty one would otherwise turn into "/", the root
    // folder.
    const std::string downloads = ks::platform::DownloadsFolder();
    // Without a Downloads folder every request is refused rather than
    // written anywhere else.
    m_downloadFolder = downloads.empty() ? std::string() : downloads + "/";
    if (downloads.empty())
        KSLOG(3) << "no Downloads folder: file shares will be refused";
}

// The order matters. Once the registration is cleared no dispatcher call-back can add a transfer,
// so the table swapped out below is complete. The servers' call-backs hold a plain `this`, so the
// servers have to end before the members they use are destroyed.
FileTransferController::~FileTransferController()
{
    {
        std::unique_lock<std::shared_mutex> lock(m_registration->mutex);
        m_registration->controller = nullptr;
    }
    std::map<std::string, Transfer> transfers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        transfers.swap(m_transfers);
    }
    for (auto& [uuid, transfer] : transfers)
        ReleaseLater(std::move(transfer.receiver));
    // The release thread ends once everything handed over is released.
    StopAndWake([this] {
        { std::lock_guard<std::mutex> lock(m_releaseMutex); }
        m_releaseWake.notify_all();
    });
}

void FileTransferController::ParseCmdMessage(std::string clientIp, std::string clientUuid, char cmdType,
                                             char cmdNum, std::shared_ptr<SDK_Message::MessageHeader> message)
{
    // An exception from a handler ends here with a log line, so one bad message does not carry it
    // into the dispatcher's worker.
    try {
        if (cmdType == kSessionFamily) {
            DealSessionMsg(clientUuid, cmdNum, message);
            return;
        }
        if (cmdType != kFileShareFamily)
            return;
        switch (cmdNum) {
        case SDK_FileShare::CmdNum::ShareRequest:
            DealFileShareRequest(clientIp, clientUuid, message);
            break;
        case SDK_FileShare::CmdNum::Control:
            // The entry leaves the table before the server is joined, and m_mutex is free during
            // the join. An upload call-back running meanwhile can therefore take the mutex, finds
            // its transfer gone and reports no more progress.
            if (auto receiver = TakeTransfer(clientUuid))
                receiver.reset();  // on this worker: the server's threads are joined here
            EmitError(clientUuid);
            break;
        // A result ends the transfer whatever it says. The window hears of it only for a code
        // other than 100; a message of another class ends the transfer silently.
        case SDK_FileShare::CmdNum::Result: {
            TakeTransfer(clientUuid).reset();
            auto result = std::dynamic_pointer_cast<SDK_FileShare::FileShareResultMessage>(message);
            if (result && result->result != kResultOk)
                EmitError(clientUuid);
            break;
        }
        default:
            break;
        }
    } catch (const std::exception& e) {
        KSLOG_PEER(3) << "message " << int(cmdType) << "/" << int(cmdNum) << " failed: " << e.what();
    }
}

void FileTransferController::DealSessionMsg(const std::string& clientUuid, char cmdNum,
                                            const std::shared_ptr<SDK_Message::MessageHeader>& message)
{
    // A screen-group member connects like a sender but shares no files.
    const auto request = corelet::SenderConnectRequest(cmdNum, message);
    if (!request)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_names.emplace(clientUuid, request->deviceName);  // the first name stays
    // A file request handled before this one started its transfer nameless.
    const auto transfer = m_transfers.find(clientUuid);
    // The string is shared with the upload server's error call-back, so filling it in through the
    // pointer also names a transfer that is already running.
    if (transfer != m_transfers.end() && transfer->second.name && transfer->second.name->empty())
        *transfer->second.name = NameOf(clientUuid);
}

void FileTransferController::DealFileShareRequest(const std::string& clientIp, const std::string& clientUuid,
                                                  const std::shared_ptr<SDK_Message::MessageHeader>& message)
{
    auto request = std::dynamic_pointer_cast<SDK_FileShare::ClientFileShareRequest>(message);
    if (!request)
        return;
    const std::string token = MakeToken();

    // Keyed by file name: when a request lists the same name twice, emplace keeps the first writer
    // and drops the second.
    std::map<std::string, std::shared_ptr<IFileWriter>> writers;
    for (const auto& file : request->files) {
        // A negative size would widen to an endless file.
        if (file.fileSize < 0) {
            KSLOG_PEER(2) << "file with a negative size ignored: " << LoggedPeerText(file.fileName);
            continue;
        }
        const auto size = static_cast<uint64_t>(file.fileSize);
        if (file.action == kActionStore)
            writers.emplace(file.fileName, std::make_shared<FileWriter>(size, file.md5sum));
        else if (file.action == kActionUnzip)
            writers.emplace(file.fileName, std::make_shared<ZipFileWriter>(size, file.md5sum));
    }

    std::shared_ptr<HttplibReceiver> previous;
    std::string evictedUuid;
    std::shared_ptr<HttplibReceiver> evicted;
    auto name = std::make_shared<std::string>();
    // Built before the lock is taken and started only by InitHttpReceiver below, after the table
    // is settled.
    auto receiver = std::make_shared<HttplibReceiver>(clientUuid, AppState::GetInstance()->GetNetworkInfo().ip,
                                                      std::move(writers), kUploadPorts, token);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fileCounts[clientUuid] = request->fileCount;
        *name = NameOf(clientUuid);
        // The sender's own earlier transfer goes first, so it does not count towards the address
        // limit. With four senders on one address, a new request from one of them leaves three and
        // evicts nobody; a request from a fifth counts four, evicts the one with the lowest serial
        // and brings the total back to four.
        auto it = m_transfers.find(clientUuid);
        if (it != m_transfers.end()) {
            previous = std::move(it->second.receiver);
            m_transfers.erase(it);
        }
        auto oldest = m_transfers.end();
        size_t fromAddress = 0;
        for (auto t = m_transfers.begin(); t != m_transfers.end(); ++t) {
            if (t->second.ip != clientIp)
                continue;
            ++fromAddress;
            if (oldest == m_transfers.end() || t->second.serial < oldest->second.serial)
                oldest = t;
        }
        if (fromAddress >= kMaxTransfersPerAddress) {
            evictedUuid = oldest->first;
            // Moved out rather than destroyed by the erase, which would join the server's threads
            // while m_mutex is held.
            evicted = std::move(oldest->second.receiver);
            m_transfers.erase(oldest);
        }
        // Entered before it starts, so that a failure to start runs the
        // upload-error steps for this very transfer.
        m_transfers[clientUuid] = Transfer{receiver, token, clientIp, ++m_serial, name};
    }
    // The new entry is already in the table here, so a failure of the old server during this
    // release finds that the sender still has a transfer and stays quiet.
    previous.reset();  // the old server stops before the new one starts
    if (evicted) {
        KSLOG_PEER(2) << "transfer of " << LoggedPeerText(evictedUuid) << " ended: " << clientIp << " holds "
                      << kMaxTransfersPerAddress << " transfers";
        evicted.reset();
        SendToClient(evictedUuid, ProtocolManager::FileShareControlMsg(
                              static_cast<int>(Sequencer::GetInstance()->CreateSequence()), kControlStop,
                              kControlWhyReceiverStopped));
    }

    // Both call-backs capture the token by value. If a sender's transfer T1 has been replaced by
    // T2, progress from T1 no longer matches the table and is dropped, although the uuid is the
    // same.
    const bool started = receiver->InitHttpReceiver(
        m_downloadFolder,
        [this, clientUuid, token](int percent) {
            if (IsCurrent(clientUuid, token))
                ProgressCallback(clientUuid, percent);
        },
        [this, clientUuid, token, name, count = request->fileCount](HttpError error) {
            // Copied in its own block because TakeTransfer locks m_mutex again, and a std::mutex
            // must not be locked twice by one thread.
            std::string senderName;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                senderName = *name;
            }
            auto ended = TakeTransfer(clientUuid, &token);
            if (ended) {
                ReleaseLater(std::move(ended));
                ErrorCallback(clientUuid, error, senderName, count);
                return;
            }
            // A server that is no longer the sender's transfer tells the
            // sender nothing (its end was already told, or the sender is
            // gone) and must not end a newer transfer. An upload it was still
            // reading when the transfer was cancelled or the sender left has
            // failed all the same: the window hears of it, or that sender's
            // progress notice would stay up. A replaced transfer goes on in
            // the newer one and reports nothing.
            if (!HasTransfer(clientUuid))
                emit ReceiveFileError(clientUuid, senderName, count, std::string());
        });
    if (!started) {
        KSLOG_PEER(3) << "Init Http Server failed";
        // If the error call-back has already taken this transfer, the token finds nothing and the
        // reset does nothing. Passing the token also keeps a newer transfer of the same sender in
        // place.
        TakeTransfer(clientUuid, &token).reset();
        receiver.reset();
        SendToClient(clientUuid, ProtocolManager::FileShareResponse(static_cast<int>(request->sequence),
                                                                    kResultNoServer, "", "", ""));
        return;
    }
    // Answers carry the sequence of the request, while messages sent unasked draw a new one from
    // the Sequencer. The local `receiver` keeps the server alive for GetUrl even if another thread
    // has taken the transfer out of the table by now.
    SendToClient(clientUuid, ProtocolManager::FileShareResponse(static_cast<int>(request->sequence), kResultOk,
                                                                token, receiver->GetUrl(), ""));
}

// Name and count are read under one lock so that they belong together. The signal follows after
// the unlock, since a directly connected slot may call back into a method that locks m_mutex.
void FileTransferController::ProgressCallback(const std::string& uuid, int percent)
{
    KSLOG(2) << "clientUuid" << uuid << ":progress" << percent;
    std::string name;
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        name = NameOf(uuid);
        count = FileCountOf(uuid);
    }
    emit ReceiveProgress(uuid, name, count, percent);
}

// The sender gets two messages, the result 101 and then the stop control from
// TerminateFileReceive, before the window is told. `name` and `fileCount` are passed on as the
// fallback for a sender whose table entries are gone.
void FileTransferController::ErrorCallback(const std::string& uuid, int errorCode, const std::string& name,
                                           int fileCount)
{
    // Also reached on the dispatcher's worker, when a request's server could
    // not start.
    KSLOG_PEER(3) << "clientUuid" << LoggedPeerText(uuid) << ":err" << errorCode;
    ReleaseLater(TakeTransfer(uuid));
    SendToClient(uuid,
                 ProtocolManager::FileShareResultMsg(static_cast<int>(Sequencer::GetInstance()->CreateSequence()),
                                                     kResultUploadFailed, 0, 0));
    TerminateFileReceive(uuid);
    EmitError(uuid, name, fileCount);
}

// The stop message is sent even when the sender has no transfer in the table. Nothing is emitted
// here; an upload cut off by the release reports itself through the server's error call-back.
void FileTransferController::TerminateFileReceive(std::string deviceUuid)
{
    SendToClient(deviceUuid,
                 ProtocolManager::FileShareControlMsg(static_cast<int>(Sequencer::GetInstance()->CreateSequence()),
                                                      kControlStop, kControlWhyReceiverStopped));
    ReleaseLater(TakeTransfer(deviceUuid));
}

// TakeTransfer locks m_mutex itself, so it runs before the lock below. Erasing the name and count
// does not leave a late failure nameless, because the error call-back carries its own copies.
void FileTransferController::ClientDisconnect(std::string clientUuid)
{
    ReleaseLater(TakeTransfer(clientUuid));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_names.erase(clientUuid);
    m_fileCounts.erase(clientUuid);
}

std::string FileTransferController::NameOf(const std::string& uuid) const
{
    const auto it = m_names.find(uuid);
    return it == m_names.end() ? std::string() : it->second;
}

int FileTransferController::FileCountOf(const std::string& uuid) const
{
    const auto it = m_fileCounts.find(uuid);
    return it == m_fileCounts.end() ? 0 : it->second;
}

// The start values step in only when both lookups come back empty. An unnamed sender with a file
// count of 3 is still known, so it is reported with an empty name and 3.
void FileTransferController::EmitError(const std::string& uuid, const std::string& startName, int startCount)
{
    std::string name;
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        name = NameOf(uuid);
        count = FileCountOf(uuid);
    }
    if (name.empty() && count == 0) {
        // The sender disconnected meanwhile and was forgotten.
        name = startName;
        count = startCount;
    }
    emit ReceiveFileError(uuid, name, count, std::string());
}

// Finding and removing happen under one lock, so of several threads ending the same transfer just
// one gets the server and the others get null, which ReleaseLater and reset accept.
std::shared_ptr<HttplibReceiver> FileTransferController::TakeTransfer(const std::string& uuid,
                                                                      const std::string* token)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_transfers.find(uuid);
    if (it == m_transfers.end() || (token && it->second.token != *token))
        return nullptr;
    // The pointer is moved out before the erase so that the server is destroyed by the caller,
    // after this lock is gone.
    auto receiver = std::move(it->second.receiver);
    m_transfers.erase(it);
    return receiver;
}

bool FileTransferController::HasTransfer(const std::string& uuid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_transfers.count(uuid) != 0;
}

bool FileTransferController::IsCurrent(const std::string& uuid, const std::string& token)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_transfers.find(uuid);
    return it != m_transfers.end() && it->second.token == token;
}

void FileTransferController::ReleaseLater(std::shared_ptr<HttplibReceiver> receiver)
{
    if (!receiver)
        return;
    {
        std::lock_guard<std::mutex> lock(m_releaseMutex);
        m_toRelease.push_back(std::move(receiver));
    }
    m_releaseWake.notify_one();
}

// Started by the constructor through WorkingThread. A stop does not cut the queue short: with
// three servers waiting, all three are released before the loop returns.
void FileTransferController::ReleaseThread()
{
    std::unique_lock<std::mutex> lock(m_releaseMutex);
    for (;;) {
        m_releaseWake.wait(lock, [this] { return !m_running || !m_toRelease.empty(); });
        if (m_toRelease.empty())
            return;  // stopping, and everything handed over is released
        auto receiver = std::move(m_toRelease.front());
        m_toRelease.pop_front();
        // The mutex is free while the server is joined, because its threads may call ReleaseLater
        // in their error call-back; holding it would leave each side waiting for the other.
        lock.unlock();
        receiver.reset();  // joins that server's threads
        lock.lock();
    }
}

// Gives 32 characters. The alphabet has 10 + 26 + 26 = 62 of them, and the distribution includes
// both ends, so 61 is the last valid index; 62 would pick the terminating zero. The generator is
// local, so workers can make tokens at the same time.
std::string FileTransferController::MakeToken()
{
    static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, 61);
    std::string token;
    for (int i = 0; i < 32; ++i)
        token += kAlphabet[pick(generator)];
    return token;
}
