/*
 * Appends the visible part of each picture's planes to one output file, opened in the constructor
 * and checked by the builder before the saver is handed out.
 */
#include "videosink/FileSaver.h"

#include "videosink/SinkLog.h"

namespace videosink {

namespace {

const char kCategory[] = "VIDEO_SINK::file_saver";
const char kSwitch[] = "VIDEO_SINK_RENDERER_USE_FILE";

void WriteRows(std::ofstream& out, const uint8_t* plane, uint32_t stride, uint32_t width, uint32_t rows)
{
    // The offset is computed in size_t because row times stride can exceed 32 bits.
    for (uint32_t row = 0; row < rows; ++row)
        out.write(reinterpret_cast<const char*>(plane + static_cast<size_t>(row) * stride), width);
}

}  // namespace

int32_t FileSaver::Builder::Priority()
{
    return EnvironmentHas(kSwitch) ? 100 : 1;
}

std::unique_ptr<IVideoRenderer> FileSaver::Builder::Create(uint32_t)
{
    if (!EnvironmentHas(kSwitch)) {
        VSK_INFO(kCategory, "Create", "Not recording pictures to {}: {} is not set", kPath, kSwitch);
        return nullptr;
    }
    auto saver = std::make_unique<FileSaver>();
    if (!saver->IsOpen())
        return nullptr;
    return saver;
}

// Truncation means each new saver empties the earlier recording.
FileSaver::FileSaver() : output_(kPath, std::ios::binary | std::ios::out | std::ios::trunc) {}

bool FileSaver::Render(const VideoFrame& frame)
{
    last_ = frame;
    // A picture without area counts as rendered, and its plane pointers are not touched.
    if (frame.width == 0 || frame.height == 0)
        return true;
    WriteRows(output_, frame.y, frame.stride_y, frame.width, frame.height);
    WriteRows(output_, frame.u, frame.stride_u, frame.width / 2, frame.height / 2);
    WriteRows(output_, frame.v, frame.stride_v, frame.width / 2, frame.height / 2);
    return true;
}

}  // namespace videosink
