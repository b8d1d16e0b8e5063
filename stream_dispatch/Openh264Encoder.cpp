/*
 * Turns I420 pictures into separately allocated H.264 NAL units through openh264. Open reads the
 * public parameters once and builds the encoder along with a reusable picture descriptor, so later
 * parameter changes need a Close and a new Open. Both RequestEncodedFrame overloads only point
 * that descriptor at the caller's planes and pass control to Encode, which runs the codec and
 * copies its output. The descriptor borrows the pixels, so they must stay valid until the call
 * returns.
 */
#include "stream_dispatch/Openh264Encoder.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {
constexpr int kIdrInterval = 1024;
constexpr int kQualityRateControl = 3;
}  // namespace

Openh264Encoder::Openh264Encoder()
{
    // Neither struct has an initialiser in the class, and OpenedParameters may be read before the
    // first Open.
    std::memset(&m_sourcePicture, 0, sizeof(m_sourcePicture));
    std::memset(&m_openedParameters, 0, sizeof(m_openedParameters));
}

Openh264Encoder::~Openh264Encoder()
{
    Close();
}

E_ITQH264ENC_RET Openh264Encoder::Open()
{
    if (m_pEncoder)
        return ITQH264ENC_ALREADY_OPEN;
    // Kept in a local until setup is complete: m_pEncoder doubles as the open flag, so a failed
    // Open leaves the object closed and can be tried again.
    ISVCEncoder* encoder = nullptr;
    if (WelsCreateSVCEncoder(&encoder) != 0 || !encoder)
        return ITQH264ENC_OPEN_FAILED;

    SEncParamExt p;
    std::memset(&p, 0, sizeof(p));
    encoder->GetDefaultParams(&p);
    // Kilobytes per second become bits per second: 500 gives 500 * 1024 * 8 = 4096000, with a
    // maximum of 6144000. The maximum fits an int only while m_bitrate stays below about 174762.
    const int target = static_cast<int>(m_bitrate * 1024 * 8);
    const int maximum = static_cast<int>(target * 1.5);
    p.iUsageType = SCREEN_CONTENT_REAL_TIME;
    p.iPicWidth = m_width;
    p.iPicHeight = m_height;
    p.iTargetBitrate = target;
    p.iMaxBitrate = maximum;
    p.iRCMode = m_rateControlMode == kQualityRateControl ? RC_QUALITY_MODE : RC_BITRATE_MODE;
    p.fMaxFrameRate = static_cast<float>(m_frameRate);
    p.iTemporalLayerNum = 2;
    p.iSpatialLayerNum = 1;
    SSpatialLayerConfig& layer = p.sSpatialLayers[0];
    layer.iVideoWidth = m_width;
    layer.iVideoHeight = m_height;
    layer.fFrameRate = static_cast<float>(m_frameRate);
    layer.iSpatialBitrate = target;
    layer.iMaxSpatialBitrate = maximum;
    // Zero is the unknown value of both enums, which leaves the choice of profile and level to
    // openh264.
    layer.uiProfileIdc = static_cast<EProfileIdc>(0);
    layer.uiLevelIdc = static_cast<ELevelIdc>(0);
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    p.iComplexityMode = MEDIUM_COMPLEXITY;
    // Ten seconds of frames, 300 at 30 per second, as the initial period; the IDR interval option
    // set after initialisation replaces it.
    p.uiIntraPeriod = static_cast<unsigned int>(m_frameRate * 10);
    p.iNumRefFrame = 1;
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    p.iEntropyCodingModeFlag = 1;
    p.bEnableFrameSkip = true;
    p.bEnableLongTermReference = false;
    p.iLtrMarkPeriod = 30;
    p.iMultipleThreadIdc = 1;
    p.bEnableDenoise = true;
    p.bEnableBackgroundDetection = true;
    p.bEnableAdaptiveQuant = false;
    p.bEnableFrameCroppingFlag = false;
    p.bEnableSceneChangeDetect = true;

    if (encoder->InitializeExt(&p) != cmResultSuccess) {
        encoder->Uninitialize();
        WelsDestroySVCEncoder(encoder);
        return ITQH264ENC_OPEN_FAILED;
    }
    int idrInterval = kIdrInterval;
    encoder->SetOption(ENCODER_OPTION_IDR_INTERVAL, &idrInterval);
    int format = videoFormatI420;
    encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);

    std::memset(&m_sourcePicture, 0, sizeof(m_sourcePicture));
    m_sourcePicture.iColorFormat = videoFormatI420;
    m_sourcePicture.iStride[0] = m_width;
    // Chroma rows take half the luma width, 960 bytes for 1920, with no padding in any plane.
    m_sourcePicture.iStride[1] = m_width / 2;
    m_sourcePicture.iStride[2] = m_width / 2;
    m_sourcePicture.iPicWidth = m_width;
    m_sourcePicture.iPicHeight = m_height;
    // These are the values given to InitializeExt, so uiIntraPeriod here still shows the frame
    // rate times ten, not kIdrInterval.
    m_openedParameters = p;
    m_pEncoder = encoder;
    return ITQH264ENC_SUCCESS;
}

E_ITQH264ENC_RET Openh264Encoder::Close()
{
    if (!m_pEncoder)
        return ITQH264ENC_NOT_OPEN;
    m_pEncoder->Uninitialize();
    WelsDestroySVCEncoder(m_pEncoder);
    m_pEncoder = nullptr;
    std::memset(&m_openedParameters, 0, sizeof(m_openedParameters));
    return ITQH264ENC_SUCCESS;
}

