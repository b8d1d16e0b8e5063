// The host's relay of a share to the group: the sharer's desktop goes only to
// its host (the sharer's group video server admits nobody else), and the
// host serves it on to the group's other members from a group video server
// of its own. The members are told of that server (4/107 naming the host's
// address and the relay's port, with the sharer's uuid and name), so a
// member only ever connects to its host and needs no message beyond the
// ones it already reads.
//
// The relay is a desktop stream dispatcher of its own over a source that is
// fed the packets of the host's video connection to the sharer; its group
// video server serves the addresses on its allow-list (the members away from
// the sharer's address, with the number known at each) and nobody else, and
// goes with the share. It repeats nothing: while the sharer sends nothing
// its viewers get nothing, and keep their connections. Each relay takes the
// first free group video port after the last relay's, so the port of a share
// that ended is not the next share's.
//
// Key frames: the sharer encodes one stream for the whole room, so every
// key frame anyone asks of the share (a relay viewer's start or drop, a
// member's 4/4, the host's own view) goes through the one pacer of the
// relay's server (ViewerKeyFramePacer: at most one every kViewerKeyFrameGap,
// a first viewer served at once) and only then becomes a 4/4 to the sharer.
//
// Threads and locks: Feed runs on the host's video client's worker; the
// source's output lock is held while a frame goes through the dispatcher's
// fan-out (then the dispatcher's table mutex, then a viewer's send queue).
// The key-frame request runs on whatever thread asked (the fan-out, the
// server's worker, a dispatch worker) and must return at once. Everything
// else from any thread; the destructor joins the server's worker.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "groupcast_export.h"
#include "screengroup/ScreenGroupTcpServer.h"

namespace Avhub {
class VideoSourceDispatcher;
}
class ScreenGroupTcpServerManager;

namespace screengroup {

class GROUPCAST_EXPORT ScreenGroupRelay {
public:
    // `askKeyFrame` asks the sharer for a key frame (4/4).
    explicit ScreenGroupRelay(std::function<void()> askKeyFrame);
    ~ScreenGroupRelay();
    ScreenGroupRelay(const ScreenGroupRelay&) = delete;
    ScreenGroupRelay& operator=(const ScreenGroupRelay&) = delete;

    // The relay's group video port; 0 when none of the group video ports bound.
    unsigned short Port() const;
    // The members served, with the number known at each address; nobody
    // until set.
    void SetAllowedViewers(GroupViewerCounts viewers);
    // One packet of the sharer's stream, as the video connection delivers it.
    void Feed(const unsigned char* data, int len);
    // Someone watching the share asks for a key frame (a member's 4/4, the
    // host's own view): paced with the relay viewers' own. Any thread.
    void KeyFrameWanted();

private:
    class Source;

    Source* m_source = nullptr;  // owned by m_dispatcher
    std::unique_ptr<Avhub::VideoSourceDispatcher> m_dispatcher;
    std::unique_ptr<ScreenGroupTcpServerManager> m_server;
};

}  // namespace screengroup
