// The station in simulated time: in-memory ports, each with a simulated sensor that the DTR pulse
// resets, taken away once served and another put back once the station has pulsed into the empty
// line; the loop's clock and the ports' clock are one, so minutes of serving pass at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "cli/Station.h"
#include "harness/TempDir.h"
#include "platform/winapi/Clock.h"
#include "platform/winapi/CommDevice.h"
#include "platform/winapi/WinComm.h"
#include "sim/Device.h"
#include "tests/support/FileText.h"
#include "tests/support/IsolatedPorts.h"
#include "tests/support/LineClock.h"
#include "tests/support/MemoryCommDevice.h"

using namespace nivex;
using namespace std::chrono_literals;

namespace {


// A sensor on a port of its own, at the line's pace. The operator takes it away a while after its
// image is in, and puts the next one on once the station has pulsed into the empty line.
struct Sensor {
    Sensor(int com, LineClock& clock) : Com(com), clock_(clock)
    {
        Port->LineNow = [this] { return clock_.At; };
        Port->Block = [this](Micros time) { clock_.At += time; };
        Port->OnWrite = [this](const std::vector<std::uint8_t>& bytes) { Device.Receive(bytes, clock_.At); };
        Port->OnStatus = [this] {
            Device.Advance(clock_.At);
            Port->Feed(Device.TakeOutput(clock_.At));
        };
        // The DTR pulse resets the sensor; the closing leaves it detached.
        Port->OnEscape = [this](DWORD function) {
            if (function == CLRDTR) {
                open_ = true;
                Device.PortOpened(clock_.At);
            }
        };
        Port->OnClose = [this] {
            open_ = false;
            Device.PortClosed(clock_.At);
        };
        RegisterTestDevice(com, Port);
    }

    // The operator's hands, looked at whenever the station sleeps.
    void Tend()
    {
        for (const auto& entry : Device.TakeLog())
            if (entry.Note == "port opened: no sensor on the line" && !Device.Present() && Sensors < Limit) {
                Device.PutBack(clock_.At, open_);
                ++Sensors;
            }
        if (auto image = Device.TakeFinishedImage()) {
            Images.push_back(std::move(*image));
            takeAwayAt_ = clock_.At + 4s;  // once the board says so
        }
        if (takeAwayAt_ && clock_.At >= *takeAwayAt_ && !Stays) {
            takeAwayAt_.reset();
            Device.TakeAway(clock_.At);
        }
    }
    int Served() const { return static_cast<int>(Images.size()); }

    int Com;
    sim::Device Device{sim::DeviceConfig{}};
    std::shared_ptr<MemoryCommDevice> Port = std::make_shared<MemoryCommDevice>();
    std::vector<std::vector<std::uint8_t>> Images;  // as the sensors saved them, in order
    int Sensors = 1;  // put on the line so far
    int Limit = 1;    // to put on in all
    bool Stays = false;  // never taken away

private:
    LineClock& clock_;
    bool open_ = false;
    std::optional<Micros> takeAwayAt_;
};

struct Station {
    explicit Station(const std::vector<int>& coms)
    {
        for (int com : coms)
            sensors.push_back(std::make_unique<Sensor>(com, clock));
        plan.Station = true;
        plan.Job.What = Operation::Upload;
        // Whole blocks: the device keeps the last block's fill.
        for (int i = 0; i < 6 * 128; ++i)
            plan.Job.Image.push_back(static_cast<std::uint8_t>(i * 7));
        plan.ImagePath = "image.bin";
    }
    ~Station() { UnregisterTestDevices(); }

    // Runs the station until `done` holds at one of its sleeps; then `signal` stops it.
    int Run(const std::function<bool()>& done, int signal, Micros bound = 30min)
    {
        const LoopClock loop{[this] { return clock.At; },
                             [&, this](Micros until) {
                                 clock.At = std::max(clock.At, until);
                                 for (auto& sensor : sensors)
                                     sensor->Tend();
                                 if (whileAsleep)
                                     whileAsleep();
                                 if (!stop && (done() || clock.At > bound))
                                     stop = signal;
                             }};
        std::string problem;
        auto record = RecordFile::Open(recordPath, problem);
        EXPECT_TRUE(record) << problem;
        openRecord = record.get();
        const int exit = RunStation(plan, StreamsOf(out, err), {}, stop, record.get(), loop);
        EXPECT_LE(clock.At, bound) << out.str();
        return exit;
    }

