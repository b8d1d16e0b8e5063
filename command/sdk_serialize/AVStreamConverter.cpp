/*
 * Converts the messages of cmd types 6 and 7 to and from envelopes, and keeps their legacy keys
 * beside the envelope ones. A field table ties members to keys; the entry table maps cmd nums to a
 * field table or a shared codec and limits the directions where the two forms differ. The family
 * puts both cmd types over that one entry table, and the two functions at the end hand it to the
 * shared writer and reader. The tables are compile-time constants, so there is no state to set up
 * and no call order to keep.
 */
#include "command/sdk_serialize/AVStreamConverter.h"

#include "command/sdk_serialize/ConverterSupport.h"

using namespace SDK_AVStream;

namespace cmdcodec {
namespace {

// The first name is the envelope key, the second the legacy key. They can differ by more than a
// capital: displayMode is "Mode" in the legacy form.
constexpr Field<DisplayModeMessage> kDisplayModeFields[] = {
    F<DisplayModeMessage, &DisplayModeMessage::displayMode>("displayMode", "Mode"),
    F<DisplayModeMessage, &DisplayModeMessage::authorizeMode>("authorizeMode", "AuthorizeMode"),
};
constexpr Field<DisplayDirectionMessage> kDisplayDirectionFields[] = {
    F<DisplayDirectionMessage, &DisplayDirectionMessage::orientation>("orientation", "Direction"),
    F<DisplayDirectionMessage, &DisplayDirectionMessage::screenWidth>("screenWidth", "ScreenWidth"),
    F<DisplayDirectionMessage, &DisplayDirectionMessage::screenHeight>("screenHeight", "ScreenHeight"),
};
// One kind for each form, in the order of the keys: Int01 belongs to the envelope's "toggle" and
// Bool to the legacy "TouchSwitch". Swapping them would change the JSON type on both sides.
constexpr Field<TouchRequestMessage> kTouchRequestFields[] = {
    F<TouchRequestMessage, &TouchRequestMessage::toggle, kind::Int01, kind::Bool>("toggle", "TouchSwitch"),
};
// The ratio switch differs between the forms in the same way as the touch switch, so both kinds
// are named here too.
constexpr Field<RatioRequestMessage> kRatioRequestFields[] = {
    F<RatioRequestMessage, &RatioRequestMessage::fill, kind::Int01, kind::Bool>("fill", "RatioSwitch"),
};
constexpr Field<PptStatusMessage> kPptStatusFields[] = {
    F<PptStatusMessage, &PptStatusMessage::pptMode>("pptMode", "pptMode"),
};
// Shared by 11 and 111, so a key added here appears in both. The legacy keys are not capitalised,
// unlike those of 2 and 4.
constexpr Field<PreviewDisplayModeMessage> kPreviewFields[] = {
    F<PreviewDisplayModeMessage, &PreviewDisplayModeMessage::videoPort>("videoPort", "videoPort"),
    F<PreviewDisplayModeMessage, &PreviewDisplayModeMessage::previewWidth>("previewWidth", "previewWidth"),
    F<PreviewDisplayModeMessage, &PreviewDisplayModeMessage::previewHeight>("previewHeight", "previewHeight"),
    F<PreviewDisplayModeMessage, &PreviewDisplayModeMessage::rotation>("rotation", "rotation"),
    F<PreviewDisplayModeMessage, &PreviewDisplayModeMessage::bitrate>("bitrate", "bitrate"),
};
constexpr Field<ViewClientMessage> kViewClientFields[] = {
    F<ViewClientMessage, &ViewClientMessage::bitrate>("bitrate", "bitrate"),
};
// "ctcpPort" only goes out: a decoded 102 holds 0 there.
constexpr Field<MediaPortMessage> kMediaPortFields[] = {
    F<MediaPortMessage, &MediaPortMessage::videoPort>("videoPort", "VideoPort"),
    F<MediaPortMessage, &MediaPortMessage::audioPort>("audioPort", "AudioPort"),
    F<MediaPortMessage, &MediaPortMessage::resultType>("resultType", "ResultType"),
    F<MediaPortMessage, &MediaPortMessage::failReason>("failReason", "FailReason"),
    F<MediaPortMessage, &MediaPortMessage::bitrate>("bitrate", "Bitrate"),
    F<MediaPortMessage, &MediaPortMessage::ctcpPort>("ctcpPort").WriteOnly(),
};
// keepSending and desireFps only go out; a decoded 105 keeps true and 30.
constexpr Field<DisplaySizeMessage> kDisplaySizeFields[] = {
    F<DisplaySizeMessage, &DisplaySizeMessage::screenWidth>("screenWidth", "DisplayWidth"),
    F<DisplaySizeMessage, &DisplaySizeMessage::screenHeight>("screenHeight", "DisplayHeight"),
    F<DisplaySizeMessage, &DisplaySizeMessage::keepSending>("keepSending").WriteOnly(),
    F<DisplaySizeMessage, &DisplaySizeMessage::desireFps>("desireFps").WriteOnly(),
};
// No row depends on another: udpServerPort is read whatever resultType says, so look at resultType
// before using the port.
constexpr Field<TouchbackPortMessage> kTouchbackPortFields[] = {
    F<TouchbackPortMessage, &TouchbackPortMessage::resultType>("resultType", "ResultType"),
    F<TouchbackPortMessage, &TouchbackPortMessage::failReason>("failReason", "FailReason"),
    F<TouchbackPortMessage, &TouchbackPortMessage::udpServerPort>("udpServerPort", "UdpServerPort"),
};
constexpr Field<PptOperateMessage> kPptOperateFields[] = {
    F<PptOperateMessage, &PptOperateMessage::operate>("operate", "operate"),
};

// The first argument of Ways is for the envelope form, the second for the legacy form. The two
// rows of 101 must not overlap: (kBoth, kRead) takes both envelope directions and legacy reading,
// and (kNone, kWrite) takes the legacy writing that is left.
constexpr MessageEntry kAVStreamEntries[] = {
    Nums({1, 3, 10, 108, 112}, kHeaderOnly),
    // The legacy codec decodes 113 but writes no such message.
    Nums({113}, kHeaderOnly).Ways(kBoth, kRead),
    Nums({2}, kMessageCodec<DisplayModeMessage, kDisplayModeFields>),
    Nums({4}, kMessageCodec<DisplayDirectionMessage, kDisplayDirectionFields>),
    Nums({6}, kMessageCodec<TouchRequestMessage, kTouchRequestFields>),
    Nums({7}, kMessageCodec<RatioRequestMessage, kRatioRequestFields>),
    Nums({9}, kMessageCodec<PptStatusMessage, kPptStatusFields>),
    Nums({11, 111}, kMessageCodec<PreviewDisplayModeMessage, kPreviewFields>),
    // A legacy 101 is read as a view client message and written header-only,
    // whatever the message's class.
    Nums({101}, kMessageCodec<ViewClientMessage, kViewClientFields>).Ways(kBoth, kRead),
    Nums({101}, kHeaderOnly).Ways(kNone, kWrite),
    Nums({102}, kMessageCodec<MediaPortMessage, kMediaPortFields>),
    Nums({103}, kCloseResponse),
    Nums({105}, kMessageCodec<DisplaySizeMessage, kDisplaySizeFields>),
    Nums({106}, kMessageCodec<TouchbackPortMessage, kTouchbackPortFields>),
    Nums({110}, kMessageCodec<PptOperateMessage, kPptOperateFields>),
};

}  // namespace

// Camera (7) uses the AVStream classes.
constexpr Family kAVStreamFamily = MakeFamily({6, 7}, kAVStreamEntries);

}  // namespace cmdcodec

// The cmd num decides which class is expected. A plain MessageHeader with cmdNum 2 is not a
// DisplayModeMessage, so it gives an empty pointer and no printed text.
std::shared_ptr<DataBuffer> AVStreamMsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                  bool delimited)
{
    return cmdcodec::WriteEnvelopeFamily(cmdcodec::kAVStreamFamily, message, delimited);
}

// A Camera envelope comes back in an AVStream class; the cmdType copied from the envelope, 7
// instead of 6, is what tells the two apart.
std::shared_ptr<SDK_Message::MessageHeader> AVStreamEnvelopeToMsg(const KavroMessage& envelope)
{
    return cmdcodec::ReadEnvelopeFamily(cmdcodec::kAVStreamFamily, envelope);
}
