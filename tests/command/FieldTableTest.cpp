// Every family's field tables checked against the real bytes of the envelope
// codec: for each message a payload holding every key the table reads (each
// with a value away from its default) is decoded through DifferentProtocol
// and every read row must hold that value; written again, the payload must
// carry exactly the keys the table writes, and the keys read and written must
// come back unchanged. A key written but not read, or read but not written,
// that the table does not declare so fails here.
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "CodecTestUtil.h"
#include "TableCheck.h"
#include "command/messages/AVFileMessages.h"
#include "command/messages/AVStreamMessages.h"
#include "command/messages/AirPlayMessages.h"
#include "command/messages/CmdType.h"
#include "command/messages/DesktopCastMessages.h"
#include "command/messages/DesktopMessages.h"
#include "command/messages/DocFileMessages.h"
#include "command/messages/FileShareMessages.h"
#include "command/messages/MultiPictureMessages.h"
#include "command/messages/PictureMessages.h"
#include "command/messages/QuizMessages.h"
#include "command/messages/RemoteControlMessages.h"
#include "command/messages/ScreenGroupMessages.h"
#include "command/messages/SessionMessages.h"
#include "command/messages/WebRTCMessages.h"

using namespace cmdcodec;
using namespace codectest;

namespace {

struct EnvelopeWire : tablecheck::Wire {
    Codec codec() const override { return Codec::Envelope; }
    std::list<std::shared_ptr<SDK_Message::MessageHeader>> Decode(int type, int num,
                                                                  const std::string& payload) const override
    {
        return DecodeOnce(Bytes(BuildEnvelope(type, num, 7, 1700000000123LL, payload, false)), false);
    }
    bool Encode(const std::shared_ptr<SDK_Message::MessageHeader>& m, std::string* payload) const override
    {
        auto bytes = DifferentProtocol::Serialize(m, false);
        KavroMessage envelope;
        if (!bytes || !ParseEnvelope(Bytes(bytes), false, &envelope))
            return false;
        *payload = envelope.payload();
        return true;
    }
};

TEST(FieldTable, EveryEnvelopeRowTravelsAsDeclared)
{
    const EnvelopeWire wire;
    for (const auto& family : tablecheck::EnvelopeFamilies())
        tablecheck::CheckFamily(family.name, *family.table, wire);
}

}  // namespace

