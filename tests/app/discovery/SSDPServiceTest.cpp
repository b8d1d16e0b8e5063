// The discovery service on a real link: the receiver in the test's namespace
// on 10.77.0.1, senders and other receivers in a second namespace on
// 10.77.0.2, real multicast on port 1990 between them. Every test runs in a
// fresh child process, so each one has a fresh service.
//
// "Not answered" is shown without waiting for a time-out: the service handles
// datagrams one after another on one thread, so once the answer to a later
// datagram has arrived, an answer to an earlier one would have arrived first.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/SystemTray.h"
#include "app/discovery/SSDPService.h"
#include "tests/app/discovery/DiscoveryNet.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/TestSupport.h"

using disctest::Datagram;
using disctest::Message;
using disctest::PeerNamespace;
using disctest::PeerSocket;

namespace {

const char kGroup250[] = "239.255.255.250";
const char kGroup150[] = "239.255.255.150";
const std::string kJson = R"({"pv":"60","dv":"1.2.3.4","ps":""})";

std::string AliveText(const std::string& location, const std::string& st, const std::string& usn,
                      const std::string& name, const std::string& json)
{
    return Message({"NOTIFY * HTTP/1.1", "CACHE-CONTROL: max-age=1800", "LOCATION: " + location, "NTS: ssdp:alive",
                    "ST: " + st, "USN: " + usn, "NAME: " + name, "PXM-DATA: " + json});
}

std::string ByeText(const std::string& st, const std::string& usn, const std::string& name)
{
    return Message({"NOTIFY * HTTP/1.1", "CACHE-CONTROL: max-age=1800", "NTS: ssdp:bye", "ST: " + st,
                    "USN: " + usn, "NAME: " + name});
}

std::string ResponseText(const std::string& location, const std::string& st, const std::string& usn,
                         const std::string& name, const std::string& json)
{
    return Message({"HTTP/1.1 200 OK", "CACHE-CONTROL: max-age=1800", "LOCATION: " + location, "ST: " + st,
                    "USN: " + usn, "NAME: " + name, "PXM-DATA: " + json});
}

std::string SearchText(const std::string& st)
{
    return Message({"M-SEARCH * HTTP/1.1", "HOST: 239.255.255.250:1990", "MAN: \"ssdp:discover\"", "ST: " + st,
                    "USER-AGENT: Windows"});
}

const std::string kReceiverSearch = SearchText("_pxmcast._tcp");
const std::string kGroupSearch = SearchText("_screengroup._tcp.");

// The next two datagrams are `text`, multicast by the receiver to .250 and
// then to .150 from its discovery port.
void ExpectOnBothGroups(PeerSocket& listener, const std::string& text, const std::string& receiverIp)
{
    Datagram first, second;
    ASSERT_TRUE(listener.Receive(&first)) << "nothing multicast";
    ASSERT_TRUE(listener.Receive(&second)) << "multicast to one group only";
    EXPECT_EQ(first.text, text);
    EXPECT_EQ(first.to, kGroup250);
    EXPECT_EQ(second.text, text);
    EXPECT_EQ(second.to, kGroup150);
    EXPECT_EQ(first.fromIp, receiverIp);
    EXPECT_EQ(first.fromPort, 1990);
}

// The next unicast that `socket` receives is `text`, from the receiver's
// discovery port.
void ExpectAnswer(PeerSocket& socket, const std::string& text, const std::string& receiverIp)
{
    Datagram d;
    ASSERT_TRUE(socket.Receive(&d)) << "no answer";
    EXPECT_EQ(d.text, text);
    EXPECT_EQ(d.fromIp, receiverIp);
    EXPECT_EQ(d.fromPort, 1990);
}

class Recorder : public ISSDPObserver {
public:
    void OnSSDPRecordsChanged(int tag, std::vector<SSDPRecord>* records) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tags.push_back(tag);
        m_calls.push_back(*records);
    }
    bool WaitForCalls(size_t n)
    {
        return kstest::WaitUntil([&] { return Calls().size() >= n; }, std::chrono::milliseconds(20000));
    }
    std::vector<std::vector<SSDPRecord>> Calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::vector<int> Tags()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_tags;
    }

private:
    std::mutex m_mutex;
    std::vector<std::vector<SSDPRecord>> m_calls;
    std::vector<int> m_tags;
};

// The service keeps calling its observers after the test body returns (the
// child process then ends at once): the recorder is never destroyed.
Recorder& NewRecorder() { return *new Recorder(); }

std::vector<std::string> Usns(const std::vector<SSDPRecord>& records)
{
    std::vector<std::string> usns;
    for (const SSDPRecord& r : records)
        usns.push_back(r.usn);
    return usns;
}

