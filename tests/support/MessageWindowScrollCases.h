#pragma once
// Where the operator has scrolled the message window when a new line comes, the same for the
// window on Qt and on Win32.
#include "platform/vcl/Controls.h"

struct MessageWindowScrollCase {
    const char* what;
    int lines;       // in the window before the new one
    int scrolledTo;  // the first row in view; -1: the end
};

inline constexpr MessageWindowScrollCase MessageWindowScrollCases[] = {
    {"at the end", 40, -1},
    {"scrolled back", 40, 5},
    {"scrolled to the top", 40, 0},
    {"scrolled back while the oldest line goes", static_cast<int>(TMemo::MaxLines), 500},
};