namespace {

// A named cmd num (or a named range of them, first to last) and the class its
// family table must select for it.
struct NamedNum {
    const char* name;
    int first;
    int last;
    const std::type_info& type;
};
#define KS_NUM(ns, name, cls) NamedNum{#name, ns::CmdNum::name, ns::CmdNum::name, typeid(cls)}

struct NamedFamilyNums {
    const char* name;
    std::vector<CmdType> types;
    const Family& table;
    std::vector<NamedNum> nums;
};

std::vector<NamedFamilyNums> NamedNums()
{
    using Header = SDK_Message::MessageHeader;
    using Response = SDK_Message::ResponseMessage;
    using Close = SDK_Message::CloseResponseMessage;
    using Lcx = SDK_Message::LcxServerResponseMessage;
    namespace S = SDK_Session;
    namespace V = SDK_AVStream;
    namespace C = SDK_Control;
    namespace D = SDK_Desktop;
    namespace G = SDK_ScreenGroup;
    namespace FS = SDK_FileShare;
    namespace A = SDK_AirPlay;
    namespace AF = SDK_AVFile;
    namespace P = SDK_Picture;
    namespace W = SDK_WebRTC;
    namespace DF = SDK_DocFile;
    namespace DC = SDK_DesktopCast;
    namespace Q = SDK_Quiz;
    namespace MP = SDK_MultiPicture;
    return {
        {"Session", {CmdType::Ping, CmdType::Session}, kSessionFamily,
         {KS_NUM(S, ConnectRequest, S::ConnectRequestMessage), KS_NUM(S, ConnectResponse, S::ConnectResponseMessage),
          KS_NUM(S, DisconnectRequest, Header), KS_NUM(S, DisconnectResponse, Header),
          KS_NUM(S, FullScreenRequest, S::FullScreenMessage), KS_NUM(S, FullScreenReport, S::FullScreenMessage),
          KS_NUM(S, DisplayCountReport, S::DisplayCountMessage), KS_NUM(S, PingSwitchOnRequest, Header),
          KS_NUM(S, PingSwitchOffRequest, Header), KS_NUM(S, ScreenLockReport, S::ScreenLockMessage),
          KS_NUM(S, UndefinedMessageReport, S::UndefinedMessage),
          KS_NUM(S, ControlGrantReport, S::ControlGrantMessage), KS_NUM(S, ControlQuitRequest, Header),
          KS_NUM(S, DeviceStateReport, S::DeviceReportMessage),
          KS_NUM(S, DeviceStateRequest, S::DeviceRequestMessage),
          KS_NUM(S, MouseStateReport, S::MouseStateMessage), KS_NUM(S, LockModeRequest, S::LockModeChangeMessage),
          KS_NUM(S, LockModeReport, S::LockModeChangeMessage),
          KS_NUM(S, FlexibleMessageReport, S::FlexibleMessage),
          KS_NUM(S, FlexibleMessageResponse, S::FlexibleMessage), KS_NUM(S, ModifyName, S::ModifyNameMessage)}},
        {"AVStream", {CmdType::AVStream, CmdType::Camera}, kAVStreamFamily,
         {KS_NUM(V, ViewResponse, Header), KS_NUM(V, StartRequest, V::DisplayModeMessage),
          KS_NUM(V, QuitRequest, Header), KS_NUM(V, DisplayDirection, V::DisplayDirectionMessage),
          KS_NUM(V, TouchSwitchRequest, V::TouchRequestMessage), KS_NUM(V, RatioSwitchRequest, V::RatioRequestMessage),
          KS_NUM(V, PptStatusRequest, V::PptStatusMessage), KS_NUM(V, PreviewDeny, Header),
          KS_NUM(V, PreviewRotation, V::PreviewDisplayModeMessage), KS_NUM(V, ViewRequest, V::ViewClientMessage),
          KS_NUM(V, StartResponse, V::MediaPortMessage), KS_NUM(V, QuitResponse, Close),
          KS_NUM(V, DisplaySizeResponse, V::DisplaySizeMessage),
          KS_NUM(V, TouchSwitchResponse, V::TouchbackPortMessage), KS_NUM(V, SoftKeyboardRequest, Header),
          KS_NUM(V, PptOperateReport, V::PptOperateMessage), KS_NUM(V, PreviewRequest, V::PreviewDisplayModeMessage),
          KS_NUM(V, PreviewExit, Header), KS_NUM(V, KeyFrameRequest, Header)}},
        {"RemoteControl", {CmdType::RemoteControl}, kRemoteControlFamily,
         {KS_NUM(C, PortRequest, C::ControlRequestMessage), KS_NUM(C, PortResponse, C::SocketPortMessage),
          KS_NUM(C, QuitRequest, Header), KS_NUM(C, QuitResponse, Close),
          KS_NUM(C, KeyboardText, C::KeyBoardTextMessage), KS_NUM(C, KeyboardBackspace, Header),
          KS_NUM(C, LeftButtonPress, C::CoordinateMessage), KS_NUM(C, LeftButtonRelease, C::CoordinateMessage),
          KS_NUM(C, RightButtonPress, C::CoordinateMessage), KS_NUM(C, RightButtonRelease, C::CoordinateMessage),
          KS_NUM(C, MouseMove, C::CoordinateMessage), KS_NUM(C, LeftClick, C::CoordinateMessage),
          KS_NUM(C, RightClick, C::CoordinateMessage), KS_NUM(C, LeftDoubleClick, C::CoordinateMessage),
          KS_NUM(C, Wheel, C::CoordinateMessage), KS_NUM(C, KeyboardPress, C::KeyBoardPressMessage),
          KS_NUM(C, Touch, C::TouchMessage), KS_NUM(C, DirectionKey, C::CursorMoveMessage),
          KS_NUM(C, VolumeStep, C::VolumeControlMessage), KS_NUM(C, FunctionKey, C::FunctionKeyMessage),
          KS_NUM(C, KeepAlive, Header)}},
        {"Desktop", {CmdType::Desktop}, kDesktopFamily,
         {KS_NUM(D, PrepareRequest, D::RDRequestMessage), KS_NUM(D, PrepareResponse, D::RDResponseMessage),
          KS_NUM(D, StartRequest, D::CastStartMessage), KS_NUM(D, QuitRequest, Header),
          KS_NUM(D, QuitResponse, Close), KS_NUM(D, KeyFrameRequest, Header),
          KS_NUM(D, MarkState, D::MarkStateMessage), KS_NUM(D, MarkMode, D::MarkModeMessage),
          KS_NUM(D, StartDesktopSync, D::ScreenGroupStartDeskTopSyncMessage),
          KS_NUM(D, NotifyStart, D::ScreenGroupNotifyStartMessage)}},
        {"ScreenGroup", {CmdType::ScreenGroup}, kScreenGroupFamily,
         {KS_NUM(G, StartShareRequest, Header), KS_NUM(G, CloseShareRequest, G::SGCloseShareRequestMessage),
          KS_NUM(G, StartShareResponse, G::SGStartShareResponseMessage),
          KS_NUM(G, CloseShareResponse, G::SGCloseShareResponseMessage),
          KS_NUM(G, StartRemoteRequest, G::SGStartRemoteRequestMessage), KS_NUM(G, StartRemoteResponse, Header)}},
        {"FileShare", {CmdType::FileShare}, kFileShareFamily,
         {KS_NUM(FS, ShareRequest, FS::ClientFileShareRequest), KS_NUM(FS, ShareResponse, FS::ClientFileShareResponse),
          KS_NUM(FS, Control, FS::FileShareControlMessage), KS_NUM(FS, Result, FS::FileShareResultMessage)}},
        {"AirPlay", {CmdType::AirPlay}, kAirPlayFamily,
         {KS_NUM(A, ConfigRequest, A::BonjourRequestMessage), KS_NUM(A, ConfigResponse, A::BonjourResponseMessage),
          KS_NUM(A, CloseRequest, Header), KS_NUM(A, ViewResponse, Response),
          KS_NUM(A, ConnectState, A::ConnectStateMessage), KS_NUM(A, ViewRequest, Header)}},
        {"AVFile", {CmdType::AVFile}, kAVFileFamily,
         {KS_NUM(AF, UrlRequest, AF::FileInfoMessage), KS_NUM(AF, UrlResponse, Response),
          KS_NUM(AF, PlayTimeResponse, AF::PlayTimeMessage), KS_NUM(AF, PlayProgressRequest, AF::PlayProgressMessage),
          KS_NUM(AF, PlayProgressResponse, Response), KS_NUM(AF, VolumeRequest, AF::VolumeSettingMessage),
          KS_NUM(AF, VolumeResponse, Response), KS_NUM(AF, PauseRequest, Header),
          KS_NUM(AF, PauseResponse, Response), KS_NUM(AF, PlayRequest, Header), KS_NUM(AF, PlayResponse, Response),
          KS_NUM(AF, QuitPlayRequest, Header), KS_NUM(AF, PlayEnded, AF::PlayStateMessage),
          KS_NUM(AF, PlayError, AF::PlayStateMessage), KS_NUM(AF, PlayPaused, AF::PlayStateMessage),
          KS_NUM(AF, Playing, AF::PlayStateMessage), KS_NUM(AF, QuitPlayResponse, Close),
          KS_NUM(AF, ChangeUrlRequest, Header), KS_NUM(AF, RelayServerRequest, Header),
          KS_NUM(AF, RelayServerResponse, Lcx)}},
        {"Picture", {CmdType::Picture}, kPictureFamily,
         {KS_NUM(P, UrlRequest, P::PictrueUrlMessage), KS_NUM(P, UrlResponse, Response),
          KS_NUM(P, PlayQuitRequest, Header), KS_NUM(P, PlayQuitResponse, Close),
          KS_NUM(P, PlayResultResponse, P::DLResultMessage), KS_NUM(P, ScaleRequest, P::PictrueScaleMessage),
          KS_NUM(P, ScaleResponse, P::PictrueScaleMessage), KS_NUM(P, RotateRequest, P::PictrueRotateMessage),
          KS_NUM(P, RotateResponse, P::PictrueRotateMessage), KS_NUM(P, LcxServerRequest, Header),
          KS_NUM(P, LcxServerResponse, Lcx)}},
        {"WebRTC", {CmdType::WebRTC}, kWebRTCFamily,
         {KS_NUM(W, StartRequest, W::WebRTCStartMessage), KS_NUM(W, StartResponse, Response),
          KS_NUM(W, QuitRequest, Header), KS_NUM(W, QuitResponse, Close),
          KS_NUM(W, SdpDescRequest, W::SdpDescriptionMessage), KS_NUM(W, SdpDescResponse, W::SdpDescriptionMessage),
          KS_NUM(W, CandidateRequest, W::SdpCandidateMessage), KS_NUM(W, CandidateResponse, W::SdpCandidateMessage),
          KS_NUM(W, RendererSizeReport, W::RendererSizeMessage), KS_NUM(W, ViewRefused, Header),
          KS_NUM(W, ViewRequest, Header)}},
        {"DocFile", {CmdType::DocFile}, kDocFileFamily,
         {KS_NUM(DF, DownloadRequest, DF::DLRequestMessage), KS_NUM(DF, DownloadResponse, Response),
          KS_NUM(DF, CancelRequest, Header), KS_NUM(DF, RequestResultResponse, Response),
          KS_NUM(DF, RelayServerRequest, Header), KS_NUM(DF, RelayServerResponse, Lcx),
          KS_NUM(DF, FileTransferRequest, DF::DLFileTransferMessage),
          KS_NUM(DF, FileTransferResponse, DF::DLFileTransferMessage)}},
        {"DesktopCast", {CmdType::DesktopCast}, kDesktopCastFamily,
         {KS_NUM(DC, CastResponse, DC::DesktopCastMessage), KS_NUM(DC, CastRequest, DC::DesktopCastMessage)}},
        {"Quiz", {CmdType::Quiz}, kQuizFamily,
         {KS_NUM(Q, ResultSubmit, Q::ResultSubmitMessage),
          NamedNum{"ModeStateChange", Q::CmdNum::ModeStateChangeFirst, Q::CmdNum::ModeStateChangeLast,
                   typeid(Q::ModeStateChangeMessage)},
          KS_NUM(Q, ResultAnnounce, Q::ResultAnnounceMessage), KS_NUM(Q, StuSelectResult, Q::StuSelectResultMessage)}},
        {"MultiPicture", {CmdType::MultiPicture}, kMultiPictureFamily,
         {KS_NUM(MP, CountRequest, Header), KS_NUM(MP, UploadRequest, MP::UploadRequestMessage),
          KS_NUM(MP, UnnamedRequest, Header), KS_NUM(MP, LcxServerRequest, Header),
          KS_NUM(MP, CountResponse, MP::CountResponseMessage), KS_NUM(MP, UploadResponse, MP::UploadResponseMessage),
          KS_NUM(MP, DownloadResponse, MP::DownloadResponseMessage), KS_NUM(MP, LcxServerResponse, Lcx)}},
    };
}
#undef KS_NUM

// The names the controllers switch on against the tables the codecs use: each
// family's cmd types are CmdType's, each named num selects the named class in
// some direction of its family table, and every num a table knows has a name.
TEST(FieldTable, EveryNamedCmdNumSelectsItsClass)
{
    for (const auto& family : NamedNums()) {
        SCOPED_TRACE(family.name);
        for (CmdType type : family.types)
            EXPECT_TRUE(family.table.HasType(static_cast<int>(type))) << static_cast<int>(type);
        EXPECT_EQ(family.table.typeCount, family.types.size());

        std::set<int> named;
        for (const NamedNum& n : family.nums) {
            for (int num = n.first; num <= n.last; ++num) {
                EXPECT_TRUE(named.insert(num).second) << n.name << " names " << num << " twice";
                bool selects = false;
                for (size_t e = 0; e < family.table.entryCount; ++e) {
                    const MessageEntry& entry = family.table.entries[e];
                    for (uint8_t i = 0; i < entry.count; ++i)
                        selects |= entry.nums[i] == num && *entry.codec->type == n.type;
                }
                EXPECT_TRUE(selects) << n.name << " = " << num << " does not select " << n.type.name();
            }
        }
        for (size_t e = 0; e < family.table.entryCount; ++e) {
            const MessageEntry& entry = family.table.entries[e];
            for (uint8_t i = 0; i < entry.count; ++i)
                EXPECT_TRUE(named.count(entry.nums[i])) << "num " << entry.nums[i] << " has no name";
        }
    }
}

}  // namespace