    // The record's lines; without `started`, the lines of the ends alone.
    std::vector<std::string> RecordLines(bool started = false) const
    {
        std::ifstream file(recordPath);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);)
            if (started || line.find("\"result\":\"started\"") == std::string::npos)
                lines.push_back(line);
        return lines;
    }

    IsolatedPorts isolated;
    LineClock clock;
    TempDir work;
    std::string recordPath = (work.Path / "station.jsonl").string();
    std::vector<std::unique_ptr<Sensor>> sensors;
    Plan plan;
    volatile std::sig_atomic_t stop = 0;
    std::ostringstream out, err;
    std::function<void()> whileAsleep;  // at each sleep of the station, after the sensors' hands
    RecordFile* openRecord = nullptr;   // while Run runs
};


}  // namespace

// Three sensors each on two ports, a port that isn't there beside them: a record line per device
// with its own ID, each image saved whole, the counts on the board; Ctrl-C while a fourth sensor
// uploads leaves that device's line, told as interrupted.
TEST(CliStation, ServesSensorAfterSensorAndCtrlCLeavesTheDeviceUnderWayInTheRecord)
{
    Station station({11, 12});
    station.plan.Ports = {{"COM11", "\\\\.\\COM11", ""}, {"COM12", "\\\\.\\COM12", ""}, {"COM13", "\\\\.\\COM13", ""}};
    Sensor& first = *station.sensors[0];
    first.Limit = 4;
    station.sensors[1]->Limit = 3;
    // The fourth sensor on COM11 is stopped once its upload is under way.
    const auto fourthUploading = [&] {
        const auto& writes = first.Port->Writes;
        return first.Sensors == 4 && !writes.empty() && writes.back().size() > 1 && writes.back()[1] == 'n';
    };
    const auto allServed = [&] {
        return std::all_of(station.sensors.begin(), station.sensors.end(),
                           [](const auto& s) { return s->Served() >= 3; });
    };
    EXPECT_EQ(station.Run([&] { return allServed() && fourthUploading(); }, SIGINT), 130) << station.err.str();

    const std::vector<std::string> lines = station.RecordLines();
    ASSERT_EQ(lines.size(), 7u) << station.out.str();
    std::map<std::string, std::vector<std::string>> ids;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const auto port = line.find("\"port\":\"") + 8;
        const auto id = line.find(", ID ");
        ASSERT_NE(id, std::string::npos) << line;
        ids[line.substr(port, line.find('"', port) - port)].push_back(line.substr(id + 5, 4));
        EXPECT_TRUE(Has(line, i + 1 == lines.size() ? "\"result\":\"interrupted\",\"exit\":130,"
                                                    : "\"result\":\"done\",\"exit\":0,"))
            << line;
    }
    EXPECT_EQ(ids["COM11"], (std::vector<std::string>{"0042", "0043", "0044", "0045"}));
    EXPECT_EQ(ids["COM12"], (std::vector<std::string>{"0042", "0043", "0044"}));
    EXPECT_TRUE(Has(lines.back(), "\"port\":\"COM11\"")) << lines.back();
    for (const auto& sensor : station.sensors) {
        EXPECT_EQ(sensor->Served(), 3) << sensor->Com;
        for (const auto& image : sensor->Images)
            EXPECT_EQ(image, station.plan.Job.Image) << sensor->Com;
    }
    const std::string out = station.out.str();
    // The missing port told once, though tried at every pulse.
    std::size_t noPort = 0;
    for (std::size_t at = out.find("COM13: no port: no such port"); at != std::string::npos;
         at = out.find("COM13: no port: no such port", at + 1))
        ++noPort;
    EXPECT_EQ(noPort, 1u) << out;
    EXPECT_TRUE(Has(out, "COM11: 3 good, 1 failed\nCOM12: 3 good, 0 failed\nCOM13: 0 good, 0 failed\n6 good, 1 failed\n"))
        << out;
}

