#include "command/sdk_serialize/FamilyTable.h"


namespace cmdcodec {
namespace {

// One line per cmd type; a family's table and converter pair live in
// <Family>Converter.cpp.
const FamilyConverter kFamilies[] = {
    {0, &kSessionFamily},  // Ping: every number is header-only
    {1, &kSessionFamily},
    {3, &kRemoteControlFamily},
    {4, &kDesktopFamily},
    {5, &kAirPlayFamily},
    {6, &kAVStreamFamily},
    {7, &kAVStreamFamily},  // Camera: the AVStream classes
    {8, &kAVFileFamily},
    {9, &kPictureFamily},
    {10, &kWebRTCFamily},
    {11, &kDocFileFamily},
    {12, &kDesktopCastFamily},
    {13, &kQuizFamily},
    {14, &kMultiPictureFamily},
    {19, &kScreenGroupFamily},
    {20, &kFileShareFamily},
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
