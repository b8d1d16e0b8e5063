#include "projection/AVTcpClientItem.h"

#include "congestion_feedback/CTcpHandler.h"
#include "platform/log/Logger.h"

AVTcpClientItem::AVTcpClientItem(ksnet::SOCKET& socket, const sockaddr& address, const std::string& uuid,
                                 bool isVideo, uint8_t version)
    : TcpConnectionItem(socket, address, kSendQueueLimit),
      m_isVideo(isVideo),
      m_uuid(uuid),
      m_version(version),
      m_framer(isVideo)
{
}

AVTcpClientItem::~AVTcpClientItem() = default;

void AVTcpClientItem::TryParse(char* data, int length)
{
    if (!data || length <= 0)
        return;
    const bool ok = m_framer.Consume(
        data, static_cast<size_t>(length), [this](uint32_t sequence, uint32_t timestamp, char* payload, int size) {
            if (!m_dataCallback)
                return;  // nobody to take it: dropped, and so not acknowledged
            // The sender paces on the acknowledgement; it goes out before the
            // frame is handed on, since the consumer may block.
            if (m_isVideo && m_feedback)
                m_feedback->CTcpResponse(static_cast<int>(sequence), false, size);
            m_dataCallback(m_isVideo, m_uuid, payload, size, timestamp);
        });
    if (!ok) {
        // Above the video cap (or a buffer that cannot be had): the framing
        // cannot be trusted any more, so the connection goes.
        KSLOG(3) << "Screen [" << GetNetMessage() << "] " << (m_isVideo ? "video" : "audio") << " packet of "
                 << m_framer.RejectedLength() << " bytes refused (video limit " << kMaxVideoPacketBytes
                 << "), closing, Uuid : " << m_uuid;
        CloseSocket();
    }
}