std::string HostAlive(const std::string& usn, const std::string& name,
                      const std::string& location = "10.77.0.2:29736",
                      const std::string& json = R"({"pv":"60","dv":"2.0","ps":""})")
{
    return AliveText(location, "_screengroup._tcp.", usn, name, json);
}

std::string HostResponse(const std::string& usn, const std::string& name,
                         const std::string& location = "10.77.0.2:7385",
                         const std::string& json = R"({"pv":"60","dv":"2.0","ps":"x"})")
{
    return ResponseText(location, "_screengroup._tcp.", usn, name, json);
}

std::string HostBye(const std::string& usn) { return ByeText("_screengroup._tcp.", usn, "Host"); }

// A UDP socket of another host of the sender's link, aimed at the
// receiver's discovery port: bound to `ip`, which this adds to the peer's
// end of the link. Null when it could not be made.
std::unique_ptr<kstest::UdpSender> SocketOnAnotherHost(PeerNamespace& peer, const kstest::NamespaceAddresses& addr,
                                                       const std::string& ip)
{
    std::unique_ptr<kstest::UdpSender> socket;
    peer.Within([&] {
        if (std::system(("ip addr add " + ip + "/24 dev " + addr.peerIfname + " >/dev/null 2>&1").c_str()) != 0)
            return;
        socket = std::make_unique<kstest::UdpSender>(ip);
    });
    if (!socket || !socket->bound())
        return nullptr;
    socket->Aim(addr.local, 1990);
    return socket;
}

#define PEER_NETWORK(addr)                          \
    PeerNamespace peer(addr);                       \
    ASSERT_TRUE(peer.Ready()) << peer.Why();        \
    PeerSocket listener(peer, addr.peer, 1990, true); \
    ASSERT_TRUE(listener.Valid())

// The peer network, the receiver announced and a recorder of its host list,
// and a host on the peer's address.
#define GUEST_NETWORK(addr)                                                             \
    PEER_NETWORK(addr);                                                                 \
    Recorder& recorder = NewRecorder();                                                 \
    SSDPService::GetInstance()->Alive(addr.local, "7385", "uuid-1", "Room 1", "60", "1.2.3.4", ""); \
    SSDPService::GetInstance()->RegisterSSDPService(&recorder, addr.local);             \
    PeerSocket host(peer, addr.peer, 0, false)

// ---- announcing the receiver ----

void AnnounceAndWithdraw(const kstest::NamespaceAddresses& addr)
{
    PEER_NETWORK(addr);
    SSDPService* service = SSDPService::GetInstance();
    service->Alive(addr.local, "7385", "uuid-1", "Room 1", "60", "1.2.3.4", "");
    ExpectOnBothGroups(listener, AliveText("10.77.0.1:7385", "_pxmcast._tcp", "uuid-1", "Room 1", kJson), addr.local);
    EXPECT_TRUE(kstest::LogContains("Initing SSDP sock,localip=10.77.0.1"));
    service->Bye();
    ExpectOnBothGroups(listener, ByeText("_pxmcast._tcp", "uuid-1", "Room 1"), addr.local);
}

TEST(SSDPServiceAnnounce, AliveAndByeGoToBothGroupsInOrder)
{
    KS_RUN_IN_NETNS(addr, {
        AnnounceAndWithdraw(addr);
        return 0;
    });
}

struct SearchCase {
    const char* what;
    std::string text;
    bool answered;
};

