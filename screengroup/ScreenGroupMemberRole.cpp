#include "screengroup/ScreenGroupMemberRole.h"

#include <utility>

#include "common/ConfigSys.h"
#include "platform/log/Logger.h"
#include "screengroup/ScreenGroupCmdTcpClient.h"

namespace screengroup {

namespace {

constexpr int kMemberConnectSeconds = 60;

}  // namespace

ScreenGroupMemberRole::ScreenGroupMemberRole(Avhub::VideoSourceDispatcher* dispatcher,
                                             ISocketBuilder* connectorObserver)
    : m_dispatcher(dispatcher), m_connectorObserver(connectorObserver)
{
}

ScreenGroupMemberRole::~ScreenGroupMemberRole() { Close(); }

void ScreenGroupMemberRole::Close()
{
    std::unique_ptr<ConnectAttempt> attempt;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        attempt = std::move(m_pSocketBuilder);
    }
    if (attempt)
        attempt->builder->ShutDownConnnection();
    attempt.reset();  // a report in progress may still make a client
    std::shared_ptr<ScreenGroupCmdTcpClient> client;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        client = std::move(m_pCmdTcpClient);
    }
    client.reset();
}

void ScreenGroupMemberRole::RegisterCallback(ScreenGroupMessageCallback callback)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callback = std::move(callback);
}

void ScreenGroupMemberRole::RegisterObserver(ScreenGroupCmdTcpClientObserver* observer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pCmdClientObserver = observer;
}

std::shared_ptr<ScreenGroupCmdTcpClient> ScreenGroupMemberRole::Client()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pCmdTcpClient;
}

bool ScreenGroupMemberRole::StartConnectToMainScreen(std::string& ip, unsigned short port, std::string& pinCode)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pinCode = pinCode;
    }
    ConfigSys::SetScreenGroupSecondIP(ip);
    ConfigSys::SetScreenGroupSecondPort(std::to_string(port));
    StartConnect(ip, port, kMemberConnectSeconds);
    return true;
}

void ScreenGroupMemberRole::StartConnect(std::string& ip, unsigned short port, int seconds)
{
    auto attempt = MakeConnectAttempt(ip, port, ConnectPurpose::HostCommand, std::string(), m_connectorObserver);
    std::unique_ptr<ConnectAttempt> previous;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        previous = std::move(m_pSocketBuilder);
        m_pSocketBuilder = std::move(attempt);
        m_left = false;
        m_pSocketBuilder->builder->Start(seconds);
    }
    if (previous)
        previous->builder->ShutDownConnnection();
    previous.reset();  // joins its worker, outside the lock its report takes
}

void ScreenGroupMemberRole::CommandSocketBuilt(bool ok, ksnet::SOCKET sock, const sockaddr& peer,
                                               const ConnectTag* tag)
{
    std::shared_ptr<ScreenGroupCmdTcpClient> previous;
    ScreenGroupCmdTcpClientObserver* observer = nullptr;
    std::string ip;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A connection built after the person left joins nothing.
        if (!IsCurrentLocked(tag) || (ok && m_left)) {
            if (ok)
                ksnet::CloseSocket(sock);
            return;
        }
        previous = std::move(m_pCmdTcpClient);
        if (!ok) {
            ip = m_pSocketBuilder->builder->IP();
            observer = m_pCmdClientObserver;
        }
    }
    // The client before is ended, every end of its views reported, before
    // the new one can report a start: the main program knows a view by its
    // stream's uuid alone, and both clients speak of the same host. Whoever
    // lets it go last destroys it later, which reports nothing more.
    if (previous)
        previous->DisConnect();
    previous.reset();
    if (!ok) {
        KSLOG(3) << "The Socket Build Faild! Server Ip=" << ip;
        if (observer)
            observer->ConnectionFail();
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // The person may have left while the client before was ended: that
    // client is gone, and the new one is not made.
    if (!IsCurrentLocked(tag) || m_left) {
        if (m_left)
            KSLOG(1) << "the member left while its new connection to the host was handed over; closed";
        ksnet::CloseSocket(sock);
        return;
    }
    KSLOG(1) << "Now,As Second Screen Connect Success";
    auto client = std::make_shared<ScreenGroupCmdTcpClient>(sock, peer, m_pinCode, m_dispatcher);
    // Observer and call-back are in place before the worker can read the
    // host's answer.
    client->RegisterObserver(m_pCmdClientObserver);
    client->RegisterCallback(m_callback);
    client->Start();
    m_pCmdTcpClient = std::move(client);
}

bool ScreenGroupMemberRole::IsCurrentLocked(const ConnectTag* tag) const
{
    // An attempt replaced in the meantime reports too late.
    return m_pSocketBuilder && m_pSocketBuilder->tag.get() == tag;
}

bool ScreenGroupMemberRole::ClientDisConnect()
{
    std::shared_ptr<ScreenGroupCmdTcpClient> client;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_pCmdTcpClient && !m_pSocketBuilder)
            return false;
        if (m_pSocketBuilder)
            m_pSocketBuilder->builder->ShutDownConnnection();
        // Kept for a report of the attempt that is still on its way (one
        // whose connection is being handed over finds no client here).
        m_left = true;
        client = std::move(m_pCmdTcpClient);
    }
    if (client) {
        client->DisConnect();
        client.reset();
    }
    return true;
}

}  // namespace screengroup