E_ITQH264ENC_RET Openh264Encoder::RequestEncodedFrame(unsigned char* planes[3], unsigned char** nals,
                                                      unsigned int* sizes, bool keyFrame)
{
    if (!m_pEncoder)
        return ITQH264ENC_NOT_OPEN;
    if (!nals || !sizes)
        return ITQH264ENC_NO_OUTPUT_ARRAY;
    const bool havePicture = planes && planes[0] && planes[1] && planes[2];
    // Without a full set of planes the old pointers stay in the descriptor, but Encode then passes
    // null instead of it.
    if (havePicture) {
        for (int i = 0; i < 3; ++i)
            m_sourcePicture.pData[i] = planes[i];
    }
    return Encode(havePicture, nals, sizes, keyFrame);
}

E_ITQH264ENC_RET Openh264Encoder::RequestEncodedFrame(unsigned char* picture, unsigned char** nals,
                                                      unsigned int* sizes, bool keyFrame)
{
    if (!m_pEncoder)
        return ITQH264ENC_NOT_OPEN;
    if (!nals || !sizes)
        return ITQH264ENC_NO_OUTPUT_ARRAY;
    if (picture) {
        // In size_t: a 4K picture's plane offsets already pass what an int
        // product of wide sizes could hold.
        const std::size_t luma = static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height);
        // For 1920x1080 luma is 2073600 bytes, so U starts at 2073600 and V at 2592000.
        m_sourcePicture.pData[0] = picture;
        m_sourcePicture.pData[1] = picture + luma;
        m_sourcePicture.pData[2] = picture + luma + luma / 4;
    }
    return Encode(picture != nullptr, nals, sizes, keyFrame);
}

E_ITQH264ENC_RET Openh264Encoder::Encode(bool havePicture, unsigned char** nals, unsigned int* sizes, bool keyFrame)
{
    SFrameBSInfo info;
    std::memset(&info, 0, sizeof(info));
    // The request has to precede EncodeFrame to affect this picture. Without a picture it is
    // dropped, not remembered for the next call.
    if (keyFrame && havePicture) {
        SLTRRecoverRequest request;
        std::memset(&request, 0, sizeof(request));
        request.uiFeedbackType = IDR_RECOVERY_REQUEST;
        m_pEncoder->SetOption(ENCODER_LTR_RECOVERY_REQUEST, &request);
    }
    const int rc = m_pEncoder->EncodeFrame(havePicture ? &m_sourcePicture : nullptr, &info);
    // A failure with a picture returns before nals is written, so callers must check the result
    // before walking the array. Without a picture, the same failure counts as no output.
    if (rc != cmResultSuccess && havePicture)
        return ITQH264ENC_ENCODE_FAILED;
    if (rc != cmResultSuccess || info.eFrameType == videoFrameTypeInvalid || info.eFrameType == videoFrameTypeSkip ||
        info.eFrameType == videoFrameTypeIPMixed) {
        nals[0] = nullptr;
        return ITQH264ENC_NO_OUTPUT;
    }

    // Counted first, so that nothing is handed out for a picture whose units
    // would not fit the caller's arrays.
    int total = 0;
    for (int l = 0; l < info.iLayerNum && l < MAX_LAYER_NUM_OF_FRAME; ++l)
        total += info.sLayerInfo[l].iNalCount;
    // One entry is reserved for the terminator: 63 units pass, 64 are refused.
    if (total >= kNalArrayEntries) {
        nals[0] = nullptr;
        return ITQH264ENC_ENCODE_FAILED;
    }

    // The copies stay owned here until every allocation has succeeded; if one throws, the earlier
    // ones are freed and the caller receives none.
    std::vector<std::unique_ptr<unsigned char[]>> copies;
    std::vector<unsigned int> lengths;
    try {
        for (int l = 0; l < info.iLayerNum && l < MAX_LAYER_NUM_OF_FRAME; ++l) {
            const SLayerBSInfo& layer = info.sLayerInfo[l];
            // A layer's units lie back to back in its buffer: lengths 20, 8 and 5000 start at
            // offsets 0, 20 and 28.
            const unsigned char* at = layer.pBsBuf;
            for (int n = 0; n < layer.iNalCount; ++n) {
                const int length = layer.pNalLengthInByte[n];
                if (length <= 0)
                    continue;
                std::unique_ptr<unsigned char[]> copy(new unsigned char[static_cast<std::size_t>(length)]);
                std::memcpy(copy.get(), at, static_cast<std::size_t>(length));
                at += length;
                copies.push_back(std::move(copy));
                lengths.push_back(static_cast<unsigned int>(length));
            }
        }
    } catch (const std::bad_alloc&) {
        nals[0] = nullptr;
        return ITQH264ENC_ENCODE_FAILED;
    }
    // Ownership passes to the caller from here on, and nothing in this loop can throw, so no
    // buffer is lost halfway.
    for (std::size_t k = 0; k < copies.size(); ++k) {
        sizes[k] = lengths[k];
        nals[k] = copies[k].release();
    }
    // Skipped empty units leave no gaps, so the terminator directly follows the last copy; sizes
    // gets no matching entry.
    nals[copies.size()] = nullptr;
    return copies.empty() ? ITQH264ENC_NO_OUTPUT : ITQH264ENC_SUCCESS;
}