void ReceiverSearches(const kstest::NamespaceAddresses& addr)
{
    PEER_NETWORK(addr);
    SSDPService* service = SSDPService::GetInstance();
    service->Alive(addr.local, "7385", "uuid-1", "Room 1", "60", "1.2.3.4", "");
    const std::string answer = ResponseText("10.77.0.1:7385", "_pxmcast._tcp", "uuid-1", "Room 1", kJson);

    const std::string host = "HOST: 239.255.255.250:1990";
    const std::string man = "MAN: \"ssdp:discover\"";
    const SearchCase cases[] = {
        {"as senders send it", kReceiverSearch, true},
        {"no blank after the colon", Message({"M-SEARCH * HTTP/1.1", host, man, "ST:_pxmcast._tcp"}), true},
        {"value goes on after the type", Message({"M-SEARCH * HTTP/1.1", host, man, "ST: _pxmcast._tcp.local x"}),
         true},
        {"blanks before the method", Message({"   M-SEARCH * HTTP/1.1", host, man, "ST: _pxmcast._tcp"}), true},
        {"type on the third line", Message({"M-SEARCH * HTTP/1.1", host, "ST: _pxmcast._tcp", man}), false},
        {"lower-case method", Message({"m-search * HTTP/1.1", host, man, "ST: _pxmcast._tcp"}), false},
        {"three lines only", Message({"M-SEARCH * HTTP/1.1", host, "ST: _pxmcast._tcp"}), false},
        {"another service type", Message({"M-SEARCH * HTTP/1.1", host, man, "ST: _other._tcp"}), false},
        {"not a search", Message({"NOTIFY * HTTP/1.1", host, man, "ST: _pxmcast._tcp"}), false},
        {"bytes", std::string("\x00\xff\r\n\x01\x02\r\n\r\nST: _pxmcast._tcp\r\n", 27), false},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.what);
        PeerSocket sender(peer, addr.peer, 0, false);
        ASSERT_TRUE(sender.Valid());
        ASSERT_TRUE(sender.Send(kGroup250, 1990, c.text));
        ASSERT_TRUE(sender.Send(kGroup250, 1990, kReceiverSearch));
        ExpectAnswer(sender, answer, addr.local);
        if (c.answered)
            ExpectAnswer(sender, answer, addr.local);
        Datagram extra;
        EXPECT_FALSE(sender.Pending(&extra)) << extra.text;
    }

    // Withdrawn: searches for the receiver go unanswered (screen-group
    // answering, switched on here, still answers), until the next Alive.
    service->Bye();
    service->StartScreenGroupResponse(true);
    PeerSocket sender(peer, addr.peer, 0, false);
    ASSERT_TRUE(sender.Send(kGroup150, 1990, kReceiverSearch));
    ASSERT_TRUE(sender.Send(kGroup150, 1990, kGroupSearch));
    ExpectAnswer(sender, ResponseText("10.77.0.1:7385", "_screengroup._tcp.", "uuid-1", "Room 1", kJson), addr.local);
    service->Alive(addr.local, "7385", "uuid-1", "Room 1", "60", "1.2.3.4", "");
    ASSERT_TRUE(sender.Send(kGroup150, 1990, kReceiverSearch));
    ExpectAnswer(sender, answer, addr.local);
}

TEST(SSDPServiceAnnounce, SearchesForTheReceiverAreAnsweredWhileAnnounced)
{
    KS_RUN_IN_NETNS(addr, {
        ReceiverSearches(addr);
        return 0;
    });
}

void ReannounceWithNewIdentity(const kstest::NamespaceAddresses& addr)
{
    PEER_NETWORK(addr);
    SSDPService* service = SSDPService::GetInstance();
    // Start-up asks before the command port is bound: nothing goes out
    // until the port is known (the first multicast below carries it).
    service->Alive(addr.local, "0", "uuid-1", "Room 1", "60", "1.2.3.4", "");
    service->StartScreenGroupResponse(true);
    service->Alive(addr.local, "7385", "uuid-1", "Room 1", "60", "1.2.3.4", "");
    ExpectOnBothGroups(listener, AliveText("10.77.0.1:7385", "_pxmcast._tcp", "uuid-1", "Room 1", kJson),
                       addr.local);
    // Screen-group answering comes back on the new socket by itself.
    ExpectOnBothGroups(listener, AliveText("10.77.0.1:7385", "_screengroup._tcp.", "uuid-1", "Room 1", kJson),
                       addr.local);
    PeerSocket sender(peer, addr.peer, 0, false);
    ASSERT_TRUE(sender.Send(kGroup250, 1990, kGroupSearch));
    ExpectAnswer(sender, ResponseText("10.77.0.1:7385", "_screengroup._tcp.", "uuid-1", "Room 1", kJson),
                 addr.local);

    // Same address, name and port: no new socket and no bye; this alive
    // carries the new JSON values, the stored identity (USN, answers) stays.
    service->Alive(addr.local, "7385", "uuid-2", "Room 1", "61", "9.9", "p");
    ExpectOnBothGroups(listener,
                       AliveText("10.77.0.1:7385", "_pxmcast._tcp", "uuid-1", "Room 1",
                                 R"({"pv":"61","dv":"9.9","ps":"p"})"),
                       addr.local);
    ASSERT_TRUE(sender.Send(kGroup250, 1990, kReceiverSearch));
    ExpectAnswer(sender, ResponseText("10.77.0.1:7385", "_pxmcast._tcp", "uuid-1", "Room 1", kJson), addr.local);

    // A new name: the bye on the old socket already carries it.
    service->Alive(addr.local, "7385", "uuid-1", "Room 2", "60", "1.2.3.4", "");
    ExpectOnBothGroups(listener, ByeText("_pxmcast._tcp", "uuid-1", "Room 2"), addr.local);
    ExpectOnBothGroups(listener, ByeText("_screengroup._tcp.", "uuid-1", "Room 2"), addr.local);
    ExpectOnBothGroups(listener, AliveText("10.77.0.1:7385", "_pxmcast._tcp", "uuid-1", "Room 2", kJson),
                       addr.local);
    ExpectOnBothGroups(listener, AliveText("10.77.0.1:7385", "_screengroup._tcp.", "uuid-1", "Room 2", kJson),
                       addr.local);
}

