#pragma once

struct WindowOrigin {
    int Left;
    int Top;
};

// Centres a window of outer size width × height: each half is truncated before the subtraction.
// A screen smaller than the window gives negative edges, kept as computed.
WindowOrigin CentredOrigin(int screenWidth, int screenHeight, int width, int height);