// With --json each change is an event line, the device's record in the line of its end. A sensor
// that stays on is probed at every pulse and told no more; SIGTERM ends the station with 143.
TEST(CliStation, WithJsonTellsEachChangeOnceAndASensorThatStaysIsNotServedAgain)
{
    Station station({11});
    station.plan.Ports = {{"COM11", "\\\\.\\COM11", ""}};
    station.plan.Json = true;
    Sensor& sensor = *station.sensors[0];
    const auto openings = [&] {
        return std::count_if(sensor.Port->Lines.begin(), sensor.Port->Lines.end(),
                             [](const auto& line) { return line.Function == CLRDTR; });
    };
    // Served, then left on the line for five more pulses.
    std::optional<long> servedAt;
    const auto probedLong = [&] {
        if (!servedAt && sensor.Served() == 1)
            servedAt = openings();
        return servedAt && openings() >= *servedAt + 5;
    };
    sensor.Stays = true;
    EXPECT_EQ(station.Run(probedLong, SIGTERM), 143) << station.err.str();
    std::vector<std::string> events;
    std::istringstream lines(station.out.str());
    for (std::string line; std::getline(lines, line);) {
        const auto state = line.find("\"state\":\"") + 9;
        events.push_back(line.substr(state, line.find('"', state) - state));
    }
    ASSERT_GE(events.size(), 3u) << station.out.str();
    EXPECT_EQ(events.front(), "testing") << station.out.str();
    EXPECT_EQ(std::count(events.begin(), events.end(), "testing"), 1) << station.out.str();
    EXPECT_EQ(std::count(events.begin(), events.end(), "done"), 1) << station.out.str();
    // Nothing between its end and the station's.
    EXPECT_EQ(events[events.size() - 2], "done") << station.out.str();
    EXPECT_EQ(events.back(), "stopped") << station.out.str();
    // Each event has every port's state and counts; so has the end line.
    EXPECT_TRUE(Has(station.out.str(), "\"good\":1,\"failed\":0,\"ports\":[{\"port\":\"COM11\",\"state\":\"done\","
                                       "\"percent\":0,\"reason\":\"\",\"good\":1,\"failed\":0}],\"record\":{\"time\":"))
        << station.out.str();
    EXPECT_TRUE(Has(station.out.str(), "\"state\":\"stopped\",\"good\":1,\"failed\":0,\"ports\":[{\"port\":\"COM11\","))
        << station.out.str();
    // The attempt is in the record before its end.
    const std::vector<std::string> record = station.RecordLines(true);
    ASSERT_EQ(record.size(), 2u);
    EXPECT_TRUE(Has(record[0], "\"result\":\"started\",\"exit\":null,")) << record[0];
    EXPECT_TRUE(Has(record[1], "\"result\":\"done\",\"exit\":0,")) << record[1];
    EXPECT_EQ(sensor.Served(), 1);
}

// A sensor that stays on and restarts now and then (a loose clip, a brown-out) while the station
// asks after it is the same sensor: it is served once, its one record line done.
TEST(CliStation, ASensorThatRestartsWhileItStaysOnIsServedOnce)
{
    Station station({11});
    station.plan.Ports = {{"COM11", "\\\\.\\COM11", ""}};
    Sensor& sensor = *station.sensors[0];
    sensor.Stays = true;
    std::optional<Micros> servedAt;
    Micros nextRestart{};
    station.whileAsleep = [&] {
        if (!servedAt && sensor.Served() == 1)
            nextRestart = *(servedAt = station.clock.At) + 700ms;
        if (servedAt && station.clock.At >= nextRestart) {
            sensor.Device.Restart(station.clock.At);
            nextRestart = station.clock.At + 1300ms;  // never in step with the station's pulse
        }
    };
    const auto restartedLong = [&] { return servedAt && station.clock.At > *servedAt + 60s; };
    EXPECT_EQ(station.Run(restartedLong, SIGINT), 130) << station.err.str();
    EXPECT_EQ(sensor.Served(), 1);
    const std::vector<std::string> record = station.RecordLines();
    ASSERT_EQ(record.size(), 1u) << station.out.str() << station.err.str();
    EXPECT_TRUE(Has(record[0], "\"result\":\"done\"")) << record[0];
}