// Another host of the network floods the discovery port with junk and with
// searches; once it stops, a sender's search is answered at once.
void FloodThenSearch(const kstest::NamespaceAddresses& addr)
{
    PEER_NETWORK(addr);
    SSDPService* service = SSDPService::GetInstance();
    service->Alive(addr.local, "7385", "uuid-1", "Room 1", "60", "1.2.3.4", "");
    ExpectOnBothGroups(listener, AliveText("10.77.0.1:7385", "_pxmcast._tcp", "uuid-1", "Room 1", kJson), addr.local);
    const std::string answer = ResponseText("10.77.0.1:7385", "_pxmcast._tcp", "uuid-1", "Room 1", kJson);

    // The flooding host has an address of its own on the sender's link.
    const auto flooder = SocketOnAnotherHost(peer, addr, "10.77.0.3");
    ASSERT_TRUE(flooder) << "no socket on the flooding host's address";
    std::string junk(512, '\0');
    for (size_t i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<char>(i * 37 + 11);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    size_t sent = 0;
    for (; std::chrono::steady_clock::now() < end; ++sent) {
        const std::string& d = sent % 8 == 0 ? kReceiverSearch : junk;
        flooder->Send(d);
        if (sent % 64 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    PeerSocket sender(peer, addr.peer, 0, false);
    ASSERT_TRUE(sender.Valid());
    ASSERT_TRUE(sender.Send(kGroup250, 1990, kReceiverSearch));
    Datagram d;
    // The service used to stay deaf for most of a minute after such a flood.
    // The bound only keeps a broken service from hanging the test; how fast
    // the answer comes is measured by the discovery benchmark.
    ASSERT_TRUE(sender.Receive(&d)) << "no answer after " << sent << " flooding datagrams";
    EXPECT_EQ(d.text, answer);
}

TEST(SSDPServiceAnnounce, AnswersTheNextSearchAfterAFloodOfJunkAndSearches)
{
    KS_RUN_IN_NETNS(addr, {
        FloodThenSearch(addr);
        return 0;
    });
}

TEST(SSDPServiceAnnounce, NewPortOrNameReplacesSocketAndResumesScreenGroupAnswering)
{
    KS_RUN_IN_NETNS(addr, {
        ReannounceWithNewIdentity(addr);
        return 0;
    });
}

// ---- screen-group host ----

void ScreenGroupAnswering(const kstest::NamespaceAddresses& addr)
{
    PEER_NETWORK(addr);
    SSDPService* service = SSDPService::GetInstance();
    service->Alive(addr.local, "7385", "uuid-1", "Room 1", "60", "1.2.3.4", "");
    ExpectOnBothGroups(listener, AliveText("10.77.0.1:7385", "_pxmcast._tcp", "uuid-1", "Room 1", kJson), addr.local);
    const std::string groupAnswer =
        ResponseText("10.77.0.1:7385", "_screengroup._tcp.", "uuid-1", "Room 1", kJson);
    PeerSocket sender(peer, addr.peer, 0, false);

    service->StartScreenGroupResponse(true);
    ExpectOnBothGroups(listener, AliveText("10.77.0.1:7385", "_screengroup._tcp.", "uuid-1", "Room 1", kJson),
                       addr.local);
    ASSERT_TRUE(sender.Send(kGroup250, 1990, kGroupSearch));
    ExpectAnswer(sender, groupAnswer, addr.local);
    // The final dot of the type is not required of a search.
    ASSERT_TRUE(sender.Send(kGroup150, 1990, SearchText("_screengroup._tcp")));
    ExpectAnswer(sender, groupAnswer, addr.local);

    // Withdrawing the receiver leaves screen-group answering alone.
    service->Bye();
    ExpectOnBothGroups(listener, ByeText("_pxmcast._tcp", "uuid-1", "Room 1"), addr.local);
    ASSERT_TRUE(sender.Send(kGroup250, 1990, kGroupSearch));
    ExpectAnswer(sender, groupAnswer, addr.local);

    service->StartScreenGroupResponse(false);
    ExpectOnBothGroups(listener, ByeText("_screengroup._tcp.", "uuid-1", "Room 1"), addr.local);
    service->Alive(addr.local, "7385", "uuid-1", "Room 1", "60", "1.2.3.4", "");
    ASSERT_TRUE(sender.Send(kGroup250, 1990, kGroupSearch));
    ASSERT_TRUE(sender.Send(kGroup250, 1990, kReceiverSearch));
    ExpectAnswer(sender, ResponseText("10.77.0.1:7385", "_pxmcast._tcp", "uuid-1", "Room 1", kJson), addr.local);
    Datagram extra;
    EXPECT_FALSE(sender.Pending(&extra)) << extra.text;
}

TEST(SSDPServiceScreenGroupHost, AnswersScreenGroupSearchesOnlyWhileSwitchedOn)
{
    KS_RUN_IN_NETNS(addr, {
        ScreenGroupAnswering(addr);
        return 0;
    });
}

// ---- screen-group guest: the host list ----

void HostList(const kstest::NamespaceAddresses& addr)
{
    GUEST_NETWORK(addr);

    // A host answers a search (unicast to the receiver's discovery port).
    const std::string hostOne = addr.peer + ":7385";
    ASSERT_TRUE(host.Send(addr.local, 1990, HostResponse("host-1", "Host One", hostOne)));
    ASSERT_TRUE(recorder.WaitForCalls(1));
    auto calls = recorder.Calls();
    ASSERT_EQ(calls[0].size(), 1u);
    const SSDPRecord& first = calls[0][0];
    EXPECT_EQ(first.usn, "host-1");
    EXPECT_EQ(first.name, "Host One");
    EXPECT_EQ(first.ip, addr.peer);
    EXPECT_EQ(first.port, 7385);
    EXPECT_EQ(first.pv, "60");
    EXPECT_EQ(first.dv, "2.0");
    EXPECT_EQ(first.ps, "x");
    EXPECT_EQ(first.ttl, 2);
    EXPECT_EQ(first.tag, 0);

    // A further answer of a known host raises its lifetime and changes
    // nothing else; a host's alive notification adds it at once.
    ASSERT_TRUE(host.Send(addr.local, 1990, HostResponse("host-1", "Renamed", addr.peer + ":1")));
    ASSERT_TRUE(host.Send(kGroup250, 1990, HostAlive("host-2", "Host Two")));
    ASSERT_TRUE(recorder.WaitForCalls(2));
    calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_EQ(Usns(calls[1]), (std::vector<std::string>{"host-1", "host-2"}));
    EXPECT_EQ(calls[1][0].name, "Host One");
    EXPECT_EQ(calls[1][0].ip, addr.peer);
    EXPECT_EQ(calls[1][0].port, 7385);
    EXPECT_EQ(calls[1][0].ttl, 3);
    EXPECT_EQ(calls[1][1].name, "Host Two");
    EXPECT_EQ(calls[1][1].port, 29736);

    // A repeated alive and a bye of an unknown host change nothing; a bye
    // removes its host.
    ASSERT_TRUE(host.Send(kGroup250, 1990, HostAlive("host-2", "Two Renamed")));
    ASSERT_TRUE(host.Send(kGroup250, 1990, HostBye("host-3")));
    ASSERT_TRUE(host.Send(kGroup150, 1990, HostBye("host-1")));
    ASSERT_TRUE(recorder.WaitForCalls(3));
    calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 3u);
    ASSERT_EQ(Usns(calls[2]), std::vector<std::string>{"host-2"});
    EXPECT_EQ(calls[2][0].name, "Host Two");

    // The receiver's own kind of notification is not a screen-group host.
    ASSERT_TRUE(host.Send(kGroup250, 1990,
                          AliveText("10.77.0.2:7385", "_pxmcast._tcp", "sender-1", "Phone", kJson)));
    ASSERT_TRUE(host.Send(kGroup250, 1990, HostAlive("host-4", "Host Four")));
    ASSERT_TRUE(recorder.WaitForCalls(4));
    calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(Usns(calls[3]), (std::vector<std::string>{"host-2", "host-4"}));
    for (int tag : recorder.Tags())
        EXPECT_EQ(tag, 0);
}

TEST(SSDPServiceScreenGroupGuest, HostsAddedByAnswersAndAliveRemovedByByeObserverSeesWholeList)
{
    KS_RUN_IN_NETNS(addr, {
        HostList(addr);
        return 0;
    });
}

// Another host of the network uses a host's usn: its bye leaves the host's
// record, its alive under that usn adds a record of its own, and each bye
// ends only the record of the address it came from.
void RecordsPerUsnAndAddress(const kstest::NamespaceAddresses& addr)
{
    GUEST_NETWORK(addr);
    const std::string strangerIp = "10.77.0.3";
    const auto stranger = SocketOnAnotherHost(peer, addr, strangerIp);
    ASSERT_TRUE(stranger) << "no socket on the stranger's address";
    auto fromStranger = [&](const std::string& d) { return stranger->Send(d); };
    auto keys = [](const std::vector<SSDPRecord>& records) {
        std::vector<std::string> k;
        for (const SSDPRecord& r : records)
            k.push_back(r.usn + "@" + r.ip);
        return k;
    };

    ASSERT_TRUE(host.Send(addr.local, 1990, HostResponse("host-1", "Room", addr.peer + ":7385")));
    ASSERT_TRUE(recorder.WaitForCalls(1));
    ASSERT_TRUE(fromStranger(HostBye("host-1")));
    ASSERT_TRUE(fromStranger(HostAlive("host-1", "Room", strangerIp + ":7385")));
    // Its answers keep its own record, as a host's keep the host's.
    ASSERT_TRUE(fromStranger(HostResponse("host-1", "Room", strangerIp + ":7385")));
    ASSERT_TRUE(recorder.WaitForCalls(2));
    auto calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 2u) << "the stranger's bye changed the list";
    EXPECT_EQ(keys(calls[1]), (std::vector<std::string>{"host-1@" + addr.peer, "host-1@" + strangerIp}));
    EXPECT_EQ(calls[1][0].port, 7385);

    ASSERT_TRUE(host.Send(addr.local, 1990, HostBye("host-1")));
    ASSERT_TRUE(recorder.WaitForCalls(3));
    calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(keys(calls[2]), std::vector<std::string>{"host-1@" + strangerIp});
}

TEST(SSDPServiceScreenGroupGuest, RecordsAreKeptPerUsnAndAddressAndAByeEndsOnlyItsSendersRecord)
{
    KS_RUN_IN_NETNS(addr, {
        RecordsPerUsnAndAddress(addr);
        return 0;
    });
}

// Another host of the network answers and announces first, under the host's
// usn and with the host's address in its LOCATION: it lists nothing, so the
// host's own answer makes the host's record with the host's name and port.
// Once the host is listed, what the stranger says in its name changes
// neither the record nor its lifetime, while the host's own alive under
// another usn still adds a record.
void ForgedLocation(const kstest::NamespaceAddresses& addr)
{
    GUEST_NETWORK(addr);
    const auto stranger = SocketOnAnotherHost(peer, addr, "10.77.0.3");
    ASSERT_TRUE(stranger) << "no socket on the stranger's address";
    const std::string forged = addr.peer + ":9999";
    const std::vector<std::string> inTheHostsName = {
        HostResponse("host-1", "Forged", forged),
        HostAlive("host-1", "Forged", forged),
        HostAlive("host-2", "Forged", forged),
        // Nor may it list itself under a third address.
        HostAlive("host-3", "Forged", "10.77.0.4:9999"),
    };
    for (const std::string& d : inTheHostsName)
        ASSERT_TRUE(stranger->Send(d));
    ASSERT_TRUE(host.Send(addr.local, 1990, HostResponse("host-1", "Room", addr.peer + ":7385")));
    ASSERT_TRUE(recorder.WaitForCalls(1));
    auto calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 1u) << "the stranger listed a host";
    ASSERT_EQ(calls[0].size(), 1u);
    EXPECT_EQ(calls[0][0].usn, "host-1");
    EXPECT_EQ(calls[0][0].name, "Room");
    EXPECT_EQ(calls[0][0].ip, addr.peer);
    EXPECT_EQ(calls[0][0].port, 7385);

    for (const std::string& d : inTheHostsName)
        ASSERT_TRUE(stranger->Send(d));
    ASSERT_TRUE(host.Send(kGroup250, 1990, HostAlive("host-2", "Two", addr.peer + ":29736")));
    ASSERT_TRUE(recorder.WaitForCalls(2));
    calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 2u) << "the stranger changed the list";
    ASSERT_EQ(Usns(calls[1]), (std::vector<std::string>{"host-1", "host-2"}));
    EXPECT_EQ(calls[1][0].name, "Room");
    EXPECT_EQ(calls[1][0].port, 7385);
    EXPECT_EQ(calls[1][0].ttl, 2) << "the stranger's answer kept the host listed";
    EXPECT_EQ(calls[1][1].name, "Two");
    EXPECT_EQ(calls[1][1].port, 29736);
}

