// Window tests run with the toolkit's application object: on Qt's offscreen platform, or on
// Windows with plain Win32 windows.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/vcl/Forms.h"
#include "platform/winapi/WinTypes.h"

int main(int argc, char** argv)
{
#ifdef _WIN32
    SetProcessDPIAware();  // as the program's manifest declares it
#else
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return VclMain(argc, argv, [] { return RUN_ALL_TESTS(); });
}
