// Who may take a place on a group video server: the allow-list, the counts
// of each address and of the server, and whom an address over its count
// loses. Pure rules beside their tests; the server (ScreenGroupTcpServer.h)
// applies them.
//
// A connection from an address of the allow-list (the owner sets it, with
// the number of receivers known at each address) is served while that
// address holds fewer than ViewersAt(address) + kViewerOverlapPerAddress
// viewers whose links answer and the server fewer than kMaxGroupViewers;
// any other is closed at once. A newcomer takes the place of a viewer of
// its address whose link is gone (LinkGone, ViewerLinkRules.h), never of
// one whose link answers, whatever the stream's pace; otherwise it is
// served beside them. An address left holding more viewers than it is
// allowed for kViewerExcessGrace (a member left while another stays there)
// loses the excess (ViewersBeyondCount): a re-dial keeps the place of the
// viewer it replaced. A viewer whose address leaves the list gets no
// further frame and is closed.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "groupcast_export.h"

// Places an address has beyond the receivers known there: a re-dial's
// overlap with the connection it replaces.
constexpr unsigned kViewerOverlapPerAddress = 1;
// Viewers of one server in all: a group has a few dozen receivers at most,
// and each viewer costs its share of the uplink and descriptors.
constexpr std::size_t kMaxGroupViewers = 64;
// An address that holds more viewers than it is allowed this long loses the
// excess (the overlap of a re-dial ends by itself well within it).
constexpr std::chrono::milliseconds kViewerExcessGrace{2000};

// The addresses a server serves, each with the number of receivers known
// there (the group's members behind one NAT, two programs of one machine).
using GroupViewerCounts = std::map<std::string, unsigned>;

// The addresses a server serves, shared by its viewers. Any thread.
class GROUPCAST_EXPORT GroupAllowList {
public:
    void Set(std::set<std::string> addresses);
    void Set(GroupViewerCounts viewers);
    bool Allows(const std::string& address) const { return ViewersAt(address) > 0; }
    // The receivers known at the address; 0 when it is not served.
    unsigned ViewersAt(const std::string& address) const;

private:
    mutable std::mutex m_mutex;
    GroupViewerCounts m_viewers;  // under m_mutex; no entry of 0
};

// One viewer of an address, as the trim sees it.
struct AddressViewer {
    bool quiet = false;  // its link brought nothing back for kViewerQuietBeforeReplaced
    // It took the place of a viewer of its address whose link was gone: it
    // is that viewer, dialled again.
    bool redial = false;
    // When its place was taken, in connections of the server: a re-dial's
    // is the one it replaced.
    unsigned long long place = 0;
    // When it connected.
    std::chrono::steady_clock::time_point connected{};
};

// Whom an address that holds `held` and is allowed `allowed` loses, as
// indices into `held`. The host cannot tell two receivers behind one
// address apart (one NAT, two programs of one machine): links that do not
// answer go first, then the connections that came last without taking
// anyone's place, newest first, so that a view that runs, or its re-dial
// over a link that went away, is never cut by what else connects from its
// address. A re-dial goes only when nothing else is left to close, the
// newest place first; a viewer that dialled again beside its earlier
// connection closes that one itself, or that one's link goes quiet.
GROUPCAST_EXPORT std::vector<std::size_t> ViewersBeyondCount(const std::vector<AddressViewer>& held,
                                                              std::size_t allowed);

// A viewer that dials again while its earlier link answers again (the
// link came back just as the viewer gave it up) is served beside it, and
// closes the earlier connection itself once the new one runs. So when a
// viewer's connection is closed by its viewer (`closed`, at `now`), the
// newest of `held` (the others of its address) that connected within
// kViewerExcessGrace before, after it, without taking anyone's place, is
// that viewer dialled again: it takes the closed one's place and counts as
// its re-dial. Its index into `held`, or held.size() when none is.
GROUPCAST_EXPORT std::size_t RedialOfClosed(const std::vector<AddressViewer>& held, const AddressViewer& closed,
                                            std::chrono::steady_clock::time_point now);