TEST(SSDPServiceScreenGroupGuest, ARecordWhoseLocationNamesAnotherAddressIsIgnored)
{
    KS_RUN_IN_NETNS(addr, {
        ForgedLocation(addr);
        return 0;
    });
}

struct RecordCase {
    const char* what;
    std::string location;
    std::string json;
    std::string ip;
    int32_t port;
    std::string pv, dv, ps;
};

void RecordFields(const kstest::NamespaceAddresses& addr)
{
    GUEST_NETWORK(addr);
    const RecordCase cases[] = {
        {"strings", "10.77.0.2:7385", R"({"pv":"60","dv":"2.0","ps":"x"})", "10.77.0.2", 7385, "60", "2.0", "x"},
        {"numbers, booleans, null", "10.77.0.2:2067", R"({"pv":60,"dv":true,"ps":null})", "10.77.0.2", 2067, "60",
         "true", ""},
        {"members in other case and missing", "10.77.0.2:1", R"({"PV":"a","dv":"b"})", "10.77.0.2", 1, "", "b", ""},
        {"arrays and objects", "10.77.0.2:1", R"({"pv":[1],"dv":{"a":1},"ps":"s"})", "10.77.0.2", 1, "", "", "s"},
        {"not an object", "10.77.0.2:1", "[1,2,3]", "10.77.0.2", 1, "", "", ""},
        {"not JSON", "10.77.0.2:1", "{pv:", "10.77.0.2", 1, "", "", ""},
        {"no port", "10.77.0.2", R"({"pv":"1"})", "10.77.0.2", 0, "1", "", ""},
        {"port not a number", "10.77.0.2:abc", R"({"pv":"1"})", "10.77.0.2", 0, "1", "", ""},
        {"port with trailing text", "10.77.0.2:39458/x", R"({"pv":"1"})", "10.77.0.2", 39458, "1", "", ""},
    };
    size_t n = 0;
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string usn = "host-" + std::to_string(++n);
        ASSERT_TRUE(host.Send(kGroup250, 1990, HostAlive(usn, "Host", c.location, c.json)));
        ASSERT_TRUE(recorder.WaitForCalls(n));
        auto calls = recorder.Calls();
        ASSERT_EQ(calls.size(), n);
        const SSDPRecord& r = calls.back().back();
        EXPECT_EQ(r.usn, usn);
        EXPECT_EQ(r.ip, c.ip);
        EXPECT_EQ(r.port, c.port);
        EXPECT_EQ(r.pv, c.pv);
        EXPECT_EQ(r.dv, c.dv);
        EXPECT_EQ(r.ps, c.ps);
    }
}

