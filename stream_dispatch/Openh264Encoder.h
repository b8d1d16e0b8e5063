// BasicH264Encoder over openh264, tuned for screen content: one spatial
// layer, two temporal layers, a single slice, CABAC, constant SPS and PPS
// ids.
//
// The NAL arrays handed to RequestEncodedFrame must hold kNalArrayEntries
// entries: at most kNalArrayEntries - 1 NAL units are handed out, then the
// null terminator. A picture that would need more (openh264 makes SPS, PPS
// and one slice with the single-slice mode used here) is reported as
// ITQH264ENC_ENCODE_FAILED and nothing is handed out, so the wrapper never
// writes past the caller's arrays.
//
// One object is used by one thread at a time.
#pragma once

#include <wels/codec_api.h>

#include "avhub_export.h"
#include "stream_dispatch/BasicH264Encoder.h"

class AVHUB_EXPORT Openh264Encoder : public BasicH264Encoder<unsigned char> {
public:
    static constexpr int kNalArrayEntries = 64;

    Openh264Encoder();
    ~Openh264Encoder() override;

    E_ITQH264ENC_RET Open() override;
    E_ITQH264ENC_RET Close() override;
    E_ITQH264ENC_RET RequestEncodedFrame(unsigned char* planes[3], unsigned char** nals, unsigned int* sizes,
                                         bool keyFrame) override;
    E_ITQH264ENC_RET RequestEncodedFrame(unsigned char* picture, unsigned char** nals, unsigned int* sizes,
                                         bool keyFrame) override;

    // The parameters Open passed to openh264, for checks; zeroed while closed.
    const SEncParamExt& OpenedParameters() const { return m_openedParameters; }

private:
    E_ITQH264ENC_RET Encode(bool havePicture, unsigned char** nals, unsigned int* sizes, bool keyFrame);

    ISVCEncoder* m_pEncoder = nullptr;
    SSourcePicture m_sourcePicture;
    SEncParamExt m_openedParameters;
};
