// The root of every command message and the three response bases.
//
// Messages are plain public data: Corelet, Viewdeck and Groupcast use them by
// value and through std::shared_ptr. A message is filled once (by a builder or
// the decoder) and then only read; it carries no lock, and the concrete class
// is found with a dynamic cast.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cmdhub_export.h"

// The five operations every message class declares: default constructor,
// constructor from a legacy frame, copy constructor, copy assignment and the
// virtual destructor (defined out of line by SDK_MESSAGE_DEFINE so that the
// class's vtable and type info live in Cmdhub and dynamic casts work from
// every library).
#define SDK_MESSAGE_OPERATIONS(Class)                                      \
    Class();                                                               \
    explicit Class(const std::shared_ptr<SDK_Message::MessageFrame>& frame); \
    Class(const Class&);                                                   \
    Class& operator=(const Class&);                                        \
    ~Class() override;

// Out-of-line definitions for a class whose own members keep the defaults of
// their initialisers in both constructors.
#define SDK_MESSAGE_DEFINE(Class, Base)                                                 \
    Class::Class() = default;                                                           \
    Class::Class(const std::shared_ptr<SDK_Message::MessageFrame>& frame) : Base(frame) {} \
    Class::Class(const Class&) = default;                                               \
    Class& Class::operator=(const Class&) = default;                                    \
    Class::~Class() = default;

namespace SDK_Message {

// One decoded frame of the legacy frame codec (11-byte big-endian header and a
// JSON payload). Message classes only read it, in their constructor from a frame.
class CMDHUB_EXPORT MessageFrame {
public:
    MessageFrame() = default;
    MessageFrame(const MessageFrame&) = delete;
    MessageFrame& operator=(const MessageFrame&) = delete;

    int32_t length = 0;       // number of payload bytes
    char version = 0;
    uint32_t sequence = 0;
    char cmdType = 0;
    char cmdNum = 0;
    std::unique_ptr<char[]> payload;  // `length` bytes of JSON, or null
};

class CMDHUB_EXPORT MessageHeader {
public:
    MessageHeader() = default;
    // Header from the frame (timestamp 0); text is "(cmdType, cmdNum)" directly
    // followed by the payload bytes. An empty pointer gives an all-zero header.
    explicit MessageHeader(const std::shared_ptr<MessageFrame>& frame);
    MessageHeader(const MessageHeader&) = default;
    MessageHeader& operator=(const MessageHeader&) = default;
    virtual ~MessageHeader();

    char version = 0;        // builders set 69
    char cmdType = 0;        // command family (CmdType)
    char cmdNum = 0;         // message within the family
    uint32_t sequence = 0;   // a reply carries its request's sequence
    int64_t timestamp = 0;   // milliseconds since 1970-01-01 UTC
    std::string text;        // log text: the styled JSON payload once serialised
};

class CMDHUB_EXPORT ResponseMessage : public MessageHeader {
public:
    ResponseMessage() = default;
    explicit ResponseMessage(const std::shared_ptr<MessageFrame>& frame);
    ResponseMessage(const ResponseMessage&) = default;
    ResponseMessage& operator=(const ResponseMessage&) = default;
    ~ResponseMessage() override;

    int32_t resultType = 0;
    std::string failReason;
};

// The reply to a family's quit request.
class CMDHUB_EXPORT CloseResponseMessage : public MessageHeader {
public:
    CloseResponseMessage() = default;
    explicit CloseResponseMessage(const std::shared_ptr<MessageFrame>& frame);
    CloseResponseMessage(const CloseResponseMessage&) = default;
    CloseResponseMessage& operator=(const CloseResponseMessage&) = default;
    ~CloseResponseMessage() override;

    int32_t type = 0;
};

// A relay server's port and address.
class CMDHUB_EXPORT LcxServerResponseMessage : public MessageHeader {
public:
    LcxServerResponseMessage() = default;
    explicit LcxServerResponseMessage(const std::shared_ptr<MessageFrame>& frame);
    LcxServerResponseMessage(const LcxServerResponseMessage&) = default;
    LcxServerResponseMessage& operator=(const LcxServerResponseMessage&) = default;
    ~LcxServerResponseMessage() override;

    int32_t lcxServerPort = 0;
    std::string lcxServerIp;
};

}  // namespace SDK_Message
