/*
 * Turns a message into one log line and writes it if the thread's connection may still log. The
 * writer first drops null messages and Pings, then asks the pace, and only then has the line
 * formatted: text cut, secrets masked, control characters made plain. What was left out earlier is
 * added as a tail, and the finished line's cost is charged back to the same pace.
 */
#include "command/transport/FrameLogger.h"

#include <cctype>
#include <sstream>

#include "command/messages/CmdType.h"
#include "command/transport/PeerLog.h"
#include "common/PlainPeerText.h"
#include "platform/log/LogBudget.h"
#include "platform/log/LogPace.h"
#include "platform/log/Logger.h"
#include "platform/text/Utf8.h"

std::string GetCmdTypeName(int cmdType)
{
    // A value without a case here ends in the empty name, so its frame line shows "()" after the
    // number.
    switch (static_cast<CmdType>(cmdType)) {
    case CmdType::Ping: return "Ping";
    case CmdType::Session: return "Session";
    case CmdType::RemoteControl: return "Keyboard Mouse";
    case CmdType::Desktop: return "Remote Screen";
    case CmdType::AirPlay: return "Airplay";
    case CmdType::AVStream: return "Screen";
    case CmdType::Camera: return "Camera";
    case CmdType::AVFile: return "File";
    case CmdType::Picture: return "Picture";
    case CmdType::DocFile: return "File Transfer";
    default: return std::string();
    }
}

namespace {

size_t SkipSpace(const std::string& s, size_t i)
{
    // The cast matters where char is signed: bytes of non-ASCII text would be negative there, and
    // isspace is undefined for such values.
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    return i;
}

// Masks the value after every occurrence of the quoted key followed by ':'.
// Works on styled and compact JSON and on text that is not JSON at all (a
// legacy frame's "(1, 1){...}"), since log texts are whatever a peer sent.
void MaskKey(std::string& s, const std::string& quotedKey)
{
    size_t from = 0;
    while ((from = s.find(quotedKey, from)) != std::string::npos) {
        size_t i = SkipSpace(s, from + quotedKey.size());
        // The search moves past the key before the colon is looked for, so a quoted key that
        // stands as a value is passed over and the loop still advances.
        from += quotedKey.size();
        if (i >= s.size() || s[i] != ':')
            continue;
        i = SkipSpace(s, i + 1);
        if (i >= s.size())
            return;
        size_t begin = i;
        size_t end = i;
        if (s[i] == '"') {
            begin = i + 1;
            end = begin;
            // A backslash takes the next character with it, so an escaped quote inside the value
            // does not end it and leave the rest of the secret readable. A value without a closing
            // quote runs to the end of the text.
            while (end < s.size() && s[end] != '"')
                end += (s[end] == '\\' && end + 1 < s.size()) ? 2 : 1;
            if (end > s.size())
                end = s.size();
        } else {
            // An unquoted value, such as a number, ends at a comma, a closing bracket or a blank:
            // "pinCode": 1234} becomes "pinCode": ***}.
            while (end < s.size() && s[end] != ',' && s[end] != '}' && s[end] != ']' &&
                   !std::isspace(static_cast<unsigned char>(s[end])))
                ++end;
        }
        // Only the value is replaced, its quotes stay. The search then resumes behind the three
        // asterisks, wherever the shorter or longer text now continues.
        s.replace(begin, end - begin, "***");
        from = begin + 3;
    }
}

}  // namespace

std::string MaskFrameSecrets(const std::string& text)
{
    std::string masked = text;
    MaskKey(masked, "\"pinCode\"");
    MaskKey(masked, "\"token\"");
    return masked;
}

std::string FormatFrameLine(const char* prefix, const SDK_Message::MessageHeader& message)
{
    const int type = message.cmdType;
    const std::string& text = message.text;
    // Cut first, masked next (the masking reads the text's own quotes and
    // separators, and masks a value cut short to its end), made plain last.
    const std::size_t keep = ks::platform::Utf8Prefix(text, FrameLogger::kMaxLoggedTextBytes);
    std::string shown = PlainPeerText(MaskFrameSecrets(text.substr(0, keep)), std::string::npos);
    // A styled payload ends with a line break.
    while (!shown.empty() && shown.back() == ' ')
        shown.pop_back();
    std::ostringstream line;
    line << prefix << type << "(" << GetCmdTypeName(type) << ") cmd. Cmd num: " << static_cast<int>(message.cmdNum)
         << " " << shown;
    // The count is of the message's own bytes, not of the masked text: 5000 bytes cut at 2048 are
    // reported as 2952 left out.
    if (keep < text.size())
        line << "\u2026 (" << text.size() - keep << " bytes left out)";
    return line.str();
}

void WriteFrameLine(const char* file, int line, const char* function, const char* prefix,
                    const std::shared_ptr<SDK_Message::MessageHeader>& message)
{
    // Leaving before the pace is asked keeps Pings from using up lines of the connection's
    // allowance.
    if (!message || message->cmdType == static_cast<char>(CmdType::Ping))
        return;
    unsigned long long leftOut = 0;
    const char* leftOutWhat = "";
    // Asked before any formatting, so a flood of refused lines costs no copying or masking.
    if (!PeerLog::AdmitCurrent(&leftOut, &leftOutWhat))
        return;
    const std::string shown = FormatFrameLine(prefix, *message);
    std::ostringstream tail;
    tail << kslog::LeftOut(leftOut, leftOutWhat);
    kslog::LogMessage(file, line, function, kslog::kEvent).stream() << shown << tail.str();
    // Charged last, because the cost depends on the finished line, the tail included.
    PeerLog::ChargeCurrent(kslog::LogBudget::LineCost(
        file, std::char_traits<char>::length(function) + 2 + shown.size() + tail.str().size(), kslog::kEvent));
}

void FrameLogger::LogReceivedFrame(std::shared_ptr<SDK_Message::MessageHeader> message)
{
    WriteFrameLine("TQFrameLogger", __LINE__, "FrameLogger::LogReceivedFrame", "Recv ", message);
}
