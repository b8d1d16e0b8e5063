/*
 * Translates a HID keyboard usage number into an X11 keysym by table lookup. Stretches where both
 * numberings rise in step are held as runs, the rest as single entries, and KeysymForHidUsage
 * searches the entries first and the runs second.
 */
#include "platform/pointer/HidKeysyms.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace ks::platform {

namespace {

// A run of consecutive usages mapped onto consecutive keysyms.
struct Run {
    // Both ends of the range are inclusive.
    uint32_t firstUsage;
    uint32_t lastUsage;
    uint32_t firstKeysym;
};

struct Entry {
    // Several usages may share a keysym, as 127 and 239 both give mute, so the table cannot simply
    // be reversed.
    uint32_t usage;
    uint32_t keysym;
};

// The digit runs start at 1 because HID puts 0 after 9 while the keysyms put it before 1; 0 is
// therefore a single entry, on the keypad too.
constexpr Run kRuns[] = {
    {4, 29, XK_a},
    {30, 38, XK_1},
    {58, 69, XK_F1},
    {89, 97, XK_KP_1},
    {104, 115, XK_F13},
};

// Taken before the runs.
constexpr Entry kEntries[] = {
    {39, XK_0},
    {40, XK_Return},
    {41, XK_Escape},
    {42, XK_BackSpace},
    {43, XK_Tab},
    {44, XK_space},
    {45, XK_minus},
    {46, XK_equal},
    {47, XK_bracketleft},
    {48, XK_bracketright},
    {49, XK_backslash},
    {51, XK_semicolon},
    {52, XK_apostrophe},
    {53, XK_grave},
    {54, XK_comma},
    {55, XK_period},
    {56, XK_slash},
    {57, XK_Caps_Lock},
    {70, XK_Print},
    {71, XK_Scroll_Lock},
    {72, XK_Pause},
    {73, XK_Insert},
    {74, XK_Home},
    {75, XK_Prior},
    {76, XK_Delete},
    {77, XK_End},
    {78, XK_Next},
    {79, XK_Right},
    {80, XK_Left},
    {81, XK_Down},
    {82, XK_Up},
    {83, XK_Num_Lock},
    {84, XK_KP_Divide},
    {85, XK_KP_Multiply},
    {86, XK_KP_Subtract},
    {87, XK_KP_Add},
    {88, XK_KP_Enter},
    {98, XK_KP_0},
    {99, XK_KP_Decimal},
    {100, XK_less},
    {101, XK_Menu},
    {103, XK_KP_Equal},
    {116, XK_Execute},
    {117, XK_Help},
    {118, XK_Menu},
    {119, XK_Select},
    {124, XF86XK_Copy},
    {126, XK_Find},
    {127, XF86XK_AudioMute},
    {128, XF86XK_AudioRaiseVolume},
    {129, XF86XK_AudioLowerVolume},
    {133, XK_KP_Separator},
    {224, XK_Control_L},
    {225, XK_Shift_L},
    {226, XK_Alt_L},
    {227, XK_Super_L},
    {228, XK_Control_R},
    {229, XK_Shift_R},
    {230, XK_Alt_R},
    {231, XK_Super_R},
    {232, XF86XK_AudioPlay},
    {233, XF86XK_AudioStop},
    {234, XF86XK_AudioPrev},
    {235, XF86XK_AudioNext},
    {237, XF86XK_AudioRaiseVolume},
    {238, XF86XK_AudioLowerVolume},
    {239, XF86XK_AudioMute},
    {240, XF86XK_HomePage},
    {241, XF86XK_Back},
    {242, XF86XK_Forward},
    {243, XF86XK_Stop},
    {244, XF86XK_Search},
    {250, XF86XK_Refresh},
    {251, XF86XK_Calculator},
};

}  // namespace

uint32_t KeysymForHidUsage(uint32_t usage)
{
    for (const Entry& e : kEntries) {
        if (e.usage == usage)
            return e.keysym;
    }
    for (const Run& r : kRuns) {
        // Usage 6 lies in the run 4 to 29 and gives XK_a + 2, which is XK_c.
        if (usage >= r.firstUsage && usage <= r.lastUsage)
            return r.firstKeysym + (usage - r.firstUsage);
    }
    // 0 is NoSymbol in X11; usages in neither table, such as 50 or 102, end here.
    return 0;
}

}  // namespace ks::platform
