// The exported software H.264 encoder interface and its result codes.
//
// Parameters are set by the user before Open. One object is used by one
// thread at a time.
#pragma once

#include "avhub_export.h"

// The result of every encoder operation.
enum E_ITQH264ENC_RET {
    ITQH264ENC_SUCCESS = 1,
    ITQH264ENC_NO_OUTPUT = -249,       // this picture gave no encoded output
    ITQH264ENC_ENCODE_FAILED = -251,   // the encoder refused the picture
    ITQH264ENC_OPEN_FAILED = -252,     // creating or initialising the encoder failed
    ITQH264ENC_NOT_OPEN = -253,
    ITQH264ENC_ALREADY_OPEN = -254,
    ITQH264ENC_NO_OUTPUT_ARRAY = -256,
};

template <typename Byte>
class AVHUB_EXPORT BasicH264Encoder {
public:
    BasicH264Encoder() = default;
    virtual ~BasicH264Encoder() = default;
    BasicH264Encoder(const BasicH264Encoder&) = delete;
    BasicH264Encoder& operator=(const BasicH264Encoder&) = delete;

    virtual E_ITQH264ENC_RET Open() = 0;
    virtual E_ITQH264ENC_RET Close() = 0;
    // `planes` are the Y, U and V planes of one I420 picture (null: no
    // picture). On success `nals` holds one new[]-allocated buffer per NAL
    // unit (start code included), terminated by a null entry, and `sizes`
    // their lengths; the caller frees each buffer with delete[].
    virtual E_ITQH264ENC_RET RequestEncodedFrame(Byte* planes[3], Byte** nals, unsigned int* sizes, bool keyFrame) = 0;
    // The same for one contiguous I420 picture: Y, then U, then V.
    virtual E_ITQH264ENC_RET RequestEncodedFrame(Byte* picture, Byte** nals, unsigned int* sizes, bool keyFrame) = 0;

    int m_height = 0;
    int m_width = 0;
    int m_frameRate = 0;
    double m_bitrate = 0;  // kilobytes per second
    // Room kept beside the parameters that Open reads; unused.
    long long m_reserved = 0;
    int m_rateControlMode = 0;  // 3: quality-driven, anything else: bitrate-driven
};
