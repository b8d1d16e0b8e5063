#include "command/transport/CmdTcpClientItem.h"

#include <atomic>
#include <climits>
#include <list>
#include <memory>

#include "command/messages/DataBuffer.h"
#include "command/messages/MessageHeader.h"
#include "command/messages/SessionMessages.h"
#include "command/sdk_serialize/DifferentProtocol.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "command/transport/FrameLogger.h"
#include "command/transport/Sequencer.h"
#include "platform/log/Logger.h"

namespace {
// The address text alone could name a later connection from the same address
// and port; a serial number keeps every stream's key apart for good.
std::string NewCodecKey(const std::string& netMessage)
{
    static std::atomic<unsigned long long> serial{0};
    return "CmdTcpClientItem#" + std::to_string(++serial) + "@" + netMessage;
}
}  // namespace

CmdTcpClientItem::CmdTcpClientItem(ksnet::SOCKET& socket, const sockaddr& address)
    : TcpConnectionItem(socket, address, INT_MAX, kSendBudget), m_codecKey(NewCodecKey(GetNetMessage()))
{
    KSLOG(1) << "GetDeviceNet:" << GetNetMessage();
}

CmdTcpClientItem::~CmdTcpClientItem()
{
    DifferentProtocol::DropKey(m_codecKey);
}

std::vector<Message> CmdTcpClientItem::TakeDecoded()
{
    std::vector<Message> taken;
    taken.swap(m_decoded);
    return taken;
}

void CmdTcpClientItem::TryParse(char* data, int length)
{
    auto chunk = std::make_shared<DataBuffer>(data, length);
    bool broken = false;
    const auto messages = DifferentProtocol::Deserialize(m_codecKey, chunk, true, &broken);
    for (const auto& message : messages) {
        if (!message)
            continue;
        FrameLogger::LogReceivedFrame(message);
        Sequencer::GetInstance()->SetSequence(message->sequence);

        if (message->cmdType == 0 && message->cmdNum == 0) {
            const auto ping = ProtocolManager::Ping();
            if (ping && ping->length > 0)
                PushSendBuffer(std::make_shared<TcpDataBuffer>(ping->data, ping->length));
        } else if (message->cmdType == 1 && message->cmdNum == 1) {
            const auto request = std::dynamic_pointer_cast<SDK_Session::ConnectRequestMessage>(message);
            if (request && !request->deviceUuid.empty()) {
                m_deviceUuid = request->deviceUuid;
                KSLOG(1) << "Receice client uuid:" << m_deviceUuid;
            } else if (request) {
                // A request without a uuid must not make a known sender unreachable.
                KSLOG(2) << "Client " << GetNetMessage() << " sent a connect request without deviceUuid; keeping \""
                         << m_deviceUuid << "\"";
            }
        }

        Message queued;
        queued.cmdType = message->cmdType;
        queued.cmdNum = message->cmdNum;
        queued.clientIp = GetIP();
        queued.clientUuid = m_deviceUuid;
        queued.message = message;
        m_decoded.push_back(std::move(queued));
    }
    if (broken) {
        KSLOG(2) << "Client " << GetNetMessage() << " , " << m_deviceUuid << " sent a broken stream; closing";
        CloseSocket();
    }
}
