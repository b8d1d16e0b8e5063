// Console check of a video sink installation: prints the codecs the sink
// builders accept and waits for one character on standard input.
#include <cstdio>

#include "videosink/VideoSinkDirector.h"

int main()
{
    videosink::VideoSinkDirector director;
    const auto codecs = director.GetSupportedCodecs();
    std::printf("%d\r\n", static_cast<int>(codecs.size()));
    for (const auto& codec : codecs)
        std::printf("%s\r\n", codec.c_str());
    std::getchar();
    return 0;
}
