// nivex-cli's port driver on in-memory ports: why a port can't be opened, why it was lost, and
// many ports at once on drivers whose writes take their time on the line.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

#include "harness/ReportFigure.h"
#include "platform/winapi/Clock.h"
#include "platform/winapi/CommDevice.h"
#include "platform/winapi/PortOpenFailure.h"
#include "platform/winapi/WinComm.h"
#include "host/PortDriver.h"
#include "cli/Runner.h"
#include "sim/Device.h"
#include "tests/support/IsolatedPorts.h"
#include "tests/support/LineClock.h"
#include "tests/support/MemoryCommDevice.h"
#include "tests/support/Replies.h"

using namespace nivex;
using namespace std::chrono_literals;
using Call = MemoryCommDevice::Call;

namespace {

// Expected messages shared by several tests, compared whole, so any change to a wording must be
// made here too.
const std::string InUse = "the port is in use by another program: close it, then open the port again";
const std::string NoPermission = "this user may not open the port: join the group that owns the device, often "
                                 "dialout (sudo usermod -aG dialout \"$USER\"), then log in again";
const std::string NoSuchPort = "no such port: 'nivex-cli ports' lists the ports present";
const std::string Refused =
    "refused for safety: the port link directory is not used (a note above tells why), or the port's link leads "
    "to something that is not a serial line of this user's; 'nivex-cli ports' lists the ports that can be opened";

// Discards every line and progress report, since these tests check only the driver's final Report.
struct NoSink final : SessionSink {
    void Line(std::size_t, const std::string&) override {}
    void Progress(std::size_t, const std::string&, int) override {}
};

// Com(7) gives label "COM7", the escaped device path "\\\\.\\COM7" and an empty third field.
PortName Com(int number)
{
    return {"COM" + std::to_string(number), "\\\\.\\COM" + std::to_string(number), ""};
}

class CliPortDriver : public ::testing::Test {
protected:
    // Each test starts with the fixture's one in-memory device registered as COM7, and the
    // destructor unregisters it so no test sees another's ports.
    CliPortDriver() { RegisterTestDevice(7, device); }
    ~CliPortDriver() override { UnregisterTestDevices(); }

    // Runs the driver in steps of a millisecond of its own clock until it ends or the bound passes.
    const Report& Run(PortDriver& driver, Operation what, Micros bound = 10s)
    {
        Request request;
        request.What = what;
        // The driver is started and stepped with pairs whose first member is this fixture's own
        // clock, not real time, so a run takes no wall time.
        driver.Start(request, {now, 0});
        NoSink sink;
        // The bound is an absolute clock value. Callers that run the driver again in one test must
        // pass now plus a span, because now keeps its value between runs.
        for (; !driver.Finished() && now < bound; now += 1ms)
            driver.Step({now, 0}, sink);
        return driver.Result();
    }

    IsolatedPorts ports;
    std::shared_ptr<MemoryCommDevice> device = std::make_shared<MemoryCommDevice>();
    // Simulated time in microseconds, advanced only by Run. It is never reset within a test.
    Micros now{};
};

}  // namespace

TEST_F(CliPortDriver, EachFailureToOpenIsToldInItsOwnWords)
{
    struct Case {
        DWORD Error;
        std::string Message;
    };
    // Two errors map to each of NoSuchPort and InUse. ERROR_GEN_FAILURE has no message of its own
    // and falls back to the generic text carrying its number, 31.
    for (const Case& c : {Case{ERROR_FILE_NOT_FOUND, NoSuchPort}, Case{ERROR_PATH_NOT_FOUND, NoSuchPort},
                          Case{ERROR_ACCESS_DENIED, InUse}, Case{ERROR_SHARING_VIOLATION, InUse},
                          Case{ERROR_PORT_NO_PERMISSION, NoPermission}, Case{ERROR_PORT_LINK_REFUSED, Refused},
                          Case{ERROR_GEN_FAILURE, "the port can't be opened (error 31): is the adapter plugged in?"}})
        EXPECT_EQ(OpenFailure(c.Error), c.Message) << c.Error;
}

