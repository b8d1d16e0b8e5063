// Discovery on the local network with SSDP-style text messages over UDP
// multicast (port 1990, groups 239.255.255.250 and 239.255.255.150; every
// multicast goes to both, .250 first):
// - announce: alive and bye notifications for the receiver (service type
//   "_pxmcast._tcp"), and unicast answers to senders' searches for it;
// - screen-group host: screen-group alive and bye notifications
//   ("_screengroup._tcp.") and answers to screen-group searches;
// - screen-group guest: a search for hosts every five seconds, and one more
//   whenever the guest page is opened; the list of hosts that answer
//   (SSDPRecord), each known by its usn and its address, aged out when they
//   stop answering, and the observers (ISSDPObserver) told the whole list
//   after every change. A search made before the receiver has its socket
//   (it is made by the first announcement, once the command port is bound)
//   goes out as soon as there is one.
//
// Threads: the public operations run on the caller's thread (the GUI thread,
// and the network monitor thread for the settings page's network call-back);
// they are serialised by `m_apiMutex` (recursive: Alive calls Bye and
// StartScreenGroupResponse). The response thread receives and answers, and
// runs the handlers of screen-group messages; the search thread sends the
// searches and ages the host list. `m_mutex` guards the host list and the
// observer list; the handlers and each search cycle hold it for their whole
// work, observer calls included. `m_shareMutex` guards the identity and the
// socket, which the caller's thread writes and the two threads read; it is
// held only to copy or replace them. Lock order: m_apiMutex, m_mutex,
// m_shareMutex.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/udp/DatagramSocket.h"

namespace ksmcast {
class MulticastSocket;
}

// One screen-group host found by discovery. Records are equal when their
// unique service names and their addresses are: any host of the network can
// send a record under another host's name, and it must not take that host's
// place.
class SSDPRecord {
public:
    SSDPRecord();
    explicit SSDPRecord(const std::string& name);
    SSDPRecord(const std::string& name, const std::string& ip, int32_t port, const std::string& usn,
               const std::string& pv, const std::string& dv, const std::string& ps);
    SSDPRecord(const SSDPRecord&) = default;
    SSDPRecord(SSDPRecord&&) = default;
    SSDPRecord& operator=(const SSDPRecord&) = default;
    SSDPRecord& operator=(SSDPRecord&&) = default;
    bool operator==(const SSDPRecord& other) const;

    std::string name;   // NAME header
    std::string ip;     // address part of LOCATION
    int32_t port = 0;   // port part of LOCATION; -1 for a record made from a name alone
    std::string usn;    // unique service name; with `ip` the record's key
    std::string pv;     // members of the PXM-DATA line
    std::string dv;
    std::string ps;
    int32_t ttl = 0;    // remaining lifetime in search cycles (set by the service)
    int32_t tag = 0;    // the service's tag (set by the service)
};

// Told the whole host list after every addition or removal. Called on the
// service's response or search thread with the service's mutex held: copy
// what is needed, return quickly, never call back into the service. Not
// owned by the service; must outlive its registration.
class ISSDPObserver {
public:
    virtual ~ISSDPObserver() = default;
    virtual void OnSSDPRecordsChanged(int tag, std::vector<SSDPRecord>* records) = 0;
};

class SSDPService {
public:
    // The process-wide service, created on the first call and never destroyed.
    static SSDPService* GetInstance();

    SSDPService(const SSDPService&) = delete;
    SSDPService& operator=(const SSDPService&) = delete;

    // Announces the receiver. A new ip, name or port replaces the identity
    // and the socket (after a bye on the old one); the alive notification
    // carries this call's pv, dv and ps. Without a command port ("0" or
    // empty) nothing is announced and nothing changes.
    void Alive(std::string ip, std::string port, std::string usn, std::string name, std::string pv,
               std::string dv, std::string ps);
    // Withdraws the receiver: bye notification, and searches for the
    // receiver go unanswered until the next Alive.
    void Bye();
    // Screen-group alive and answering on, or screen-group bye and answering off.
    void StartScreenGroupResponse(bool on);
    // Starts searching for screen-group hosts (once; later calls do nothing).
    void StartScreenGroupSearch();
    // A search now, beside the five-second cycle (which alone ages the
    // list), once the search has been started; at most one a second, later
    // asks are merged into the next one.
    void SearchScreenGroupNow();
    // Keeps `ip` as the identity's address (used at the next socket set-up;
    // nothing is re-bound now) and registers the observer.
    void RegisterSSDPService(ISSDPObserver* observer, std::string ip);

private:
    enum State : int { kNotAnnounced = 0, kAlive = 1, kBye = 2, kStop = 3 };

