// The touch-back channel: while a sender has touch mode on, mouse input on its
// window goes back to it as remote-control mouse messages, one UDP datagram
// each, to the port it reported. Each sender's client also binds a beat port
// of its own, reported to the sender in the touch-switch answer; nothing is
// read from it.
//
// Threads: AddClient and RemoveClient run on dispatcher workers and on the GUI
// thread, SendData on the GUI thread, GetBeatPort on workers. `m_mutex` guards
// the client map and every use of a client, so a client is never closed while
// a datagram goes out through it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/udp/DatagramSocket.h"
#include "viewdeck_export.h"

// The beat port is the first free one of 49400 to 49449.
constexpr uint16_t kBeatPortFirst = 49400;
constexpr int kBeatPortCount = 50;

// One sender's touch-back client.
class VIEWDECK_EXPORT UDPClientItem {
public:
    // `ip` is the sender's address (from its command connection) and `port`
    // the UDP port it reported. Binds the beat port.
    UDPClientItem(const std::string& ip, int port);
    ~UDPClientItem();
    UDPClientItem(const UDPClientItem&) = delete;
    UDPClientItem& operator=(const UDPClientItem&) = delete;

    // Binds the beat socket to any local address on the first free port of
    // first, first + 1, ... (count tries). Returns that port, or 0 when none
    // binds (a port that is not bound is never reported).
    uint16_t CreateRecvBeatUdpServer(uint16_t first, int count);

    int GetBeatPort() const { return m_beatPort; }
    // One datagram to the sender; the result of sendto.
    int Send(const char* bytes, int length);
    void Close();

private:
    ksudp::DatagramSocket m_sendSocket;
    ksudp::Endpoint m_peer;
    ksudp::DatagramSocket m_beatSocket;
    uint16_t m_beatPort = 0;
};

class VIEWDECK_EXPORT UDPClientManager {
public:
    // The process-wide manager, made on first use and never destroyed.
    static UDPClientManager* GetInstance();

    // Makes the uuid's client; one that exists already stays as it is.
    void AddClient(const std::string& uuid, const std::string& ip, int port);
    // Closes and deletes the uuid's client; nothing when there is none.
    void RemoveClient(const std::string& uuid);
    // The client's beat port, 0 when the uuid has no client (or no beat port).
    int GetBeatPort(const std::string& uuid);
    // Sends the bytes as one datagram to the uuid's sender: the result of
    // sendto, or 0 with nothing sent when the uuid has no client.
    int SendData(const std::string& uuid, const char* bytes, int length);

private:
    UDPClientManager() = default;
    ~UDPClientManager() = default;

    std::map<std::string, std::unique_ptr<UDPClientItem>> m_clients;  // under m_mutex
    std::mutex m_mutex;
};
