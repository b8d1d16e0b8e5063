/*
 * Recycles picture memory through one list that byte vectors, X images and x264 pictures share.
 * The three getters differ only in the match test and the create function they hand to Lookup. A
 * hit moves its entry to the front. A miss creates the object, adds it at the front and then trims
 * the list from the back, so eviction happens only when something new is added.
 */
#include "videosource/capture/WindowsResource.h"

#include <chrono>

extern "C" {
#include <x264.h>
}

#include "videosource/capture/Log.h"

namespace videosource {

namespace {
int64_t SteadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

ResourceCache::ResourceCache(Clock clock) : clock_(clock ? std::move(clock) : Clock(SteadyNowNs)) {}

template <typename T>
std::shared_ptr<T> ResourceCache::Lookup(const std::function<bool(T&)>& match,
                                         const std::function<std::shared_ptr<T>()>& create)
{
    {
        // The match test and the clock run under this lock, so neither may call back into the
        // cache. A count of 1 cannot rise meanwhile through the cache, because it copies its own
        // pointer only while locked.
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            auto* held = std::get_if<std::shared_ptr<T>>(&it->item);
            // Free: the cache's own pointer is the only owner.
            if (!held || held->use_count() != 1 || !match(**held))
                continue;
            it->last_use = clock_();
            // Splicing moves the node without copying it, so held stays valid for the return, and
            // the back remains the least recently used entry.
            entries_.splice(entries_.begin(), entries_, it);
            return *held;
        }
    }
    // Creation runs unlocked because it may be slow or take other locks. Two threads that miss
    // together each create and add their own object. A null result is passed on and not cached.
    std::shared_ptr<T> created = create();
    if (!created)
        return created;
    std::list<Entry> evicted;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const int64_t now = clock_();
        entries_.push_front(Entry{created, now});
        // An eleventh entry pushes out the oldest even if it is in use; its holder keeps the
        // object alive, but it is not reused.
        while (entries_.size() > kMaxEntries)
            evicted.splice(evicted.begin(), entries_, std::prev(entries_.end()));
        // Idle time counts from handing out, not from release. With four entries idle for 4 s,
        // adding a fifth leaves the new one and the most recent old one.
        while (entries_.size() > kKeptEntries && now - entries_.back().last_use > kIdleNs)
            evicted.splice(evicted.begin(), entries_, std::prev(entries_.end()));
    }
    return created;  // evicted entries are destroyed here, outside the lock
}

std::shared_ptr<std::vector<uint8_t>> ResourceCache::GetBuffer(size_t size)
{
    return Lookup<std::vector<uint8_t>>(
        [size](std::vector<uint8_t>& v) {
            // Capacity is compared, not size, so a request for 100 bytes can take a vector with
            // room for 200 and resize it without reallocating. Old bytes may remain, so callers
            // must not expect zeros.
            if (v.capacity() < size)
                return false;
            v.resize(size);
            return true;
        },
        [size] { return std::make_shared<std::vector<uint8_t>>(size); });
}

std::shared_ptr<ShmImage> ResourceCache::GetShmImage(const XDisplayPtr& connection, ks::platform::XVisualFormat format,
                                                     uint16_t width, uint16_t height)
{
    return Lookup<ShmImage>(
        [&](ShmImage& image) {
            return image.display() == connection.get() && image.depth() == format.depth && image.width() == width &&
                   image.height() == height;
        },
        [&]() -> std::shared_ptr<ShmImage> {
            ks::platform::CallError error;
            auto image = ShmImage::Create(connection, format, width, height, &error);
            if (!image && error.call == ShmImage::kUnsupportedLayout)
                VS_LOGE("Create", "Unsupported X image of {} bits per pixel", error.error);
            else if (!image && !error.call.empty())
                VS_LOGE("Create", "Error({}) when {}", error.error, error.call);
            return image;
        });
}

std::shared_ptr<x264_picture_t> ResourceCache::GetX264Picture(uint16_t width, uint16_t height, int csp)
{
    return Lookup<x264_picture_t>(
        [&](x264_picture_t& picture) {
            // Pictures made here carry no parameter record, so none is reused.
            return picture.param && picture.param->i_width == width && picture.param->i_height == height &&
                   picture.param->i_csp == csp;
        },
        [&]() -> std::shared_ptr<x264_picture_t> {
            auto* picture = new x264_picture_t{};
            if (x264_picture_alloc(picture, csp, width, height) != 0) {
                delete picture;
                return nullptr;
            }
            // The planes belong to x264 and must go before the struct; a plain delete would leak
            // them.
            return std::shared_ptr<x264_picture_t>(picture, [](x264_picture_t* p) {
                x264_picture_clean(p);
                delete p;
            });
        });
}

size_t ResourceCache::EntryCount()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

WindowsResource::WindowsResource() : WindowsResource(ResourceCache::Clock{}) {}

WindowsResource::WindowsResource(ResourceCache::Clock clock) : cache_(std::move(clock))
{
    // Neither a hardware nor a software Direct3D 11 device exists here.
    VS_LOGE("WindowsResource", "Fail to Create D3D11 device");
}

}  // namespace videosource