TEST(SSDPServiceScreenGroupGuest, RecordFieldsFromLocationAndJsonLine)
{
    KS_RUN_IN_NETNS(addr, {
        RecordFields(addr);
        return 0;
    });
}

const char kTruncatedWithNul[] = "HTTP/1.1 200 OK\r\nX\r\nLOCATION: a:1\r\nST: _screengroup._tcp.\r\nUSN: bad-5\0\r\n";

void MalformedDatagrams(const kstest::NamespaceAddresses& addr)
{
    GUEST_NETWORK(addr);

    const std::string location = "LOCATION: 10.77.0.2:7385";
    const std::string json = "PXM-DATA: {}";
    const std::vector<std::string> ignored = {
        std::string(),
        std::string(300, '\0'),
        std::string(4000, 'A'),
        "\r\n\r\n\r\n\r\n",
        // A response without its NAME and PXM-DATA lines.
        Message({"HTTP/1.1 200 OK", "CACHE-CONTROL: max-age=1800", location, "ST: _screengroup._tcp.", "USN: bad-1"}),
        // Types that pass the first look but are not exactly the screen-group type.
        ResponseText("10.77.0.2:7385", "_screengroup._tcp", "bad-2", "Bad", "{}"),
        AliveText("10.77.0.2:7385", "_screengroup._tcpX", "bad-3", "Bad", "{}"),
        // A LOCATION that names no address, or not in the strict dotted form
        // of the one the message comes from.
        HostAlive("bad-6", "Bad", "hostname:7385"),
        HostAlive("bad-7", "Bad", "010.77.0.2:7385"),
        HostResponse("bad-8", "Bad", ":7385"),
        // An alive notification without its PXM-DATA line.
        Message({"NOTIFY * HTTP/1.1", "CACHE-CONTROL: max-age=1800", location, "NTS: ssdp:alive",
                 "ST: _screengroup._tcp.", "USN: bad-4", "NAME: Bad"}),
        std::string(kTruncatedWithNul, sizeof(kTruncatedWithNul) - 1),
        // A screen-group search while this receiver does not host a group.
        kGroupSearch,
    };
    for (const std::string& d : ignored)
        ASSERT_TRUE(host.Send(addr.local, 1990, d));
    ASSERT_TRUE(host.Send(addr.local, 1990, HostAlive("host-ok", "Good")));
    ASSERT_TRUE(recorder.WaitForCalls(1));
    auto calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(Usns(calls[0]), std::vector<std::string>{"host-ok"});
    Datagram extra;
    EXPECT_FALSE(host.Pending(&extra)) << extra.text;

    // Only the first 512 bytes of a longer datagram are looked at: the host
    // is taken, its cut JSON line is not.
    std::string big = HostAlive("host-big", "Big", "10.77.0.2:7386",
                                R"({"pv":"60","dv":")" + std::string(3000, 'x') + R"(","ps":""})");
    ASSERT_TRUE(host.Send(addr.local, 1990, big));
    ASSERT_TRUE(recorder.WaitForCalls(2));
    calls = recorder.Calls();
    ASSERT_EQ(Usns(calls.back()), (std::vector<std::string>{"host-ok", "host-big"}));
    EXPECT_EQ(calls.back()[1].port, 7386);
    EXPECT_EQ(calls.back()[1].pv, "");
    EXPECT_EQ(calls.back()[1].dv, "");

    // And the receiver still answers.
    ASSERT_TRUE(host.Send(kGroup250, 1990, kReceiverSearch));
    ExpectAnswer(host, ResponseText("10.77.0.1:7385", "_pxmcast._tcp", "uuid-1", "Room 1", kJson), addr.local);
}

