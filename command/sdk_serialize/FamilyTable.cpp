#include "command/sdk_serialize/FamilyTable.h"

#include "command/sdk_serialize/AVFileConverter.h"
#include "command/sdk_serialize/AVStreamConverter.h"
#include "command/sdk_serialize/AirPlayConverter.h"
#include "command/sdk_serialize/DesktopCastConverter.h"
#include "command/sdk_serialize/DesktopConverter.h"
#include "command/sdk_serialize/DocFileConverter.h"
#include "command/sdk_serialize/FileShareConverter.h"
#include "command/sdk_serialize/MultiPictureConverter.h"
#include "command/sdk_serialize/PictureConverter.h"
#include "command/sdk_serialize/QuizConverter.h"
#include "command/sdk_serialize/RemoteControlConverter.h"
#include "command/sdk_serialize/ScreenGroupConverter.h"
#include "command/sdk_serialize/SessionConverter.h"
#include "command/sdk_serialize/WebRTCConverter.h"

namespace cmdcodec {
namespace {

// One line per cmd type; a family's converters live in <Family>Converter.cpp.
const FamilyConverter kFamilies[] = {
    {0, SessionMsgToEnvelope, SessionEnvelopeToMsg},  // Ping: every number is header-only
    {1, SessionMsgToEnvelope, SessionEnvelopeToMsg},
    {3, RemoteControlMsgToEnvelope, RemoteControlEnvelopeToMsg},
    {4, DesktopMsgToEnvelope, DesktopEnvelopeToMsg},
    {5, AirPlayMsgToEnvelope, AirPlayEnvelopeToMsg},
    {6, AVStreamMsgToEnvelope, AVStreamEnvelopeToMsg},
    {7, AVStreamMsgToEnvelope, AVStreamEnvelopeToMsg},  // Camera: the AVStream classes
    {8, AVFileMsgToEnvelope, AVFileEnvelopeToMsg},
    {9, PictureMsgToEnvelope, PictureEnvelopeToMsg},
    {10, WebRTCMsgToEnvelope, WebRTCEnvelopeToMsg},
    {11, DocFileMsgToEnvelope, DocFileEnvelopeToMsg},
    {12, DesktopCastMsgToEnvelope, DesktopCastEnvelopeToMsg},
    {13, QuizMsgToEnvelope, QuizEnvelopeToMsg},
    {14, MultiPictureMsgToEnvelope, MultiPictureEnvelopeToMsg},
    {19, ScreenGroupMsgToEnvelope, ScreenGroupEnvelopeToMsg},
    {20, FileShareMsgToEnvelope, FileShareEnvelopeToMsg},
};

}  // namespace

const FamilyConverter* FindFamilyConverter(int cmdType)
{
    for (const auto& family : kFamilies)
        if (family.cmdType == cmdType)
            return &family;
    return nullptr;
}

}  // namespace cmdcodec
