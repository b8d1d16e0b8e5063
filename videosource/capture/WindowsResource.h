// The one resource object per video source: the graphics device that the
// device paths would share (none on this platform: the device getters report
// its absence) and the cache that recycles the memory of pictures: byte
// vectors, shared-memory X images and x264 pictures.
//
// Any thread may call any method; the cache's mutex guards its list only.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "platform/display/XResources.h"

struct x264_picture_t;

namespace videosource {

// The X image a capture fills, in place of a DIB section.
using ShmImage = ks::platform::XShmImage;
using XDisplayPtr = std::shared_ptr<ks::platform::XDisplay>;

class ResourceCache {
public:
    using Clock = std::function<int64_t()>;  // steady-clock nanoseconds
    static constexpr size_t kMaxEntries = 10;
    static constexpr size_t kKeptEntries = 2;
    static constexpr int64_t kIdleNs = 3000000000;

    explicit ResourceCache(Clock clock = {});

    std::shared_ptr<std::vector<uint8_t>> GetBuffer(size_t size);
    std::shared_ptr<ShmImage> GetShmImage(const XDisplayPtr& connection, ks::platform::XVisualFormat format,
                                          uint16_t width, uint16_t height);
    std::shared_ptr<x264_picture_t> GetX264Picture(uint16_t width, uint16_t height, int csp);

    size_t EntryCount();

private:
    using Item = std::variant<std::shared_ptr<std::vector<uint8_t>>, std::shared_ptr<ShmImage>,
                              std::shared_ptr<x264_picture_t>>;
    struct Entry {
        Item item;
        int64_t last_use;
    };

    template <typename T>
    std::shared_ptr<T> Lookup(const std::function<bool(T&)>& match, const std::function<std::shared_ptr<T>()>& create);

    Clock clock_;
    std::mutex mutex_;  // guards entries_
    std::list<Entry> entries_;  // front: most recently created or reused
};

class WindowsResource {
public:
    WindowsResource();
    explicit WindowsResource(ResourceCache::Clock clock);

    // No Direct3D 11 device exists here; the device paths check this and
    // refuse.
    bool HasD3D11Device() const { return false; }
    // The device, its immediate context, its adapter and the adapter's
    // factory: always empty, as on a machine whose device creation failed.
    struct D3D11Device;
    struct D3D11DeviceContext;
    struct DxgiAdapter;
    struct DxgiFactory;
    std::shared_ptr<D3D11Device> GetD3D11Device() const { return nullptr; }
    std::shared_ptr<D3D11DeviceContext> GetD3D11DeviceContext() const { return nullptr; }
    std::shared_ptr<DxgiAdapter> GetDxgiAdapter() const { return nullptr; }
    std::shared_ptr<DxgiFactory> GetDxgiFactory() const { return nullptr; }

    std::shared_ptr<std::vector<uint8_t>> GetBuffer(size_t size) { return cache_.GetBuffer(size); }
    // In place of the DIB sections of the desktop copy: an X image of that
    // size, depth and connection.
    std::shared_ptr<ShmImage> GetShmImage(const XDisplayPtr& connection, ks::platform::XVisualFormat format,
                                          uint16_t width, uint16_t height)
    {
        return cache_.GetShmImage(connection, format, width, height);
    }
    std::shared_ptr<x264_picture_t> GetX264Picture(uint16_t width, uint16_t height, int csp)
    {
        return cache_.GetX264Picture(width, height, csp);
    }
    ResourceCache& cache() { return cache_; }

private:
    ResourceCache cache_;
};

}  // namespace videosource
