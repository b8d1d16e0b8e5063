/*
 * Translates remote-control messages, command type 3, to and from envelopes by means of constant
 * tables. A field table ties the members of one message class to their keys, the envelope key
 * first and the legacy frame key second. The entry table ties command numbers to codecs made from
 * those tables, and the family ties the entries to type 3. The two functions at the end only hand
 * that family to the shared writer or reader, so a change of format is made in the tables.
 */
#include "command/sdk_serialize/RemoteControlConverter.h"

#include "command/sdk_serialize/ConverterSupport.h"

using namespace SDK_Control;

namespace cmdcodec {
namespace {

// JSON keys are case-sensitive, so "requestType" and "RequestType" have to be listed separately
// though they differ in one letter.
constexpr Field<ControlRequestMessage> kControlRequestFields[] = {
    F<ControlRequestMessage, &ControlRequestMessage::requestType>("requestType", "RequestType"),
};
// "touchState" only goes out: a decoded 101 holds 1 there.
constexpr Field<SocketPortMessage> kSocketPortFields[] = {
    F<SocketPortMessage, &SocketPortMessage::port>("port", "Port"),
    F<SocketPortMessage, &SocketPortMessage::resultType>("resultType", "ResultType"),
    F<SocketPortMessage, &SocketPortMessage::failReason>("failReason", "FailReason"),
    F<SocketPortMessage, &SocketPortMessage::touchState>("touchState").WriteOnly(),
};
// The names differ by more than case here: `content` travels as "Text" in legacy frames.
constexpr Field<KeyBoardTextMessage> kKeyBoardTextFields[] = {
    F<KeyBoardTextMessage, &KeyBoardTextMessage::content>("content", "Text"),
};
// The class's own 32-bit timestamp, not the header's.
constexpr Field<CoordinateMessage> kCoordinateFields[] = {
    F<CoordinateMessage, &CoordinateMessage::timestamp>("timestamp", "TimeStamp"),
    F<CoordinateMessage, &CoordinateMessage::enable, kind::Int01, kind::Bool>("enable", "Enable"),
    F<CoordinateMessage, &CoordinateMessage::x>("x", "X"),
    F<CoordinateMessage, &CoordinateMessage::y>("y", "Y"),
};
// Key presses are only ever received, and only in envelopes.
constexpr Field<KeyBoardPressMessage> kKeyBoardPressFields[] = {
    F<KeyBoardPressMessage, &KeyBoardPressMessage::timestamp>("timestamp"),
    F<KeyBoardPressMessage, &KeyBoardPressMessage::action>("action"),
    F<KeyBoardPressMessage, &KeyBoardPressMessage::keyCode>("keyCode"),
    F<KeyBoardPressMessage, &KeyBoardPressMessage::metaState>("metaState"),
    F<KeyBoardPressMessage, &KeyBoardPressMessage::mPort, kind::IfPresent<kind::Int>>("mPort"),
};
// The envelope keys start with a capital too, unlike those of the other tables here, so they must
// not be changed to match them.
constexpr Field<TouchMessage> kTouchFields[] = {
    F<TouchMessage, &TouchMessage::Action>("Action", "Action"),
    F<TouchMessage, &TouchMessage::TouchX>("TouchX", "TouchX"),
    F<TouchMessage, &TouchMessage::TouchY>("TouchY", "TouchY"),
};
constexpr Field<CursorMoveMessage> kCursorMoveFields[] = {
    F<CursorMoveMessage, &CursorMoveMessage::timestamp>("timestamp", "TimeStamp"),
    F<CursorMoveMessage, &CursorMoveMessage::direction>("direction", "Direction"),
};
constexpr Field<VolumeControlMessage> kVolumeControlFields[] = {
    F<VolumeControlMessage, &VolumeControlMessage::timestamp>("timestamp", "TimeStamp"),
    F<VolumeControlMessage, &VolumeControlMessage::increment>("increment", "Increment"),
};
constexpr Field<FunctionKeyMessage> kFunctionKeyFields[] = {
    F<FunctionKeyMessage, &FunctionKeyMessage::timestamp>("timestamp", "TimeStamp"),
    F<FunctionKeyMessage, &FunctionKeyMessage::function>("function", "Function"),
};

// Numbers 21 to 29 share the coordinate layout, so only the number tells those nine apart. Ways
// gives the envelope direction first and the legacy one second: 30 can be read from envelopes and
// has no legacy form. No number is listed twice, which keeps the choice of codec unambiguous.
constexpr MessageEntry kRemoteControlEntries[] = {
    Nums({21, 22, 23, 24, 25, 26, 27, 28, 29}, kMessageCodec<CoordinateMessage, kCoordinateFields>),
    Nums({1}, kMessageCodec<ControlRequestMessage, kControlRequestFields>),
    Nums({101}, kMessageCodec<SocketPortMessage, kSocketPortFields>),
    Nums({2, 4, 81}, kHeaderOnly),
    Nums({102}, kCloseResponse),
    Nums({3}, kMessageCodec<KeyBoardTextMessage, kKeyBoardTextFields>),
    Nums({30}, kMessageCodec<KeyBoardPressMessage, kKeyBoardPressFields>).Ways(kRead, kNone),
    Nums({31}, kMessageCodec<TouchMessage, kTouchFields>),
    Nums({61}, kMessageCodec<CursorMoveMessage, kCursorMoveFields>),
    Nums({62}, kMessageCodec<VolumeControlMessage, kVolumeControlFields>),
    Nums({63}, kMessageCodec<FunctionKeyMessage, kFunctionKeyFields>),
};

}  // namespace

constexpr Family kRemoteControlFamily = MakeFamily({3}, kRemoteControlEntries);

}  // namespace cmdcodec

// Key presses, number 30, have no write direction in the table, so they are not among the messages
// this can encode.
std::shared_ptr<DataBuffer> RemoteControlMsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                       bool delimited)
{
    return cmdcodec::WriteEnvelopeFamily(cmdcodec::kRemoteControlFamily, message, delimited);
}

// A decoded 24, for example, is a CoordinateMessage behind the header pointer.
std::shared_ptr<SDK_Message::MessageHeader> RemoteControlEnvelopeToMsg(const KavroMessage& envelope)
{
    return cmdcodec::ReadEnvelopeFamily(cmdcodec::kRemoteControlFamily, envelope);
}