// --id-from: each sensor served gets the next ID, written before its upload and kept in its record
// line; a station started again on the same record goes on past the highest ID the record holds;
// one that has given every ID says so and serves no more sensors.
TEST(CliStation, GivesEachSensorTheNextIdAndGoesOnFromTheRecordAfterARestart)
{
    std::string record;
    const auto idsOf = [](const std::vector<std::string>& lines) {
        std::vector<std::string> ids;
        for (const auto& line : lines) {
            EXPECT_TRUE(Has(line, "\"operation\":\"upload\"") && Has(line, "\"result\":\"done\"")) << line;
            const auto id = line.find("\"id\":\"");
            const auto announced = line.find(", ID ");
            if (id == std::string::npos || announced == std::string::npos) {
                ADD_FAILURE() << line;
                continue;
            }
            ids.push_back(line.substr(id + 6, 4));
            // The upload's session found the sensor with its new ID.
            EXPECT_EQ(line.substr(announced + 5, 4), ids.back()) << line;
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    {
        Station station({11, 12});
        station.plan.Ports = {{"COM11", "\\\\.\\COM11", ""}, {"COM12", "\\\\.\\COM12", ""}};
        station.plan.RecordPath = station.recordPath;
        station.plan.IdFrom = 100;
        for (auto& sensor : station.sensors)
            sensor->Limit = 3;
        EXPECT_EQ(station.Run([&] { return station.RecordLines().size() == 6; }, SIGINT), 130) << station.err.str();
        EXPECT_EQ(idsOf(station.RecordLines()),
                  (std::vector<std::string>{"0100", "0101", "0102", "0103", "0104", "0105"}));
        std::ifstream file(station.recordPath);
        record.assign(std::istreambuf_iterator<char>(file), {});
    }
    // Started again on the same record with two IDs left: two sensors served, the third told, and
    // the station ends by itself once no sensor is left in service.
    Station station({11});
    station.plan.Ports = {{"COM11", "\\\\.\\COM11", ""}};
    std::ofstream(station.recordPath) << record;
    station.plan.RecordPath = station.recordPath;
    station.plan.IdFrom = 100;
    station.plan.IdTo = 107;
    station.sensors[0]->Limit = 3;
    EXPECT_EQ(station.Run([] { return false; }, SIGINT), 0) << station.err.str();
    EXPECT_EQ(station.err.str(), "nivex-cli: every ID from 0100 to 0107 is given: no new sensor is served\n");
    EXPECT_EQ(station.sensors[0]->Sensors, 3);
    const std::vector<std::string> lines = station.RecordLines();
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(idsOf({lines.begin() + 6, lines.end()}), (std::vector<std::string>{"0106", "0107"}));
    EXPECT_EQ(station.sensors[0]->Served(), 2);
    EXPECT_TRUE(Has(station.out.str(), "COM11: stopped: every ID from 0100 to 0107 is given")) << station.out.str();
}

#ifndef _WIN32
// A record line the disk doesn't take (here past the largest file this process may write) is told
// at once; the sensor under way is finished, no new one is served, each port says why, and the
// station ends with the code that says so once its last sensor has gone.
TEST(CliStation, ARecordThatCantTakeALineStopsNewSensorsAndSaysSo)
{
    Station station({11});
    station.plan.Ports = {{"COM11", "\\\\.\\COM11", ""}};
    station.sensors[0]->Limit = 2;
    const std::string earlier(100, 'x');
    std::ofstream(station.recordPath) << earlier << "\n";
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto ignored = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = earlier.size() + 1 + 10;  // room for no line
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The record's writer runs in real time, the station in simulated time: the station's minutes
    // wait for the writer's milliseconds once the first sensor is served.
    station.whileAsleep = [&] {
        for (int i = 0; i < 5000 && station.sensors[0]->Served() == 1 && !station.openRecord->Failed(); ++i)
            std::this_thread::sleep_for(1ms);
    };
    const int exit = station.Run([] { return false; }, SIGINT);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, ignored);
    EXPECT_EQ(exit, RecordFailedExit);
    EXPECT_EQ(station.sensors[0]->Served(), 1);
    EXPECT_EQ(station.sensors[0]->Sensors, 2);  // put on, never served
    const std::string reason = "the record file can't take a line (is its disk full?): no new sensor is served";
    EXPECT_TRUE(Has(station.err.str(), "nivex-cli: " + reason + "\n")) << station.err.str();
    EXPECT_TRUE(Has(station.out.str(), "COM11: stopped: " + reason + "\n")) << station.out.str();
    // Nothing of a line is left in the file.
    std::ifstream file(station.recordPath);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), earlier + "\n");
}
#endif

// A sensor swapped in while the one served is asked after, and taken away before its turn: a
// visit too short for a whole cycle still has its record line, and counts as failed.
TEST(CliStation, ASensorThatComesAndGoesUnservedHasItsRecordLine)
{
    Station station({11});
    station.plan.Ports = {{"COM11", "\\\\.\\COM11", ""}};
    Sensor& sensor = *station.sensors[0];
    sensor.Stays = true;
    int phase = 0;
    station.whileAsleep = [&] {
        if (phase == 0 && station.RecordLines().size() == 1) {
            sensor.Device.TakeAway(station.clock.At);
            sensor.Device.PutBack(station.clock.At, false);
            phase = 1;
        } else if (phase == 1 && Has(station.out.str(), "COM11: waiting for a sensor\n")) {
            sensor.Device.TakeAway(station.clock.At);
            phase = 2;
        }
    };
    EXPECT_EQ(station.Run([&] { return station.RecordLines().size() == 2; }, SIGINT), 130) << station.err.str();
    const std::vector<std::string> lines = station.RecordLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(Has(lines[0], "ID 0042") && Has(lines[0], "\"result\":\"done\"")) << lines[0];
    EXPECT_TRUE(Has(lines[1], "\"announcement\":\"TORVEL bootloader 1.3, ID 0043, simulated\"")) << lines[1];
    EXPECT_TRUE(Has(lines[1], "\"result\":\"no bootloader\",\"exit\":3,\"message\":\"a sensor announced itself and went "
                              "before it could be served: put it back to flash it\""))
        << lines[1];
    EXPECT_EQ(sensor.Served(), 1);
    EXPECT_TRUE(Has(station.out.str(), "COM11: 1 good, 1 failed\n")) << station.out.str();
}
