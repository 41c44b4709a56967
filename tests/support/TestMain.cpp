// Window tests run on Qt's offscreen platform with the toolkit's application object.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/vcl/Forms.h"

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return VclMain(argc, argv, [] { return RUN_ALL_TESTS(); });
}
