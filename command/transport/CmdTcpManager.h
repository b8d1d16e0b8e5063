// The receiver's command TCP server: one connection per sender, Pings
// answered at once, every decoded message handed to the MessageDispatcher,
// closed connections reported to its disconnect call-backs, and bytes sent to
// a sender by its device uuid from any thread (through MessageToClient).
//
// Threads and locks:
// - The network thread (WorkingThread) alone touches sockets: it builds the
//   poll set, accepts, reads, decodes, answers Pings and writes (a bounded
//   number of records per connection and cycle, see CmdTcpClientItem), and
//   closes connections that do not identify themselves in time, holding
//   m_clientMutex (recursive: accepting inside ProcessFdSet re-enters it
//   through CreateConnection). It releases the lock before it pushes the
//   cycle's messages to the dispatcher (that push waits while the dispatcher
//   is full, and the workers it waits for send through this server) and
//   before it runs the disconnect call-backs.
// - SendTcpData runs on any thread; it holds m_clientMutex while it finds the
//   connection and copies the bytes into its send queue (lock order: client
//   list, then the connection's queue mutex), then the network thread is woken
//   so the bytes go out at once.
// The instance is created on first use and never destroyed.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "cmdhub_export.h"
#include "command/transport/CmdTcpClientItem.h"
#include "command/transport/TcpServer.h"
#include "command/transport/Thread.h"

class CMDHUB_EXPORT CmdTcpManager : public TcpServer, public Thread {
public:
    // Candidate command ports, in order; the pin code carries the index of the
    // one that bound.
    static constexpr unsigned short kCmdServerPorts[4] = {7385, 29736, 2067, 39458};
    // Connections beyond this are refused at accept (meeting rooms see a few
    // dozen senders at most; each connection costs a descriptor and a queue).
    static constexpr int kMaxClientCount = 256;
    // One address may hold at most half of them, so a single host cannot
    // take every slot from the others.
    static constexpr int kMaxClientsPerAddress = kMaxClientCount / 2;
    // Accepts per cycle: the listen backlog is 5, so a host that connects
    // again and again would otherwise keep the kernel's queue full and make
    // every other sender's connect wait for a SYN retry.
    static constexpr int kAcceptsPerCycle = 16;

    static CmdTcpManager* GetInstance();

    // Binds the first free candidate port and publishes it (0 when none) with
    // AppState::SetCmdServerPort.
    void OpenTcpServer();
    // Starts the network thread.
    void StartTcpServer();
    // Copies the bytes into the send queue of the first connection whose
    // device uuid equals `uuid`; dropped when there is none. Any thread.
    void SendTcpData(std::string uuid, char* data, int length);
    // True while a connection carries this device uuid. Any thread; takes the
    // client list briefly, so a caller may hold a lock of its own that a
    // disconnect call-back also takes (those run after the list is released).
    bool HasConnection(const std::string& uuid);
    // This receiver's address as the connection carrying `uuid` reaches it;
    // empty when there is none. Any thread, as HasConnection.
    std::string LocalAddressOf(const std::string& uuid);

    // Network thread, under m_clientMutex.
    bool BuildFdSet(FdSet& fdSet) override;
    bool ProcessFdSet(FdSet& fdSet) override;
    void CreateConnection(ksnet::SOCKET& socket, sockaddr& address) override;

protected:
    void WorkingThread() override;

private:
    CmdTcpManager();
    ~CmdTcpManager() override;

    // Under m_clientMutex: true when another connection, from another
    // address than `item`'s, carries the uuid.
    bool HeldFromAnotherAddress(const CmdTcpClientItem& item, const std::string& uuid) const;

    FdSet m_fdSet;  // the network thread's poll set, reset every cycle
    // Network thread: some connection has records it may take now (the next
    // poll does not wait), set by BuildFdSet.
    bool m_busy = false;
    std::recursive_mutex m_clientMutex;
    std::list<std::unique_ptr<CmdTcpClientItem>> m_clients;  // in order of acceptance, under m_clientMutex

    static std::atomic<CmdTcpManager*> m_pCmdTcpManager;
    static std::mutex m_cmdTcpManagerMutex;  // guards the creation
};
