// What the simulator's end of the pseudo-terminal can see of the port's DTR.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "sim/PtyLine.h"

using sim::PtyLine;

TEST(SimPtyLine, DtrShowsOnlyAsTheOutputSpeedZero)
{
    std::string error;
    auto line = PtyLine::Create(error);
    ASSERT_TRUE(line) << error;
    const int port = ::open(line->PortPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(port, 0);
    EXPECT_TRUE(line->DtrAsserted());

    // The modem-line request that a serial port takes is refused here, and leaves nothing to see.
    int dtr = TIOCM_DTR;
    EXPECT_NE(::ioctl(port, TIOCMBIC, &dtr), 0);
    EXPECT_TRUE(line->DtrAsserted());

    const auto setSpeed = [port](speed_t speed) {
        termios tio{};
        ASSERT_EQ(::tcgetattr(port, &tio), 0);
        ::cfsetospeed(&tio, speed);
        ASSERT_EQ(::tcsetattr(port, TCSANOW, &tio), 0);
    };
    setSpeed(B0);
    EXPECT_FALSE(line->DtrAsserted());
    setSpeed(B4800);
    EXPECT_TRUE(line->DtrAsserted());
    ::close(port);
}
