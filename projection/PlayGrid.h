// The play window's grid: how many columns and rows the windows of that many
// projecting senders share. The play window lays its views out by it and the
// display module announces each sender's window size by it, so the two must
// never differ. Up to 9 windows fit; any other count is shown as one.
#pragma once

struct PlayGrid {
    int columns = 1;
    int rows = 1;
};

inline PlayGrid PlayGridFor(int count)
{
    switch (count) {
    case 2: return {2, 1};
    case 3: case 4: return {2, 2};
    case 5: case 6: return {3, 2};
    case 7: case 8: case 9: return {3, 3};
    default: return {1, 1};
    }
}