    struct Identity {
        std::string ip, port, usn, name, pv, dv, ps;
    };

    SSDPService();
    ~SSDPService();

    // The network start-up the sockets need before their first use; called
    // once, by the constructor.
    void InitWindowsNetEnv();
    void InitSearchResponseSocket(const std::string& ip);
    std::string CreateAlivePacket(const std::string& pv, const std::string& dv, const std::string& ps);
    std::string CreateByePacket();
    std::string CreateNormalSearchResponse();
    std::string CreateScreenGroupSearchResponse();
    std::string CreateScreenGroupAliveMsg();
    std::string CreateScreenGroupByeMsg();
    std::string CreateSearchMsg();

    void SendSearchResponseThread();
    void SearchThread();
    // Handlers of received screen-group messages from `from`; response
    // thread. A host is known by its usn and the address its messages come
    // from: a response or alive whose LOCATION names another address is
    // ignored, so that no other host of the network can list itself, or fix
    // the name and port of a host's row, under that host's address.
    void SearchResponseMessage(std::vector<std::string> lines, const ksudp::Endpoint& from);
    void AliveMessage(std::vector<std::string> lines, const ksudp::Endpoint& from);
    void ByeMessage(std::vector<std::string> lines, const ksudp::Endpoint& from);

    enum class Handled { kAnsweredReceiverSearch, kOther };
    // Classifies one received datagram and acts on it; the response thread
    // pauses only after a receiver search it answered.
    Handled HandleDatagram(const std::string& text, const ksudp::Endpoint& from, const std::string& normalAnswer,
                           const std::string& groupAnswer);
    // Whether `from` may get an answer now, within the budgets of its
    // socket and its address; counts the answer. Response thread.
    bool MayAnswer(const ksudp::Endpoint& from);
    // Response or search thread, under m_mutex.
    SSDPRecord MakeRecord(const std::string& location, const std::string& usn, const std::string& name,
                          const std::string& pxmData) const;
    // The record of that host whose messages come from `from`, or the end
    // of the list.
    std::vector<SSDPRecord>::iterator FindRecord(const std::string& usn, const ksudp::Endpoint& from);
    void NotifyObservers();
    // False when there is no socket yet.
    bool SendToGroups(const std::string& message);
    void SendTo(const ksudp::Endpoint& to, const std::string& message);
    Identity CurrentIdentity() const;
    std::shared_ptr<ksmcast::MulticastSocket> CurrentSocket() const;
    // Waits `ms` unless the service stops, or `wake` is set, meanwhile;
    // true when `wake` ended it.
    bool Pause(int ms, const std::atomic<bool>* wake = nullptr);

    std::recursive_mutex m_apiMutex;

    mutable std::mutex m_shareMutex;
    std::shared_ptr<ksmcast::MulticastSocket> m_socket;  // under m_shareMutex; null until the first Alive
    Identity m_identity;                                 // under m_shareMutex

    ksudp::Endpoint m_groupAddr250;
    ksudp::Endpoint m_groupAddr150;

    std::atomic<int> m_state{kNotAnnounced};
    std::atomic<bool> m_screenGroupAnswering{false};
    std::atomic<bool> m_rebuild{false};
    std::atomic<bool> m_resume{false};
    std::atomic<bool> m_searchNow{false};  // set under m_pauseMutex, so that the search thread wakes
    const int m_tag = 0;

    std::mutex m_mutex;                       // the service mutex
    std::vector<SSDPRecord> m_records;        // under m_mutex, in order of discovery
    std::vector<ISSDPObserver*> m_observers;  // under m_mutex, in order of registration

    std::mutex m_pauseMutex;
    std::condition_variable m_pauseWake;

    // What each source socket and each source address may still be
    // answered; response thread only.
    struct AnswerBudget {
        double tokens;
        std::chrono::steady_clock::time_point since;
        // Refills, then takes one answer when `spend`; false when none is left.
        bool Take(std::chrono::steady_clock::time_point now, double burst, double perSecond, bool spend);
    };
    std::map<uint64_t, AnswerBudget> m_socketBudget;
    std::map<uint64_t, AnswerBudget> m_addressBudget;

    std::thread m_responseThread;  // started by the first Alive (under m_apiMutex)
    std::thread m_searchThread;    // started by the first StartScreenGroupSearch (under m_apiMutex)
};
