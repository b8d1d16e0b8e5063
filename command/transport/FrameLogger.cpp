#include "command/transport/FrameLogger.h"

#include <cctype>

#include "command/messages/CmdType.h"
#include "platform/log/Logger.h"

std::string GetCmdTypeName(int cmdType)
{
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
            while (end < s.size() && s[end] != '"')
                end += (s[end] == '\\' && end + 1 < s.size()) ? 2 : 1;
            if (end > s.size())
                end = s.size();
        } else {
            while (end < s.size() && s[end] != ',' && s[end] != '}' && s[end] != ']' &&
                   !std::isspace(static_cast<unsigned char>(s[end])))
                ++end;
        }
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
    return std::string(prefix) + std::to_string(type) + "(" + GetCmdTypeName(type) +
           ") cmd. Cmd num: " + std::to_string(static_cast<int>(message.cmdNum)) + " " + MaskFrameSecrets(message.text);
}

void FrameLogger::LogReceivedFrame(std::shared_ptr<SDK_Message::MessageHeader> message)
{
    if (!message || message->cmdType == static_cast<char>(CmdType::Ping))
        return;
    kslog::LogMessage("TQFrameLogger", __LINE__, "FrameLogger::LogReceivedFrame", kslog::kEvent).stream()
        << FormatFrameLine("Recv ", *message);
}
