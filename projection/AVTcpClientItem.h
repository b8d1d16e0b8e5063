// One sender's video or audio stream connection: reassembles the byte stream
// into packets and hands each complete one to the data call-back; a complete
// video frame is acknowledged to the feedback listener first.
//
// Threads: the owning AVTcpManager's server thread alone calls TryParse and
// the setters, under the manager's mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "command/transport/TcpConnectionItem.h"
#include "projection/StreamPacket.h"
#include "viewdeck_export.h"

class CTcpHandler;

// (is video, sender uuid, payload, length, timestamp); the payload is valid
// only during the call and is null for an empty packet.
using AVDataCallback = std::function<void(bool, std::string, char*, int, uint32_t)>;
using AVDisconnectCallback = std::function<void()>;

class VIEWDECK_EXPORT AVTcpClientItem : public TcpConnectionItem {
public:
    // Nothing is ever sent on a stream connection; the queue limit is moot.
    static constexpr int kSendQueueLimit = 2147483647;

    AVTcpClientItem(ksnet::SOCKET& socket, const sockaddr& address, const std::string& uuid, bool isVideo,
                    uint8_t version);
    ~AVTcpClientItem() override;

    void SetDataCallback(AVDataCallback callback) { m_dataCallback = std::move(callback); }
    void SetFeedbackListener(std::shared_ptr<CTcpHandler> listener) { m_feedback = std::move(listener); }

    // Packets are cut by StreamFramer. A video length above the cap closes
    // the connection (the manager then reports the disconnect).
    void TryParse(char* data, int length) override;

private:
    const bool m_isVideo;
    const std::string m_uuid;
    const uint8_t m_version;  // of the start request; kept, not used
    AVDataCallback m_dataCallback;
    std::shared_ptr<CTcpHandler> m_feedback;
    StreamFramer m_framer;
};
