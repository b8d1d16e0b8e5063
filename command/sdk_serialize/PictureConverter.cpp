// Family 9 converters. Known numbers: 1, 2, 4, 5, 6 and 101 to 106. The
// reader drops an envelope of another family or of an unknown number without
// a printed line; the writer prints like every other family's.
#include "command/sdk_serialize/PictureConverter.h"

#include "command/messages/PictureMessages.h"
#include "command/sdk_serialize/ConverterSupport.h"

using namespace SDK_Picture;

namespace cmdcodec {
namespace {

constexpr Field<PictrueUrlMessage> kUrlFields[] = {
    F<PictrueUrlMessage, &PictrueUrlMessage::port>("port", "HttpPort"),
    F<PictrueUrlMessage, &PictrueUrlMessage::animation>("animation", "Animation"),
    F<PictrueUrlMessage, &PictrueUrlMessage::maxZoomIn>("maxZoomIn", "MaxZoomIn"),
    F<PictrueUrlMessage, &PictrueUrlMessage::md5>("md5", "FileMd5"),
    F<PictrueUrlMessage, &PictrueUrlMessage::uri>("uri", "FilePath"),
};
constexpr Field<DLResultMessage> kDLResultFields[] = {
    F<DLResultMessage, &DLResultMessage::resultType>("resultType", "ResultType"),
    F<DLResultMessage, &DLResultMessage::failReason>("failReason", "FailReason"),
    F<DLResultMessage, &DLResultMessage::imageId>("imageId", "FilePath"),
};
// The legacy form carries the angle and the centre of a rotation under the
// scale's keys; the cmd num tells the meaning.
constexpr Field<PictrueScaleMessage> kScaleFields[] = {
    F<PictrueScaleMessage, &PictrueScaleMessage::scale>("scale", "Scale"),
    F<PictrueScaleMessage, &PictrueScaleMessage::centerX>("centerX", "ScaleX"),
    F<PictrueScaleMessage, &PictrueScaleMessage::centerY>("centerY", "ScaleY"),
    F<PictrueScaleMessage, &PictrueScaleMessage::imageId>("imageId", "FilePath"),
};
constexpr Field<PictrueRotateMessage> kRotateFields[] = {
    F<PictrueRotateMessage, &PictrueRotateMessage::rotateAngle>("rotateAngle", "Scale"),
    F<PictrueRotateMessage, &PictrueRotateMessage::centerX>("centerX", "ScaleX"),
    F<PictrueRotateMessage, &PictrueRotateMessage::centerY>("centerY", "ScaleY"),
    F<PictrueRotateMessage, &PictrueRotateMessage::imageId>("imageId", "FilePath"),
};

constexpr MessageEntry kPictureEntries[] = {
    Nums({1}, kMessageCodec<PictrueUrlMessage, kUrlFields>),
    Nums({103}, kMessageCodec<DLResultMessage, kDLResultFields>),
    Nums({4, 104}, kMessageCodec<PictrueScaleMessage, kScaleFields>),
    Nums({5, 105}, kMessageCodec<PictrueRotateMessage, kRotateFields>),
    Nums({2, 6}, kHeaderOnly),
    Nums({101}, kResponse),
    Nums({102}, kCloseResponse),
    Nums({106}, kLcxServerResponse),
};

}  // namespace

constexpr Family kPictureFamily = [] {
    Family f = MakeFamily({9}, kPictureEntries);
    f.silentReader = true;
    return f;
}();

}  // namespace cmdcodec

std::shared_ptr<DataBuffer> PictureMsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                 bool delimited)
{
    return cmdcodec::WriteEnvelopeFamily(cmdcodec::kPictureFamily, message, delimited);
}

std::shared_ptr<SDK_Message::MessageHeader> PictureEnvelopeToMsg(const KavroMessage& envelope)
{
    return cmdcodec::ReadEnvelopeFamily(cmdcodec::kPictureFamily, envelope);
}
