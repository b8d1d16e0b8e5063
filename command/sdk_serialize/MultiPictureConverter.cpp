// Family 14 converters. Known numbers: 1, 2, 4, 5, 101, 102, 103 and 105. The
// reader drops an envelope of another family or of an unknown number without
// a printed line; the writer prints like every other family's.
#include "command/sdk_serialize/MultiPictureConverter.h"

#include "command/messages/MultiPictureMessages.h"
#include "command/sdk_serialize/ConverterSupport.h"

using namespace SDK_MultiPicture;

namespace cmdcodec {
namespace {

// Element table for "pictures" below. It is a template argument of kind::Records there, so it has
// to stay constexpr and be declared before the request table. As with the file-share "files" list,
// an element that is not an object reads as all-missing: ["x"] gives one picture with no field
// filled.
constexpr Field<MultiPicture> kPictureFields[] = {
    F<MultiPicture, &MultiPicture::port>("port", "port"),
    F<MultiPicture, &MultiPicture::uri>("uri", "uri"),
    F<MultiPicture, &MultiPicture::maxZoomIn>("maxZoomIn", "maxZoomIn"),
    F<MultiPicture, &MultiPicture::md5>("md5", "md5"),
};
// Element table of "failPictures", passed to kind::Records in the download response, so it too
// must come first.
constexpr Field<FailedMultiPicture> kFailedFields[] = {
    F<FailedMultiPicture, &FailedMultiPicture::uri>("uri", "uri"),
    F<FailedMultiPicture, &FailedMultiPicture::failReason>("failReason", "failReason"),
};
// An empty list leaves "pictures" out; pictureCount goes as given.
constexpr Field<UploadRequestMessage> kUploadRequestFields[] = {
    F<UploadRequestMessage, &UploadRequestMessage::pictureCount>("pictureCount", "pictureCount"),
    F<UploadRequestMessage, &UploadRequestMessage::pictures, kind::Records<kPictureFields, true>>("pictures",
                                                                                                 "pictures"),
};
constexpr Field<CountResponseMessage> kCountResponseFields[] = {
    F<CountResponseMessage, &CountResponseMessage::supportCount>("supportCount", "supportCount"),
};
// The two names of a field are its envelope key and its legacy frame key. Here they differ in case
// (resultType, ResultType), and JSON keys are case-sensitive, so neither can stand in for the
// other.
constexpr Field<UploadResponseMessage> kUploadResponseFields[] = {
    F<UploadResponseMessage, &UploadResponseMessage::supportCount>("supportCount", "supportCount"),
    F<UploadResponseMessage, &UploadResponseMessage::resultType>("resultType", "ResultType"),
    F<UploadResponseMessage, &UploadResponseMessage::failReason>("failReason", "FailReason"),
};
constexpr Field<DownloadResponseMessage> kDownloadResponseFields[] = {
    F<DownloadResponseMessage, &DownloadResponseMessage::failPictures, kind::Records<kFailedFields, true>>(
        "failPictures", "failPictures"),
    F<DownloadResponseMessage, &DownloadResponseMessage::resultType>("resultType", "ResultType"),
    F<DownloadResponseMessage, &DownloadResponseMessage::failReason>("failReason", "FailReason"),
};

// Ties each message number to its codec: 102, for example, goes through kUploadResponseFields.
// Numbers 1, 4 and 5 have no field table. Unlike the file-share table, no entry narrows its
// directions with Ways.
constexpr MessageEntry kMultiPictureEntries[] = {
    Nums({2}, kMessageCodec<UploadRequestMessage, kUploadRequestFields>),
    Nums({101}, kMessageCodec<CountResponseMessage, kCountResponseFields>),
    Nums({102}, kMessageCodec<UploadResponseMessage, kUploadResponseFields>),
    Nums({103}, kMessageCodec<DownloadResponseMessage, kDownloadResponseFields>),
    Nums({1, 4, 5}, kHeaderOnly),
    Nums({105}, kLcxServerResponse),
};

}  // namespace

// The lambda runs once, at compile time, so the family can be adjusted as a local before it
// becomes constant.
constexpr Family kMultiPictureFamily = [] {
    Family f = MakeFamily({14}, kMultiPictureEntries);
    // Has to be set on the local copy, as kMultiPictureFamily itself cannot be changed later.
    f.silentReader = true;
    return f;
}();

}  // namespace cmdcodec

std::shared_ptr<DataBuffer> MultiPictureMsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                      bool delimited)
{
    // Uses the same table as the reader, so a key changed there changes both directions together.
    return cmdcodec::WriteEnvelopeFamily(cmdcodec::kMultiPictureFamily, message, delimited);
}

std::shared_ptr<SDK_Message::MessageHeader> MultiPictureEnvelopeToMsg(const KavroMessage& envelope)
{
    return cmdcodec::ReadEnvelopeFamily(cmdcodec::kMultiPictureFamily, envelope);
}
