#include "tests/app/windows/SenderLink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "app/ServerHub.h"
#include "command/sdk_serialize/DifferentProtocol.h"
#include "common/AppState.h"

namespace kswin {

namespace {

std::string Varint(uint64_t n)
{
    std::string out;
    do {
        uint8_t b = n & 0x7f;
        n >>= 7;
        out += static_cast<char>(n ? (b | 0x80) : b);
    } while (n);
    return out;
}

}  // namespace

int StartedCommandPort()
{
    static const bool started = [] {
        ServerHub::GetInstance()->StartTcpServer();
        return true;
    }();
    (void)started;
    return static_cast<int>(AppState::GetInstance()->GetCmdServerPort());
}

SenderLink::~SenderLink() { Close(); }

bool SenderLink::Connect(int port)
{
    Close();
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{10, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    return connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
}

void SenderLink::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    m_buffer.clear();
}

std::string SenderLink::Record(int type, int num, unsigned sequence, const std::string& json)
{
    KavroMessage e;
    e.set_version(69);
    e.set_cmdtype(type);
    e.set_cmdnum(num);
    e.set_sequence(static_cast<int32_t>(sequence));
    e.set_timestamp(1700000000000);
    e.set_payload(json);
    const std::string body = e.SerializeAsString();
    return Varint(body.size()) + body;
}

std::string SenderLink::ConnectRequestJson(const std::string& uuid, const std::string& name, int deviceType)
{
    Json::Value request;
    request["deviceName"] = name;
    request["deviceType"] = deviceType;
    request["deviceUuid"] = uuid;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, request);
}

bool SenderLink::Send(int type, int num, const std::string& json)
{
    const std::string bytes = Record(type, num, m_sequence++, json);
    return send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool SenderLink::Join(int port, const std::string& uuid, const std::string& name, int deviceType)
{
    return Connect(port) && Identify(uuid, name, deviceType);
}

bool SenderLink::Identify(const std::string& uuid, const std::string& name, int deviceType)
{
    return Send(1, 1, ConnectRequestJson(uuid, name, deviceType));
}

bool SenderLink::TakeOne(int* type, int* num, std::string* payload)
{
    uint64_t length = 0;
    size_t i = 0;
    for (; i < m_buffer.size() && i < 10; ++i) {
        length |= static_cast<uint64_t>(static_cast<uint8_t>(m_buffer[i]) & 0x7f) << (7 * i);
        if ((static_cast<uint8_t>(m_buffer[i]) & 0x80) == 0)
            break;
    }
    if (i >= m_buffer.size() || m_buffer.size() - i - 1 < length)
        return false;
    KavroMessage e;
    const bool ok = e.ParseFromString(m_buffer.substr(i + 1, length));
    m_buffer.erase(0, i + 1 + length);
    *type = ok ? e.cmdtype() : -1;
    *num = ok ? e.cmdnum() : -1;
    *payload = ok ? e.payload() : std::string();
    return true;
}

bool SenderLink::Next(int type, int num, Json::Value* payload)
{
    for (;;) {
        int t = 0;
        int n = 0;
        std::string body;
        while (!TakeOne(&t, &n, &body)) {
            char buf[4096];
            const ssize_t got = recv(m_fd, buf, sizeof(buf), 0);
            if (got <= 0)
                return false;
            m_buffer.append(buf, static_cast<size_t>(got));
        }
        if (t != type || n != num)
            continue;
        if (!payload)
            return true;
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        return body.empty() || reader->parse(body.data(), body.data() + body.size(), payload, &errors);
    }
}

}  // namespace kswin
