/*
 * Lets tests talk to the command server over a real TCP socket. The server is started on first
 * request for its port; a link then connects, sends an identifying record and exchanges further
 * records. Outgoing records carry a per-link sequence number, while incoming bytes collect in a
 * buffer that is cut into records and filtered by type and number.
 */
#include "tests/app/windows/SenderLink.h"

#include <sys/socket.h>

#include <memory>

#include "app/ServerHub.h"
#include "command/sdk_serialize/DifferentProtocol.h"
#include "common/AppState.h"
#include "tests/support/CommandRecords.h"

namespace kswin {

int StartedCommandPort()
{
    // A function-local static runs the lambda once, even with concurrent callers; later calls just
    // read the port.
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
    return m_client.Connect(static_cast<unsigned short>(port));
}

void SenderLink::Close()
{
    m_client.Close();
    // Leftover bytes, perhaps half a record, would otherwise be read as the start of the next
    // connection's stream.
    m_buffer.clear();
}

std::string SenderLink::Record(int type, int num, unsigned sequence, const std::string& json)
{
    return kstest::CommandRecord(type, num, sequence, json);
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
    // The number is used up even when the send fails, and reconnecting does not reset it.
    return m_client.Send(Record(type, num, m_sequence++, json));
}

bool SenderLink::Join(int port, const std::string& uuid, const std::string& name, int deviceType)
{
    // True means the request was sent, not that the server accepted it.
    return Connect(port) && Identify(uuid, name, deviceType);
}

bool SenderLink::Identify(const std::string& uuid, const std::string& name, int deviceType)
{
    return Send(1, 1, ConnectRequestJson(uuid, name, deviceType));
}

bool SenderLink::TakeOne(int* type, int* num, std::string* payload)
{
    std::string record;
    if (!kstest::TakeRecord(&m_buffer, &record))
        return false;
    KavroMessage e;
    // An unparsable record is still consumed and reported as -1/-1, so Next() normally skips it.
    const bool ok = e.ParseFromString(record);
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
        // Buffered records are used up before recv() blocks; one longer than 4096 bytes builds up
        // over several passes.
        while (!TakeOne(&t, &n, &body)) {
            char buf[4096];
            const ssize_t got = recv(m_client.fd(), buf, sizeof(buf), 0);
            // Zero means the peer closed the connection, negative an error.
            if (got <= 0)
                return false;
            m_buffer.append(buf, static_cast<size_t>(got));
        }
        // Skipped records are gone for good, so wait for replies in arrival order.
        if (t != type || n != num)
            continue;
        if (!payload)
            return true;
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        // An empty body counts as success and leaves *payload untouched.
        return body.empty() || reader->parse(body.data(), body.data() + body.size(), payload, &errors);
    }
}

}  // namespace kswin
