// Builders of cmd type 9 (Picture). Nothing in the receiver calls them. The
// scale and rotate builders take the centre first and the factor or angle
// third, the order in which senders pass them.
#include "command/messages/CmdType.h"
#include "command/messages/PictureMessages.h"
#include "command/sdk_serialize/BuilderSupport.h"
#include "command/sdk_serialize/ProtocolManager.h"

using builder::Finish;
using builder::NewMessage;
using namespace SDK_Picture;
using SDK_Message::CloseResponseMessage;
using SDK_Message::LcxServerResponseMessage;
using SDK_Message::MessageHeader;
using SDK_Message::ResponseMessage;

// Private to this source file, as constexpr gives it internal linkage, so the helpers and builders
// here cannot pick up another family's value.
constexpr int kFamily = static_cast<int>(CmdType::Picture);

namespace {
// Holds the one place where scale fields are filled, so commands 4 and 104 cannot drift apart. The
// three doubles in a row compile in any order: with 0.5, 0.25, 2.0 the centre is (0.5, 0.25) and
// the factor 2.0, while putting the factor first would make it a coordinate.
std::shared_ptr<DataBuffer> Scale(int cmdNum, int sequence, double centerX, double centerY, double scale,
                                  std::string imageId)
{
    auto m = NewMessage<PictrueScaleMessage>(kFamily, cmdNum, sequence);
    m->scale = scale;
    m->centerX = centerX;
    m->centerY = centerY;
    m->imageId = std::move(imageId);
    return Finish(m);
}

// Mirrors Scale for commands 5 and 105. The angle is passed on without being brought into a range,
// so 450 is sent as 450 and not as 90; sender and reader must agree on unit and direction.
std::shared_ptr<DataBuffer> Rotate(int cmdNum, int sequence, double centerX, double centerY, double rotateAngle,
                                   std::string imageId)
{
    auto m = NewMessage<PictrueRotateMessage>(kFamily, cmdNum, sequence);
    m->rotateAngle = rotateAngle;
    m->centerX = centerX;
    m->centerY = centerY;
    m->imageId = std::move(imageId);
    return Finish(m);
}
}  // namespace

// The animation value keeps its full int range and is not reduced to yes or no. The port and uri
// are separate fields here, and no complete address is put together from them.
std::shared_ptr<DataBuffer> ProtocolManager::PictureUrlRequest(int sequence, int port, std::string uri, int animation,
                                                               double maxZoomIn, std::string md5)
{
    auto m = NewMessage<PictrueUrlMessage>(kFamily, 1, sequence);
    m->port = port;
    m->uri = std::move(uri);
    m->animation = animation;
    m->maxZoomIn = maxZoomIn;
    m->md5 = std::move(md5);
    return Finish(m);
}

// Reply 101 to the url request. It carries no image id, unlike the play result 103, so the
// sequence is what the caller has to tie it to a picture.
std::shared_ptr<DataBuffer> ProtocolManager::PictureUrlResponse(int sequence, int resultType, std::string failReason)
{
    auto m = NewMessage<ResponseMessage>(kFamily, 101, sequence);
    m->resultType = resultType;
    m->failReason = std::move(failReason);
    return Finish(m);
}

std::shared_ptr<DataBuffer> ProtocolManager::PicturePlayQuitRequest(int sequence)
{
    return Finish(NewMessage<MessageHeader>(kFamily, 2, sequence));
}

// Reply 102 to the quit request 2. The type argument is the value carried in the message; the cmd
// type is always kFamily.
std::shared_ptr<DataBuffer> ProtocolManager::PicturePlayQuitResponse(int sequence, int type)
{
    auto m = NewMessage<CloseResponseMessage>(kFamily, 102, sequence);
    m->type = type;
    return Finish(m);
}

// Adds the imageId to result and reason, so the peer can tell which picture the outcome belongs
// to. No builder here makes a command 3 to go with this 103.
std::shared_ptr<DataBuffer> ProtocolManager::PicturePlayResultResponse(int sequence, int resultType,
                                                                       std::string failReason, std::string imageId)
{
    auto m = NewMessage<DLResultMessage>(kFamily, 103, sequence);
    m->resultType = resultType;
    m->failReason = std::move(failReason);
    m->imageId = std::move(imageId);
    return Finish(m);
}

// Number 4 goes out and 104 comes back with the same fields, so the pair must keep using the same
// helper if the layout changes.
std::shared_ptr<DataBuffer> ProtocolManager::PictureScaleRequest(int sequence, double centerX, double centerY,
                                                                 double scale, std::string imageId)
{
    return Scale(4, sequence, centerX, centerY, scale, std::move(imageId));
}

// The response states the centre, factor and id passed by the caller; they are not remembered from
// the request, so the caller has to supply them again.
std::shared_ptr<DataBuffer> ProtocolManager::PictureScaleResponse(int sequence, double centerX, double centerY,
                                                                  double scale, std::string imageId)
{
    return Scale(104, sequence, centerX, centerY, scale, std::move(imageId));
}

// The third double is an angle here and a factor in PictureScaleRequest. The signatures are
// otherwise alike, so a call to the wrong builder would compile.
std::shared_ptr<DataBuffer> ProtocolManager::PictureRotateRequest(int sequence, double centerX, double centerY,
                                                                  double rotateAngle, std::string imageId)
{
    return Rotate(5, sequence, centerX, centerY, rotateAngle, std::move(imageId));
}

// As with scaling, the values sent back are the caller's own arguments, and the number 105 is what
// marks them as a response.
std::shared_ptr<DataBuffer> ProtocolManager::PictureRotateResponse(int sequence, double centerX, double centerY,
                                                                   double rotateAngle, std::string imageId)
{
    return Rotate(105, sequence, centerX, centerY, rotateAngle, std::move(imageId));
}

std::shared_ptr<DataBuffer> ProtocolManager::PictureLcxServerRequest(int sequence)
{
    return Finish(NewMessage<MessageHeader>(kFamily, 6, sequence));
}

// Reply 106 to the header-only request 6. Address and port are copied as they are, with no check
// that a server is there.
std::shared_ptr<DataBuffer> ProtocolManager::PictureLcxServerResponse(int sequence, std::string lcxServerIp,
                                                                      int lcxServerPort)
{
    auto m = NewMessage<LcxServerResponseMessage>(kFamily, 106, sequence);
    m->lcxServerIp = std::move(lcxServerIp);
    m->lcxServerPort = lcxServerPort;
    return Finish(m);
}
