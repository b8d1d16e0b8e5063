// Each family's converter pair refuses a message or envelope of another
// family with "cmd type error: %d" (Picture and MultiPicture readers drop it
// silently), whatever the codec's dispatch would have done.
#include <gtest/gtest.h>

#include "FamilyCheck.h"
#include "command/sdk_serialize/AVFileConverter.h"
#include "command/sdk_serialize/AirPlayConverter.h"
#include "command/sdk_serialize/DesktopCastConverter.h"
#include "command/sdk_serialize/DocFileConverter.h"
#include "command/sdk_serialize/MultiPictureConverter.h"
#include "command/sdk_serialize/PictureConverter.h"
#include "command/sdk_serialize/QuizConverter.h"
#include "command/sdk_serialize/WebRTCConverter.h"

using namespace familycheck;

TEST(FamilyConverterGuard, RefusesAnotherFamily)
{
    struct Case {
        const char* family;
        MsgToEnvelopeFn write;
        EnvelopeToMsgFn read;
        bool readerPrints;
    };
    const Case cases[] = {
        {"AirPlay", AirPlayMsgToEnvelope, AirPlayEnvelopeToMsg, true},
        {"AVFile", AVFileMsgToEnvelope, AVFileEnvelopeToMsg, true},
        {"Picture", PictureMsgToEnvelope, PictureEnvelopeToMsg, false},
        {"WebRTC", WebRTCMsgToEnvelope, WebRTCEnvelopeToMsg, true},
        {"DocFile", DocFileMsgToEnvelope, DocFileEnvelopeToMsg, true},
        {"DesktopCast", DesktopCastMsgToEnvelope, DesktopCastEnvelopeToMsg, true},
        {"Quiz", QuizMsgToEnvelope, QuizEnvelopeToMsg, true},
        {"MultiPicture", MultiPictureMsgToEnvelope, MultiPictureEnvelopeToMsg, false},
    };
    // Family 19 number 2 exists there, and in no family above.
    auto foreign = Make<SDK_Message::MessageHeader>(19, 2);
    KavroMessage envelope;
    envelope.set_cmdtype(19);
    envelope.set_cmdnum(2);
    envelope.set_payload("{}");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        std::shared_ptr<DataBuffer> bytes;
        EXPECT_EQ(CaptureStdout([&] { bytes = c.write(foreign, true); }), "cmd type error: 19\n");
        EXPECT_FALSE(bytes);
        MessagePtr message;
        EXPECT_EQ(CaptureStdout([&] { message = c.read(envelope); }), c.readerPrints ? "cmd type error: 19\n" : "");
        EXPECT_FALSE(message);
        EXPECT_FALSE(c.write(nullptr, true));
    }
}