#ifndef _WIN32
// What open(2) or the port's lock said on Linux, told as it is: only the link checks' own refusal
// reads as one, a lock is "in use" only when another holds it, and an error with no reason of ours
// keeps the system's words.
TEST_F(CliPortDriver, EachErrnoOfAnOpeningKeepsItsCause)
{
    struct Case {
        int Errno;
        bool RefusedByChecks;
        std::string Message;
    };
    const std::string cant = "the port can't be opened: ";
    // EPERM appears twice: with RefusedByChecks set it becomes the safety refusal, and without it
    // the permission text. The errors with no specific wording are checked as `cant` plus the
    // system's text.
    for (const Case& c : {
             Case{EPERM, false,
                  "the system does not permit opening the device (Operation not permitted): a container without "
                  "access to the device, or a security policy, keeps it out"},
             Case{EPERM, true, Refused},
             Case{EACCES, false, NoPermission},
             Case{EBUSY, false, InUse},
             Case{EWOULDBLOCK, false, InUse},
             Case{ENOENT, false, NoSuchPort},
             Case{ENXIO, false, NoSuchPort},
             Case{ENOLCK, false, cant + "No locks available"},
             Case{EINTR, false, cant + "Interrupted system call"},
             Case{ELOOP, false, cant + "Too many levels of symbolic links"},
             Case{EMFILE, false, cant + "Too many open files"},
             Case{EROFS, false, cant + "Read-only file system"},
             Case{EIO, false, cant + "Input/output error"},
         })
        EXPECT_EQ(OpenFailure(PortOpenErrorOf(c.Errno, c.RefusedByChecks)), c.Message) << c.Errno;
}
#endif

TEST_F(CliPortDriver, TheReasonAnOpeningFailsReachesTheReport)
{
    struct Case {
        const char* What;
        int Com;
        std::function<void()> Arrange;
        std::string Message;
    };
    // Only the "another holds the port" case opens COM7, with share mode 0, so the driver's own
    // opening finds it taken. The handle stays open until every case has run.
    HANDLE held = nullptr;
    const Case cases[] = {
        {"no port has the number", 12, [] {}, NoSuchPort},
        {"another holds the port", 7, [&] { held = CreateFileA("\\\\.\\COM7", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr); },
         InUse},
#ifndef _WIN32
        {"the link directory is open to others", 12,
         [&] {
             namespace fs = std::filesystem;
             // The directory is made writable by everyone (perms::all), which the driver's link
             // checks refuse. COM12 has no registered device, so the refusal is the only thing the
             // case can report.
             fs::create_directories(ports.LinkDir());
             fs::permissions(ports.LinkDir(), fs::perms::all);
         },
         "refused for safety: the port link directory " + ports.LinkDir().string() + " is not used: others can "
         "write to " + ports.LinkDir().string() + "; 'nivex-cli ports' lists the ports that can be opened"},
#endif
    };
    for (const auto& c : cases) {
        c.Arrange();
        // A fresh driver per case, since each case needs its own Report.
        PortDriver driver(0, Com(c.Com));
        const Report& report = Run(driver, Operation::Info);
        // Every case must end before the port is open, not as a lost port.
        EXPECT_EQ(report.Result, Outcome::NotOpened) << c.What;
        EXPECT_EQ(report.Message, c.Message) << c.What;
    }
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    CloseHandle(held);
}

TEST_F(CliPortDriver, APortLostSaysWhatFailed)
{
    const std::string unplugged = ": is the adapter plugged in, and the sensor connected and powered?";
    const std::string stuck = "the port was lost: a frame did not leave it: its driver or the adapter has stopped "
                              "sending; unplug the adapter and plug it in again";
    struct Case {
        const char* What;
        Operation Op;
        std::function<void()> Arrange;
        std::string Message;
    };
    // The status and read failures are hit by Info. The three write failures use Settings. A write
    // held past WriteLimit and an output queue that stays stuck both give the same `stuck`
    // message.
    const Case cases[] = {
        {"the status query fails", Operation::Info, [&] { device->Fail(Call::Status); },
         "the port was lost: it no longer answers a status query" + unplugged},
        {"the read fails", Operation::Info, [&] { device->Fail(Call::Read); },
         "the port was lost: reading from it failed" + unplugged},
        {"the write fails", Operation::Settings, [&] { device->Fail(Call::Write); },
         "the port was lost: writing to it failed" + unplugged},
        {"the write times out", Operation::Settings, [&] { device->WriteLimit = 100; }, stuck},
        {"the output queue never empties", Operation::Settings, [&] { device->StuckOutput = 5; }, stuck},
    };
    // The device is reset by assigning through the shared pointer. The registered COM7 object
    // stays the same while its failures, hooks and recorded lines start empty.
    for (const auto& c : cases) {
        *device = MemoryCommDevice{};
        // The bootloader announces itself once the DTR pulse has let it out of reset.
        device->OnStatus = [&, announced = false]() mutable {
            // Any recorded SETDTR counts as the pulse. std::exchange flips `announced`, so the
            // bootloader's greeting is fed only once however often the status is polled.
            const bool raised = std::any_of(device->Lines.begin(), device->Lines.end(),
                                            [](const auto& change) { return change.Function == SETDTR; });
            if (raised && !std::exchange(announced, true))
                device->Feed(ReplyBytes('B', RawTextPayload("TORVEL bootloader")));
        };
        // Arranged after the hook is set, so the failure applies to the fresh device.
        c.Arrange();
        PortDriver driver(0, Com(7));
        // `now` carries over from earlier cases, so the bound is ten seconds past it rather than
        // the default.
        const Report& report = Run(driver, c.Op, now + 10s);
        EXPECT_EQ(report.Result, Outcome::PortLost) << c.What;
        EXPECT_EQ(report.Message, c.Message) << c.What;
    }
}

