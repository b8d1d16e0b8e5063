// The UDP back-channel of a share with remote control. The host tells the
// member its beat port; the member sends beats from its item's send socket;
// the host learns the member's datagram port from them and sends mouse
// datagrams there; the member's receive loop reads them on the socket it sent
// the beats from and injects them into its desktop (XTest).
//
// Peers are any host on the LAN, so:
// - beats count only from the member's command-connection address (the
//   caller names it); mouse datagrams only from the peer address;
// - coordinates must be finite and are clamped to 0..65535 before they are
//   turned into pixels.
//
// Threads and locks:
// - UDPClientManager's mutex guards only its map. Items are shared, so that
//   the wait for beats (up to kBeatTries x kBeatWaitMs) runs without it:
//   SendData from the GUI thread and AddClient or RemoveClient from other
//   threads never wait for a beat.
// - An item's receive loop runs on its own thread. Close wakes that thread
//   and any beat wait, joins the thread, waits for the beat waits to end and
//   only then closes both sockets; the sockets are never closed under a
//   thread that uses them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "groupcast_export.h"
#include "platform/net/Socket.h"
#include "platform/udp/DatagramSocket.h"

class GROUPCAST_EXPORT UDPClientItem {
public:
    static constexpr int kFirstBeatPort = 49400;
    static constexpr int kBeatPortCount = 50;
    static constexpr int kBeatTries = 5;
    static constexpr int kBeatWaitMs = 3000;
    static constexpr int kBeatBytes = 1024;
    static constexpr int kReceiveBytes = 4096;

    // `ip` empty: the peer is learnt from beats later.
    UDPClientItem(std::string ip, int port);
    ~UDPClientItem();
    UDPClientItem(const UDPClientItem&) = delete;
    UDPClientItem& operator=(const UDPClientItem&) = delete;

    // Binds the beat socket to the first free port of the range; that port,
    // or firstPort + count when none binds.
    int CreateRecvBeatUdpServer(int firstPort, int count);
    void SetPeerAddr(std::string ip, int port);
    // One datagram to the peer; sendto's result (-1 once closed).
    int SendData(const char* data, int len);
    // Host side: waits for up to kBeatTries beats from `from` (dotted IPv4),
    // kBeatWaitMs each; false when the first does not come. Datagrams from
    // other addresses are dropped and do not count. The peer becomes the
    // source of the last beat.
    bool ReceiveBeats(const std::string& from);
    sockaddr GetBeatSource();
    int GetBeatPort() const { return m_beatPort.load(); }
    // Member side: starts the receive loop once.
    void StartProcessCycle();
    void Close();

    // Decodes one datagram and injects its mouse commands. Receive thread.
    void DealRemoteControlData(const char* data, int len);

private:
    void SGProcessCycle();
    ksudp::Endpoint Peer();

    std::mutex m_socketMutex;        // the two sockets and the closed flag
    ksudp::DatagramSocket m_sendSocket;
    ksudp::DatagramSocket m_beatSocket;
    bool m_closed = false;           // under m_socketMutex
    std::mutex m_peerMutex;
    ksudp::Endpoint m_peer;          // under m_peerMutex
    sockaddr_in m_beatSource{};      // under m_peerMutex
    std::atomic<int> m_beatPort{0};
    std::mutex m_threadMutex;
    std::unique_ptr<std::thread> m_receiveThread;  // under m_threadMutex
    std::atomic<int> m_stopFlag{0};  // 2 once Close asked every wait to end
    ksnet::WakeEvent m_wake;         // signalled by Close; never drained
    std::mutex m_waitMutex;
    std::condition_variable m_waitsDone;
    int m_beatWaits = 0;             // under m_waitMutex
};

class GROUPCAST_EXPORT UDPClientManager {
public:
    static UDPClientManager* GetInstance();

    // Keeps an existing item of the uuid; the new one is discarded.
    void AddClient(std::string uuid, std::string ip, int port);
    // Closes (both sockets) and forgets the item.
    void RemoveClient(std::string uuid);
    int GetBeatPort(std::string uuid);
    int SendData(std::string uuid, const char* data, int len);
    void SetPeerAddr(std::string uuid, std::string ip, int port);
    // Host side: the beats of the member whose command connection comes from
    // `memberAddress`; true when they came and the peer is set.
    bool WaitPeerBeat(std::string uuid, std::string memberAddress);
    void StartProcessCycle(std::string uuid);

private:
    UDPClientManager() = default;
    std::shared_ptr<UDPClientItem> Find(const std::string& uuid);

    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<UDPClientItem>> m_clients;  // under m_mutex
};