TEST(SSDPServiceScreenGroupGuest, MalformedAndOversizedDatagramsChangeNothing)
{
    KS_RUN_IN_NETNS(addr, {
        MalformedDatagrams(addr);
        return 0;
    });
}

void SearchAndAgeing(const kstest::NamespaceAddresses& addr)
{
    PEER_NETWORK(addr);
    SSDPService* service = SSDPService::GetInstance();
    Recorder& recorder = NewRecorder();
    service->Alive(addr.local, "7385", "uuid-1", "Room 1", "60", "1.2.3.4", "");
    ExpectOnBothGroups(listener, AliveText("10.77.0.1:7385", "_pxmcast._tcp", "uuid-1", "Room 1", kJson), addr.local);
    service->RegisterSSDPService(&recorder, addr.local);
    // Hosts A, B and C are known before the first cycle; from then on only
    // A answers the searches.
    PeerSocket host(peer, addr.peer, 0, false);
    ASSERT_TRUE(host.Send(addr.local, 1990, HostResponse("host-A", "A")));
    ASSERT_TRUE(host.Send(addr.local, 1990, HostResponse("host-B", "B")));
    ASSERT_TRUE(host.Send(addr.local, 1990, HostResponse("host-C", "C")));
    ASSERT_TRUE(recorder.WaitForCalls(3));
    service->StartScreenGroupSearch();
    service->StartScreenGroupSearch();  // a second call starts nothing more
    ExpectOnBothGroups(listener, kGroupSearch, addr.local);
    host.Send(addr.local, 1990, HostResponse("host-A", "A"));
    std::atomic<bool> stop{false};
    std::atomic<int> searches{0};
    std::thread responder([&] {
        while (!stop) {
            Datagram d;
            if (!listener.Receive(&d, std::chrono::milliseconds(100)))
                continue;
            if (d.text == kGroupSearch && d.to == kGroup250) {
                ++searches;
                host.Send(d.fromIp, d.fromPort, HostResponse("host-A", "A"));
            }
        }
    });
    // B and C leave in the same cycle, with one observer call.
    bool gone = recorder.WaitForCalls(4);
    stop = true;
    responder.join();
    ASSERT_TRUE(gone);
    auto calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(Usns(calls[2]), (std::vector<std::string>{"host-A", "host-B", "host-C"}));
    EXPECT_EQ(Usns(calls[3]), std::vector<std::string>{"host-A"});
    EXPECT_GE(searches.load(), 1);
}