namespace {


}  // namespace

// Each port's write holds its caller until the frame is on the line, as the built-in UART driver
// does: a port written to without overlapping would hold up the turnaround of every other, and a
// round of four ports would take four frames' time.
TEST(CliPortDriverLine, FourPortsAtOnceKeepEachRoundWithinItsWireTime)
{
    // Four ports share one LineClock, so time spent by one port's write is time no other port can
    // use.
    IsolatedPorts ports;
    LineClock clock;
    struct Sensor {
        sim::Device Device{sim::DeviceConfig{}};
        std::shared_ptr<MemoryCommDevice> Port = std::make_shared<MemoryCommDevice>();
    };
    // Sensors are held by unique_ptr because the lambdas below capture `sensor` by reference.
    // Growing the vector moves only the pointers, never the sensors.
    std::vector<std::unique_ptr<Sensor>> sensors;
    Plan plan;
    for (int com = 11; com <= 14; ++com) {
        Sensor& sensor = *sensors.emplace_back(std::make_unique<Sensor>());
        sensor.Port->LineNow = [&] { return clock.At; };
        // A write holds the caller by advancing the shared clock by the frame's line time, the way
        // a blocking UART write would.
        sensor.Port->Block = [&](Micros time) { clock.At += time; };
        sensor.Port->OnWrite = [&](const std::vector<std::uint8_t>& bytes) { sensor.Device.Receive(bytes, clock.At); };
        sensor.Port->OnStatus = [&] {
            sensor.Device.Advance(clock.At);
            sensor.Port->Feed(sensor.Device.TakeOutput(clock.At));
        };
        sensor.Device.PortOpened(clock.At);
        RegisterTestDevice(com, sensor.Port);
        plan.Ports.push_back(Com(com));
    }
    plan.Job.What = Operation::Upload;
    // Sixteen 128-byte blocks of 0x5A, 2048 bytes in all.
    plan.Job.Image.assign(16 * 128, 0x5A);
    plan.Json = true;
    // The loop's sleep only moves the shared clock forward, to `until` or not at all, never back.
    const LoopClock loop{[&] { return clock.At; }, [&](Micros until) { clock.At = std::max(clock.At, until); }};
    // Never set, so the run ends only when every port has finished.
    const volatile std::sig_atomic_t stop = 0;
    std::ostringstream out, err;
    EXPECT_EQ(RunOnPorts(plan, StreamsOf(out, err), {}, stop, nullptr, loop), 0) << err.str();
    UnregisterTestDevices();

    std::istringstream reports(out.str());
    int uploads = 0;
    // With Json set, each output line is one port's report, and the loop counts them.
    for (std::string line; std::getline(reports, line); ++uploads) {
        const auto report = ParseReport(line);
        const double wall = ReportFigure(report, "wall_s");
        const double wire = ReportFigure(report, "wire_s");
        ASSERT_GT(wire, 0) << line;
        // With a wire time of 1.0 s, wall time may be at most 1.02 s. Writes that held each other
        // up would push the ratio towards 4.
        EXPECT_LE(wall / wire, 1.02) << line;
    }
    EXPECT_EQ(uploads, 4) << out.str();
    // Each simulated sensor must have stored exactly the planned image, so speed is not traded for
    // a bad upload.
    for (const auto& sensor : sensors)
        EXPECT_EQ(sensor->Device.Store().Image, plan.Job.Image) << "the image the simulator saved";
}
