// The process's magnifier host, which on a system with the magnification
// interface runs every call of it on a thread of its own. This platform has
// no such interface: the host's initialisation fails once (logged) and
// GetInstance answers empty for the rest of the process.
#pragma once

#include <memory>

namespace videosource {

class Magnifier {
public:
    // The host, lent to one borrower at a time; always empty here. Any thread.
    static std::shared_ptr<Magnifier> GetInstance();

private:
    Magnifier() = default;
};

}  // namespace videosource