TEST(SSDPServiceScreenGroupGuest, SearchesRepeatAndHostsThatStopAnsweringAgeOut)
{
    KS_RUN_IN_NETNS(addr, {
        SearchAndAgeing(addr);
        return 0;
    });
}

// ---- the tray's exit ----

void TrayExit(const kstest::NamespaceAddresses& addr)
{
    PEER_NETWORK(addr);
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        SSDPService* service = SSDPService::GetInstance();
        service->Alive(addr.local, "7385", "uuid-1", "Room 1", "60", "1.2.3.4", "");
        service->StartScreenGroupResponse(true);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        int argc = 1;
        char name[] = "discovery_tests";
        char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        SystemTray tray(nullptr);
        tray.QuitApplication();
        _exit(3);  // QuitApplication does not return
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ExpectOnBothGroups(listener, AliveText("10.77.0.1:7385", "_pxmcast._tcp", "uuid-1", "Room 1", kJson), addr.local);
    ExpectOnBothGroups(listener, AliveText("10.77.0.1:7385", "_screengroup._tcp.", "uuid-1", "Room 1", kJson),
                       addr.local);
    ExpectOnBothGroups(listener, ByeText("_screengroup._tcp.", "uuid-1", "Room 1"), addr.local);
}

TEST(SystemTrayExit, SaysScreenGroupGoodbyeBeforeTheProcessEnds)
{
    KS_RUN_IN_NETNS(addr, {
        TrayExit(addr);
        return 0;
    });
}

}  // namespace
