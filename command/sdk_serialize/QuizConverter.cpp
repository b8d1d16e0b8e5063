// Family 13 converters. Known numbers: 5, 101 to 104, 106 and 107.
#include "command/sdk_serialize/QuizConverter.h"

#include "command/messages/QuizMessages.h"
#include "command/sdk_serialize/ConverterSupport.h"

using namespace SDK_Quiz;

namespace cmdcodec {
namespace {

// The first key is for envelopes and the second for legacy frames; in this family the two are
// spelled alike.
constexpr Field<ResultSubmitMessage> kResultSubmitFields[] = {
    F<ResultSubmitMessage, &ResultSubmitMessage::id>("id", "id"),
    F<ResultSubmitMessage, &ResultSubmitMessage::mode>("mode", "mode"),
    F<ResultSubmitMessage, &ResultSubmitMessage::index>("index", "index"),
    F<ResultSubmitMessage, &ResultSubmitMessage::answer>("answer", "answer"),
};
// One layout serves 101 to 104, so the command number alone says which of the four was sent.
constexpr Field<ModeStateChangeMessage> kModeStateFields[] = {
    F<ModeStateChangeMessage, &ModeStateChangeMessage::mode>("mode", "mode"),
    F<ModeStateChangeMessage, &ModeStateChangeMessage::count>("count", "count"),
};
constexpr Field<ResultAnnounceMessage> kResultAnnounceFields[] = {
    F<ResultAnnounceMessage, &ResultAnnounceMessage::mode>("mode", "mode"),
    F<ResultAnnounceMessage, &ResultAnnounceMessage::index>("index", "index"),
    F<ResultAnnounceMessage, &ResultAnnounceMessage::answer>("answer", "answer"),
};
// Describes one element of "students", not a message, so it has no line in kQuizEntries. It must
// stay above kStuSelectFields, which takes it as a template argument.
constexpr Field<StudentInfo> kStudentFields[] = {
    F<StudentInfo, &StudentInfo::id>("id", "id"),
    F<StudentInfo, &StudentInfo::name>("name", "name"),
};
// An empty list leaves "students" out of the object.
constexpr Field<StuSelectResultMessage> kStuSelectFields[] = {
    F<StuSelectResultMessage, &StuSelectResultMessage::mode>("mode", "mode"),
    F<StuSelectResultMessage, &StuSelectResultMessage::students, kind::Records<kStudentFields, true>>("students",
                                                                                                     "students"),
};

// Picks the codec by command number. Messages arrive as MessageHeader pointers, so the class on a
// line must be the one its numbers are really built with.
constexpr MessageEntry kQuizEntries[] = {
    Nums({5}, kMessageCodec<ResultSubmitMessage, kResultSubmitFields>),
    Nums({101, 102, 103, 104}, kMessageCodec<ModeStateChangeMessage, kModeStateFields>),
    Nums({106}, kMessageCodec<ResultAnnounceMessage, kResultAnnounceFields>),
    Nums({107}, kMessageCodec<StuSelectResultMessage, kStuSelectFields>),
};

}  // namespace

// Ties the entries to command type 13. Being constexpr, it has internal linkage even outside the
// unnamed namespace.
constexpr Family kQuizFamily = MakeFamily({13}, kQuizEntries);

}  // namespace cmdcodec

// Adds nothing but the family; `delimited` is handed on unchanged.
std::shared_ptr<DataBuffer> QuizMsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                              bool delimited)
{
    return cmdcodec::WriteEnvelopeFamily(cmdcodec::kQuizFamily, message, delimited);
}

// The caller gets a base pointer and finds the class from the number: 102, for instance, means a
// ModeStateChangeMessage.
std::shared_ptr<SDK_Message::MessageHeader> QuizEnvelopeToMsg(const KavroMessage& envelope)
{
    return cmdcodec::ReadEnvelopeFamily(cmdcodec::kQuizFamily, envelope);
}
