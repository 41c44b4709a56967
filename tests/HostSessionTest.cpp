// The host's state machine against the simulator's device, both in simulated time: no port.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <set>

#include "protocol/ImageBlocks.h"
#include "host/HostSession.h"
#include "host/ReplyReader.h"
#include "protocol/LineControl.h"
#include "sim/Device.h"
#include "sim/UsbAdapter.h"

using namespace nivex;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t Calendar = 1'800'000'000;

sim::DeviceConfig Unpaced(sim::Faults faults = {})
{
    sim::DeviceConfig config;
    config.Pacing = false;
    config.Turnaround = 0us;
    config.Inject = std::move(faults);
    return config;
}

// The device as on a real line: bytes at 4800 baud, and the half-duplex line's collisions.
sim::DeviceConfig Paced(sim::Faults faults = {})
{
    sim::DeviceConfig config;
    config.Inject = std::move(faults);
    return config;
}

// The host and the device joined by a line. Unpaced, it passes bytes at once and a frame counts as
// gone when it is written; paced, a frame is gone when its last byte is on the wire.
struct Line {
    explicit Line(Request request, sim::DeviceConfig config = Unpaced(), bool devicePresent = true)
        : host(std::move(request), {0us, Calendar}), device(config), paced(config.Pacing)
    {
        if (devicePresent)
            device.PortOpened(0us);
    }

    // Runs in steps of a millisecond until the host ends, the bound passes or `stop` holds.
    void Run(Micros bound = 120s, std::function<bool()> stop = nullptr)
    {
        for (; !host.Finished() && now < bound && !(stop && stop()); now += 1ms) {
            const Now at{now, Calendar + static_cast<std::uint32_t>(now / 1s)};
            device.Advance(now);
            auto bytes = device.TakeOutput(now);
            if (adapter) {
                adapter->Take(bytes, now);
                bytes = adapter->Release(now);
            }
            if (relay)
                relay(bytes);
            queued.insert(queued.end(), bytes.begin(), bytes.end());
            if (!bytes.empty())
                deviceSentAt = now;
            while (!injected.empty() && injected.front().first <= now) {
                queued.insert(queued.end(), injected.front().second.begin(), injected.front().second.end());
                injected.erase(injected.begin());
            }
            if (strayEvery > 0us && now % strayEvery == 0us && now - deviceSentAt > 5ms)
                queued.push_back(0x55);  // never inside a reply: the line has one sender at a time
            if (frameGoneAt && now >= *frameGoneAt) {
                frameGoneAt.reset();
                host.FrameGone(at);
            }
            if (host.Listening())
                host.Receive(std::exchange(queued, {}), at);
            host.Advance(at);
            for (const Action& action : host.TakeActions()) {
                actions.push_back(action);
                if (action.What == Action::Kind::Dtr) {
                    if (action.Level == dtr::Cleared)
                        queued.clear();  // the purge as the reset begins
                    device.DtrChanged(action.Level == dtr::Asserted, now);
                }
                if (action.What == Action::Kind::Send) {
                    sent.push_back(action.Frame);
                    queued.clear();  // the purge before the write
                    device.Receive(action.Frame.Bytes, now);
                    if (paced)
                        frameGoneAt = now + WireTime(CommandFrameSize);
                    else
                        host.FrameGone(at);
                }
            }
            for (auto& entry : device.TakeLog())
                log.push_back(std::move(entry));
        }
    }

    // Bytes on the line at `at` besides the device's, as another reply or noise would come.
    void Inject(Micros at, const ReplyFrame& reply) { injected.emplace_back(at, std::vector(reply.begin(), reply.end())); }

    int Logged(const std::string& part) const
    {
        return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const sim::LogEntry& e) {
            return e.Note.find(part) != std::string::npos;
        }));
    }

    std::string SentCodes() const
    {
        std::string codes;
        for (const auto& frame : sent)
            codes += static_cast<char>(frame.Code());
        return codes;
    }

    double Figure(const std::string& name) const
    {
        for (const auto& [key, value] : host.Result().Figures)
            if (key == name)
                return value;
        ADD_FAILURE() << "no figure " << name;
        return -1;
    }

    Outcome Result() const { return host.Result().Result; }

    HostSession host;
    sim::Device device;
    bool paced;
    Micros now{};
    std::optional<Micros> frameGoneAt;
    std::optional<sim::UsbAdapter> adapter;  // between the device and the host, if any
    std::vector<std::pair<Micros, std::vector<std::uint8_t>>> injected;  // in the order of time
    Micros strayEvery{};  // a stray byte on the line this often
    // Between the device and the host: what the line does to the device's bytes on their way.
    std::function<void(std::vector<std::uint8_t>&)> relay;
    Micros deviceSentAt{-1s};
    std::vector<std::uint8_t> queued;  // the port's input queue
    std::vector<Action> actions;
    std::vector<CommandFrame> sent;
    std::vector<sim::LogEntry> log;
};

Request Job(Operation what)
{
    Request request;
    request.What = what;
    return request;
}

std::vector<std::uint8_t> Image(std::size_t size)
{
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = static_cast<std::uint8_t>(i * 7 + 1);
    image.back() = 0x5A;
    return image;
}

const std::string Announcement = "TORVEL bootloader 1.3, ID 0042, simulated";

}  // namespace

TEST(ReplyReader, ReadsRepliesAsTheWindowsPollDoes)
{
    const ReplyFrame good = MakeReply('b', {});
    ReplyFrame crInside = good;
    crInside[ReplyPayloadOffset + 3] = ReplyEndByte;
    ReplyFrame badHead = good;
    badHead[2] = 'X';

    struct Case {
        const char* Name;
        std::vector<std::uint8_t> Stream;
        int Replies;
    };
    const auto join = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
        std::vector<std::uint8_t> all;
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const std::vector<std::uint8_t> goodBytes(good.begin(), good.end());
    const Case cases[] = {
        {"noise before a reply is dropped", join({{0x00, 0x41, 0x0D}, goodBytes}), 1},
        {"a CR inside a reply still gives it", {crInside.begin(), crInside.end()}, 1},
        {"a wrong signature drops all 71 bytes", join({{badHead.begin(), badHead.end()}, goodBytes}), 1},
        {"two replies back to back", join({goodBytes, goodBytes}), 2},
    };
    for (const auto& c : cases) {
        ReplyReader reader;
        std::vector<ReplyReader::Event> events;
        reader.Feed(c.Stream, 0us, events);
        const auto replies = std::count_if(events.begin(), events.end(),
                                           [](const auto& e) { return e.What == ReplyReader::Event::Kind::Reply; });
        EXPECT_EQ(replies, c.Replies) << c.Name;
        EXPECT_FALSE(reader.InReply()) << c.Name;
    }
}

TEST(ReplyReader, AStartByteWhoseRestNeverComesIsDroppedAlone)
{
    ReplyReader reader;
    std::vector<ReplyReader::Event> events;
    const ReplyFrame good = MakeReply('Z', {});
    std::vector<std::uint8_t> stream{ReplyStartByte};
    stream.insert(stream.end(), good.begin(), good.begin() + 30);  // a whole reply begins, cut short
    reader.Feed(stream, 0us, events);
    EXPECT_TRUE(reader.InReply());
    reader.Advance(ReplyRestBound - 1us, events);
    EXPECT_TRUE(reader.InReply());
    reader.Advance(ReplyRestBound, events);  // the lone '~' goes; the reply's own '~' starts anew
    EXPECT_TRUE(reader.InReply());
    reader.Feed({good.begin() + 30, good.end()}, ReplyRestBound, events);
    ASSERT_EQ(events.back().What, ReplyReader::Event::Kind::Reply);
    EXPECT_EQ(events.back().Bytes, good);
}

TEST(HostSession, OpensWithTheWindowsPulseAndTurnsTheLineForEachFrame)
{
    Line line(Job(Operation::Run));
    line.Run();
    ASSERT_EQ(line.Result(), Outcome::SentUnconfirmed) << line.host.Result().Message;
    std::string sequence;
    for (const auto& a : line.actions)
        if (a.What == Action::Kind::Rts || a.What == Action::Kind::Dtr)
            sequence += a.Level;
        else if (a.What == Action::Kind::Send)
            sequence += '*';
    // RTS to receive, DTR cleared, DTR asserted after the pulse; transmit, the frame, receive.
    EXPECT_EQ(sequence, "RDET*R");
}

// Each ends as far as the device's answer tells: 'P', 'I' and 'O' tell nothing, 's' has no answer.
TEST(HostSession, EveryOperationEndsWithTheDevicesAnswer)
{
    struct Case {
        Request Job;
        std::string Codes;               // frames sent
        std::vector<std::string> Texts;  // after the announcement
        Outcome Ends = Outcome::Done;
    };
    Request settings = Job(Operation::Settings);
    settings.Minutes = 7;
    settings.LowPowerSignal = true;
    Request id = Job(Operation::DeviceId);
    id.DeviceId = 1234;
    Request clockRead = Job(Operation::ClockRead);
    clockRead.SensorIndex = 2;
    Request clockSet = Job(Operation::ClockSet);
    clockSet.Clock[0] = 9;
    Request params = Job(Operation::ExtParams);
    params.Params = {1, -2, 3, 4, 5, 6};
    const auto clockLines = [](const std::string& first, int pllm, int smpl, int full) {
        return std::vector<std::string>{first,
                                        "PLLM " + std::to_string(pllm),
                                        "PLLN 336",
                                        "PLLP 2",
                                        "AHB psc 1",
                                        "HCLK 168000000",
                                        "APB1 Psc 4",
                                        "Smpl " + std::to_string(smpl),
                                        "Full " + std::to_string(full)};
    };
    const Case cases[] = {
        {Job(Operation::Info), "", {}},
        {settings, "p", {"Saved: interval 7 min, rod FULL at once: no, low power: yes"}, Outcome::SentUnconfirmed},
        {Job(Operation::Run), "x", {"Bootloader left: the application runs"}, Outcome::SentUnconfirmed},
        {Job(Operation::Stay), "s", {}, Outcome::SentUnconfirmed},
        {id, "i", {"New ID 1234"}, Outcome::SentUnconfirmed},
        {clockRead, "j", clockLines("Clock settings of sensor 3 read", 8, 748, 752)},
        {clockSet, "j", clockLines("Writing new Freq param OK", 9, 698, 702)},
        {params, "z", {"Writing Ext param OK"}},
        {Job(Operation::LineTest), "tttttttttttt", {"Test traffic OK with 0 errors"}},
    };
    for (const auto& c : cases) {
        const char* name = OperationName(c.Job.What);
        Line line(c.Job);
        line.Run();
        ASSERT_EQ(line.Result(), c.Ends) << name << ": " << line.host.Result().Message;
        EXPECT_EQ(line.SentCodes(), c.Codes) << name;
        auto texts = line.host.Result().Texts;
        ASSERT_FALSE(texts.empty()) << name;
        EXPECT_EQ(texts.front(), Announcement) << name;
        texts.erase(texts.begin());
        EXPECT_EQ(texts, c.Texts) << name;
    }
}

TEST(HostSession, SettingsCommandsCarryTheWindowsPayloads)
{
    Request params = Job(Operation::ExtParams);
    params.Params = {1, -2, 3, 4, 5, 6};
    Line line(params);
    line.Run();
    ASSERT_EQ(line.Result(), Outcome::Done);
    EXPECT_EQ(line.device.Store().ExtParams, params.Params);

    Request id = Job(Operation::DeviceId);
    id.DeviceId = 42;
    Line idLine(id);
    idLine.Run();
    ASSERT_EQ(idLine.sent.size(), 1u);
    const CommandFrame& frame = idLine.sent[0];
    EXPECT_EQ(frame.Bytes[0], '*');
    EXPECT_EQ(frame.Code(), 'i');
    EXPECT_EQ(frame.BlockNumber(), 0);
    EXPECT_EQ(frame.Length(), 2);
    EXPECT_EQ(frame.Payload()[0], 0x2A);
    EXPECT_EQ(frame.Payload()[1], 0x00);
    EXPECT_EQ(frame.Checksum(), CommandChecksum(frame));
    // A fresh outgoing frame: everything the command does not write is zero.
    EXPECT_TRUE(std::all_of(frame.Payload() + 2, frame.Payload() + CommandPayloadSize, [](auto b) { return b == 0; }));
}

TEST(HostSession, UploadSendsTheImageAndCarriesTheWindowsBytes)
{
    Request upload = Job(Operation::Upload);
    upload.Image = Image(300);
    Line line(upload);
    line.Run();
    ASSERT_EQ(line.Result(), Outcome::Done) << line.host.Result().Message;
    EXPECT_EQ(line.SentCodes(), "ttttttttttttgnnnq");
    // The device keeps every block whole: the image and the fill of its last block.
    auto padded = upload.Image;
    padded.resize(3 * ImageBlockSize, ImageFillByte);
    EXPECT_EQ(line.device.Store().Image, padded);

    const auto& s = line.sent;
    const CommandFrame& lastTest = s[11];
    const CommandFrame& begin = s[12];
    EXPECT_EQ(begin.BlockNumber(), 0);
    EXPECT_EQ(begin.Length(), 0);
    EXPECT_TRUE(std::equal(begin.Payload(), begin.Payload() + CommandPayloadSize, lastTest.Payload()))
        << "'g' carries the last test frame's bytes";
    for (std::uint16_t round = 0; round < 12; ++round)
        EXPECT_EQ(s[round].BlockNumber(), round);
    const CommandFrame& lastBlock = s[15];
    const CommandFrame& end = s[16];
    EXPECT_EQ(lastBlock.BlockNumber(), 2);
    EXPECT_EQ(end.BlockNumber(), 2);
    EXPECT_EQ(end.Length(), 128);
    EXPECT_TRUE(std::equal(end.Payload(), end.Payload() + CommandPayloadSize, lastBlock.Payload()))
        << "'q' carries the last block";
    EXPECT_EQ(lastBlock.Payload()[300 - 256 - 1], 0x5A);
    EXPECT_EQ(lastBlock.Payload()[300 - 256], 0xFF);
    EXPECT_EQ(line.Figure("blocks"), 3);
    EXPECT_EQ(line.Figure("blocks_confirmed"), 3);
    EXPECT_EQ(line.Figure("wire_s"), 17 * (140 + 71) * 10 / 4800.0);
}

// With --run the device is told to leave the bootloader once the image is in; the upload's figures
// are those of the upload alone.
TEST(HostSession, UploadWithRunSendsXAfterTheEndAndEndsWithTheDevicesAnswer)
{
    Request upload = Job(Operation::Upload);
    upload.Image = Image(300);
    upload.RunAfter = true;
    Line line(upload);
    line.Run();
    ASSERT_EQ(line.Result(), Outcome::Done) << line.host.Result().Message;
    EXPECT_EQ(line.SentCodes(), "ttttttttttttgnnnqx");
    EXPECT_EQ(line.device.Mode(), sim::DeviceMode::Application);
    EXPECT_EQ(line.host.Result().Texts.back(), "Bootloader left: the application runs");
    EXPECT_EQ(line.Figure("wire_s"), 17 * (140 + 71) * 10 / 4800.0);
}

TEST(HostSession, TestFramesAreSeededWithTheCalendarSecond)
{
    Line line(Job(Operation::LineTest));
    line.Run();
    ASSERT_EQ(line.sent.size(), 12u);
    std::uint8_t expected[CommandPayloadSize];
    for (const auto& frame : line.sent) {
        bool seeded = false;
        for (std::uint32_t second = Calendar; second < Calendar + 10 && !seeded; ++second) {
            FillTestPayload(expected, second);
            seeded = std::equal(expected, expected + CommandPayloadSize, frame.Payload());
        }
        EXPECT_TRUE(seeded) << "round " << frame.BlockNumber();
    }
}

TEST(HostSession, AnRStormPastTheLimitFailsNamingTheFrame)
{
    sim::Faults faults;
    faults.NakEvery = 1;
    Request settings = Job(Operation::Settings);
    settings.Minutes = 3;
    Line line(settings, Unpaced(faults));
    line.Run();
    EXPECT_EQ(line.Result(), Outcome::LineFailed);
    EXPECT_EQ(ExitCodeOf(line.Result()), 1);
    ASSERT_EQ(line.sent.size(), 21u) << "the frame and 20 resends";
    for (const auto& frame : line.sent)
        EXPECT_EQ(frame.Bytes, line.sent[0].Bytes) << "a resend is the same frame";
    EXPECT_NE(line.host.Result().Message.find("too many errors at the 'p' frame"), std::string::npos)
        << line.host.Result().Message;
    EXPECT_EQ(line.Figure("resends"), 21);
}

// A frame whose answer doesn't come goes again only when the device acting on it twice does no
// harm: a test frame. Any other is waited for longer, as flash work may take seconds, and then
// fails; 'p', 'i' and 'x', whose answers would confirm nothing, end as sent once no 'R' or 'F' came.
TEST(HostSession, RepliesThatStopComingAreWaitedForAndOnlyATestFrameIsSentAgain)
{
    sim::Faults faults;
    faults.SilentReplies = {1};  // a start byte, then nothing
    Request settings = Job(Operation::Settings);
    settings.Minutes = 4;
    settings.ReplyTimeout = 700ms;
    Line line(settings, Unpaced(faults));
    line.Run();
    ASSERT_EQ(line.Result(), Outcome::SentUnconfirmed) << line.host.Result().Message;
    EXPECT_EQ(line.SentCodes(), "p");
    EXPECT_EQ(line.Figure("timeouts"), 1);

    Request clock = Job(Operation::ClockSet);
    clock.Clock[0] = 9;
    clock.ReplyTimeout = 700ms;
    Line clockLine(clock, Unpaced(faults));
    clockLine.Run();
    EXPECT_EQ(clockLine.Result(), Outcome::LineFailed);
    EXPECT_EQ(clockLine.SentCodes(), "j");
    EXPECT_EQ(clockLine.host.Result().Message,
              "no answer to the 'j' frame within 10 s: whether the device acted on it can't be told; check the "
              "line and the sensor, and do it again");

    // A time-out counts like an 'R': a line test reports it among the errors of its line.
    faults.SilentReplies = {2, 3};
    Request test = Job(Operation::LineTest);
    test.ReplyTimeout = 700ms;
    Line testLine(test, Unpaced(faults));
    testLine.Run();
    EXPECT_EQ(testLine.Result(), Outcome::LineFailed);
    EXPECT_EQ(testLine.SentCodes(), std::string(14, 't'));
    EXPECT_EQ(testLine.host.Result().Texts.back(), "Line is bad. Test traffic with 2 errors");
}

TEST(HostSession, SilenceBeyondTheLimitFails)
{
    sim::Faults faults;
    for (int frame = 1; frame <= 40; ++frame)
        faults.SilentReplies.insert(frame);
    // Each copy is answered by a start byte alone: the device is there, the 20-error budget holds.
    Request test = Job(Operation::LineTest);
    test.ReplyTimeout = 100ms;
    Line line(test, Unpaced(faults));
    line.Run();
    EXPECT_EQ(line.Result(), Outcome::LineFailed);
    EXPECT_EQ(line.sent.size(), 21u) << line.host.Result().Message;
    EXPECT_EQ(line.Figure("timeouts"), 21);
}

TEST(HostSession, NoAnnouncementEndsTheSession)
{
    Line line(Job(Operation::Info), Unpaced(), false);
    line.Run();
    EXPECT_EQ(line.Result(), Outcome::NoBootloader);
    EXPECT_EQ(ExitCodeOf(line.Result()), 3);
    EXPECT_TRUE(line.sent.empty());
    EXPECT_GE(line.now, DtrResetPulse + AnnounceWait);
    EXPECT_LT(line.now, DtrResetPulse + AnnounceWait + 10ms);
}

TEST(HostSession, ALineTestWithErrorsStopsTheUploadUnlessForced)
{
    sim::Faults faults;
    faults.BadTestRounds = {3, 8};
    for (const bool force : {false, true}) {
        Request upload = Job(Operation::Upload);
        upload.Image = Image(200);
        upload.Force = force;
        Line line(upload, Unpaced(faults));
        line.Run();
        EXPECT_EQ(line.host.Result().Texts.back(), "Line is bad. Test traffic with 2 errors");
        if (force) {
            EXPECT_EQ(line.Result(), Outcome::Done);
            EXPECT_EQ(line.SentCodes(), "ttttttttttttgnnq");
        } else {
            EXPECT_EQ(line.Result(), Outcome::LineFailed);
            EXPECT_EQ(line.SentCodes(), std::string(12, 't'));
        }
    }
}

// The window counts errors from the last settings command or line test; nivex-cli counts them in
// a row on one frame, so a long upload on a line that needs a resend now and then gets through.
TEST(HostSession, TwentyErrorsInARowOnOneFrameFailAndAnAnsweredFrameStartsAnew)
{
    const auto frames = [](int from, int to) {
        std::set<int> numbers;
        for (int n = from; n <= to; ++n)
            numbers.insert(n);
        return numbers;
    };
    struct Case {
        const char* Name;
        std::set<int> Naks;  // frames 1 to 12 test the line, 13 is 'g', 14 the first copy of block 0
        Outcome Result;
        double Resends;
        std::string Message;
    };
    const Case cases[] = {
        {"19 'R' on each of two blocks", [&] {
             auto naks = frames(14, 32);
             naks.merge(frames(34, 52));
             return naks;
         }(), Outcome::Done, 38, ""},
        {"21 'R' on one block", frames(15, 35), Outcome::LineFailed, 21,
         "too many errors at the 'n' frame of block 1 (21 errors in a row, the last an 'R'), with 1 of 3 blocks "
         "confirmed: check the line and the sensor's power"},
    };
    for (const auto& c : cases) {
        sim::Faults faults;
        faults.BadTestRounds = {0, 1};  // the line test's errors are its own
        faults.NakFrames = c.Naks;
        Request upload = Job(Operation::Upload);
        upload.Image = Image(300);
        upload.Force = true;
        Line line(upload, Unpaced(faults));
        line.Run();
        EXPECT_EQ(line.Result(), c.Result) << c.Name << ": " << line.host.Result().Message;
        EXPECT_EQ(line.host.Result().Message, c.Message) << c.Name;
        EXPECT_EQ(line.Figure("resends"), c.Resends) << c.Name;
        EXPECT_EQ(line.Figure("test_errors"), 2) << c.Name;
    }
}

TEST(HostSession, APortLostTellsWhatFailedAndWhereTheUploadWas)
{
    const std::string unplugged = ": is the adapter plugged in, and the sensor connected and powered?";
    struct Case {
        PortFailure Failure;
        std::size_t FramesSent;  // when the port fails
        int BlocksConfirmed;
        std::string Message;
    };
    const Case cases[] = {
        {PortFailure::Status, 3, 0,
         "the port was lost, in round 3 of 12 of the line test: it no longer answers a status query" + unplugged},
        {PortFailure::Read, 12 + 1 + 5, 4,
         "the port was lost, with 4 of 16 blocks confirmed: reading from it failed" + unplugged},
        {PortFailure::Write, 12 + 1 + 1, 0,
         "the port was lost, with 0 of 16 blocks confirmed: writing to it failed" + unplugged},
        {PortFailure::Output, 12 + 1 + 16, 15,
         "the port was lost, with 15 of 16 blocks confirmed: a frame did not leave it: its driver or the adapter "
         "has stopped sending; unplug the adapter and plug it in again"},
    };
    for (const auto& c : cases) {
        Request upload = Job(Operation::Upload);
        upload.Image = Image(2000);
        Line line(upload);
        line.Run(120s, [&] { return line.sent.size() == c.FramesSent; });
        line.host.PortLost({line.now, Calendar}, c.Failure);
        EXPECT_EQ(line.Result(), Outcome::PortLost);
        EXPECT_EQ(ExitCodeOf(line.Result()), 3);
        EXPECT_EQ(line.Figure("blocks_confirmed"), c.BlocksConfirmed);
        EXPECT_EQ(line.host.Result().Message, c.Message);
    }
}

TEST(HostSession, AStayQuestionIsAnsweredWithS)
{
    sim::Faults faults;
    faults.StayQuestionAfter = 1;
    Request settings = Job(Operation::Settings);
    settings.Minutes = 2;
    Line line(settings, Unpaced(faults));
    line.Run();
    EXPECT_EQ(line.Result(), Outcome::SentUnconfirmed);
    EXPECT_EQ(line.SentCodes(), "ps");
    // 's' writes no payload: it carries what 'p' left.
    EXPECT_TRUE(
        std::equal(line.sent[0].Payload(), line.sent[0].Payload() + CommandPayloadSize, line.sent[1].Payload()));
    const auto& texts = line.host.Result().Texts;
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Stay in the bootloader?"), texts.end());
}

// A stay question while a frame awaits its answer: the 's' goes once that answer is in, before the
// next frame, and never over the device.
TEST(HostSession, AStayQuestionDuringAnExchangeIsAnsweredOnceTheAnswerIsIn)
{
    Line line(Job(Operation::LineTest), Paced());
    line.Run(120s, [&] { return line.sent.size() == 3; });
    line.Inject(line.now + WireTime(CommandFrameSize) + 1ms, MakeReply(reply::StayQuestion, {}));
    line.Run();
    EXPECT_EQ(line.Result(), Outcome::Done) << line.host.Result().Message;
    EXPECT_EQ(line.SentCodes(), "ttts" + std::string(9, 't'));
    EXPECT_EQ(line.Logged("collision"), 0);
}

TEST(HostSession, ARefusalEndsWithExitCodeOne)
{
    sim::Faults faults;
    Request clock = Job(Operation::ClockRead);
    clock.SensorIndex = 7;  // the device knows sensor numbers 1 to 4 only
    Line line(clock, Unpaced(faults));
    line.Run();
    EXPECT_EQ(line.Result(), Outcome::Refused);
    EXPECT_EQ(ExitCodeOf(line.Result()), 1);
    EXPECT_EQ(line.host.Result().Texts.back(), "No sensor number 8");
}

TEST(HostSession, InterruptTellsWhereTheUploadStopped)
{
    Request upload = Job(Operation::Upload);
    upload.Image = Image(1280);
    Line line(upload);
    line.Run(120s, [&] { return line.SentCodes().size() == 12 + 1 + 3; });
    line.host.Interrupt({line.now, Calendar});
    EXPECT_EQ(line.Result(), Outcome::Interrupted);
    EXPECT_EQ(ExitCodeOf(line.Result()), 130);
    EXPECT_EQ(line.host.Result().Message, "interrupted, with 2 of 10 blocks confirmed");
}

// An answer that breaks off and comes whole later, or never comes, at the 'g' frame, a block, the
// last block and the 'q', on a line at the real rate: the upload stays in step with the device. The
// late answer is taken; a frame whose answer never comes is not sent again, since the device may
// have acted on it, and the upload fails.
TEST(HostSession, LateOrMissingAnswersNeverPutTheUploadOutOfStep)
{
    struct Case {
        const char* Name;
        bool Cut;  // else silent: a start byte, then nothing
        int Frame;
        std::string Codes;
    };
    const std::string test(12, 't');
    const Case cases[] = {
        {"cut 'g'", true, 13, test + "gnnnq"},           {"cut block 1", true, 15, test + "gnnnq"},
        {"cut last block", true, 16, test + "gnnnq"},    {"cut 'q'", true, 17, test + "gnnnq"},
        {"silent 'g'", false, 13, test + "g"},           {"silent block 1", false, 15, test + "gnn"},
        {"silent last block", false, 16, test + "gnnn"}, {"silent 'q'", false, 17, test + "gnnnq"},
    };
    for (const auto& c : cases) {
        sim::Faults faults;
        (c.Cut ? faults.CutReplies : faults.SilentReplies).insert(c.Frame);
        Request upload = Job(Operation::Upload);
        upload.Image = Image(300);
        Line line(upload, Paced(faults));
        line.Run();
        EXPECT_EQ(line.SentCodes(), c.Codes) << c.Name;
        EXPECT_EQ(line.Figure("timeouts"), 1) << c.Name;
        if (!c.Cut) {
            EXPECT_EQ(line.Result(), Outcome::LineFailed) << c.Name;
            EXPECT_EQ(line.host.Result().Message.rfind("no answer to the", 0), 0u) << line.host.Result().Message;
            continue;
        }
        ASSERT_EQ(line.Result(), Outcome::Done) << c.Name << ": " << line.host.Result().Message;
        auto padded = upload.Image;
        padded.resize(3 * ImageBlockSize, ImageFillByte);
        EXPECT_EQ(line.device.Store().Image, padded) << c.Name;
        EXPECT_EQ(line.Figure("blocks_confirmed"), 3) << c.Name;
        EXPECT_EQ(line.Figure("stray_replies"), 0) << c.Name;
        EXPECT_EQ(line.Logged("collision"), 0) << c.Name;
    }
}

// An answer later than the time-out but whole: no frame but a test frame goes again, and a test
// frame waits a time-out's worth of quiet after its time-out before it goes again, so the answer
// meets no second copy on the line and is taken. 'p' and 'x' end as sent at their time-out, as
// their answers would confirm nothing.
TEST(HostSession, AnAnswerLaterThanTheTimeOutIsTakenAndNotSentOver)
{
    struct Case {
        Operation What;
        std::string Codes;
        Outcome Ends;
    };
    const Case cases[] = {{Operation::Settings, "p", Outcome::SentUnconfirmed},
                          {Operation::Run, "x", Outcome::SentUnconfirmed},
                          {Operation::ClockRead, "j", Outcome::Done},
                          {Operation::LineTest, std::string(12, 't'), Outcome::Done}};
    for (const auto& c : cases) {
        Request request = Job(c.What);
        request.ReplyTimeout = 300ms;
        sim::DeviceConfig config = Paced();
        config.Turnaround = 500ms;
        Line line(request, config);
        line.Run();
        ASSERT_EQ(line.Result(), c.Ends) << c.Codes << ": " << line.host.Result().Message;
        EXPECT_EQ(line.SentCodes(), c.Codes);
        EXPECT_EQ(line.Figure("timeouts"), static_cast<double>(c.Codes.size())) << c.Codes;
        EXPECT_EQ(line.Logged("collision"), 0) << c.Codes;
        if (c.What == Operation::LineTest) {
            EXPECT_EQ(line.Figure("test_errors"), 0);
            EXPECT_EQ(line.Figure("stray_replies"), 0);
        }
    }
}

// The device heard both copies of a test frame and answers both: the second answer is not taken
// for the next frame's.
TEST(HostSession, ASecondAnswerToAResentFrameIsDropped)
{
    sim::Faults faults;
    faults.SilentReplies = {3};  // round 2's first copy
    Request test = Job(Operation::LineTest);
    Line line(test, Paced(faults));
    line.Run(120s, [&] { return line.sent.size() == 4; });  // round 2 again
    // The answer to the second copy ends about 150 ms after the copy is in; the first's comes 300 ms later.
    ReplyPayload echo{};
    std::copy_n(line.sent.back().Payload(), ReplyPayloadSize, echo.begin());
    line.Inject(line.now + WireTime(CommandFrameSize) + 450ms, MakeReply(reply::Test, echo));
    line.Run();
    EXPECT_EQ(line.SentCodes(), std::string(13, 't'));
    EXPECT_EQ(line.Figure("stray_replies"), 1);
    EXPECT_EQ(line.host.Result().Texts.back(), "Line is bad. Test traffic with 1 errors") << "the time-out alone";
    EXPECT_EQ(line.Logged("collision"), 0);
}

// An 'F' ends the operation at once, with the device's words; what comes after changes nothing.
TEST(HostSession, ARefusalAtAnyPointEndsTheOperationWithTheDevicesWords)
{
    struct Case {
        const char* Name;
        Request Job;
        int Frame;
        std::string Message;
    };
    Request upload = Job(Operation::Upload);
    upload.Image = Image(1000);
    Request settings = Job(Operation::Settings);
    const Case cases[] = {
        {"a block", upload, 16,
         "the device refused the 'n' frame of block 2, with 2 of 8 blocks confirmed: \"Frame 16 refused\""},
        {"a test frame", upload, 4, "the device refused the 't' frame of test round 3, in round 4 of 12 of the line "
                                    "test: \"Frame 4 refused\""},
        {"settings", settings, 1, "the device refused the 'p' frame: \"Frame 1 refused\""},
    };
    for (const auto& c : cases) {
        sim::Faults faults;
        faults.RefusedFrames = {c.Frame};
        Line line(c.Job, Paced(faults));
        // After the 'F', the answer the frame would have had, and an 'X' that closes the session.
        line.Run(120s, [&] { return line.sent.size() == static_cast<std::size_t>(c.Frame); });
        const Micros answered = line.now + WireTime(CommandFrameSize + 2 * ReplyFrameSize) + 10ms;
        line.Inject(answered, MakeReply(reply::BlockTaken, {}));
        line.Inject(answered + 10ms, MakeReply(reply::UploadDone, {}));
        line.Inject(answered + 20ms, MakeReply(reply::SettingsSet, {}));
        line.Run();
        EXPECT_EQ(line.Result(), Outcome::Refused) << c.Name << ": " << line.host.Result().Message;
        EXPECT_EQ(ExitCodeOf(line.Result()), 1) << c.Name;
        EXPECT_EQ(line.host.Result().Message, c.Message) << c.Name;
        EXPECT_EQ(line.sent.size(), static_cast<std::size_t>(c.Frame)) << c.Name << ": nothing sent after it";
    }
}

// A device whose replies carry right checksums fills them all: a wrong one then is damage, never an
// answer. A clock read goes again; a changed clock's answer damaged can't be taken, nor the frame
// sent again: it fails.
TEST(HostSession, AReplyWithAWrongChecksumIsDroppedAndCountsAsAnError)
{
    sim::Faults faults;
    faults.BadChecksums = {1};
    Request clock = Job(Operation::ClockRead);
    Line read(clock, Paced(faults));
    read.Run();
    ASSERT_EQ(read.Result(), Outcome::Done) << read.host.Result().Message;
    EXPECT_EQ(read.SentCodes(), "jj");
    EXPECT_EQ(read.Figure("bad_checksums"), 1);
    const auto& readTexts = read.host.Result().Texts;
    EXPECT_EQ(std::count(readTexts.begin(), readTexts.end(), "Clock settings of sensor 1 read"), 1);
    EXPECT_EQ(read.Logged("collision"), 0);

    clock.What = Operation::ClockSet;
    clock.Clock[0] = 9;
    Line line(clock, Paced(faults));
    line.Run();
    ASSERT_EQ(line.Result(), Outcome::LineFailed) << line.host.Result().Message;
    EXPECT_EQ(line.host.Result().Message.rfind("the answer to the 'j' frame came garbled", 0), 0u)
        << line.host.Result().Message;
    EXPECT_EQ(line.SentCodes(), "j");
    EXPECT_EQ(line.Figure("bad_checksums"), 1);
    const auto& texts = line.host.Result().Texts;
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Writing new Freq param OK"), 0);

    // A device that leaves them unfilled (00 00) is heard as the window hears it.
    sim::DeviceConfig unfilled = Paced();
    unfilled.Reticent.UnfilledChecksums = true;
    Line plain(clock, unfilled);
    plain.Run();
    EXPECT_EQ(plain.Result(), Outcome::Done) << plain.host.Result().Message;
    EXPECT_EQ(plain.Figure("bad_checksums"), 0);

    // The line test's echoes are the one kind whose wrong checksum is the line's measure, not damage
    // to act on: each is counted, and the test goes on to its twelfth.
    for (int frame = 1; frame <= 30; ++frame)
        faults.BadChecksums.insert(frame);
    Line bad(Job(Operation::LineTest), Unpaced(faults));
    bad.Run();
    EXPECT_EQ(bad.Result(), Outcome::LineFailed) << bad.host.Result().Message;
    EXPECT_EQ(bad.host.Result().Message,
              "the line test counted 12 errors: check the cable, the adapter and the sensor's power");
    EXPECT_EQ(bad.SentCodes(), std::string(12, 't'));
}

// A device that never leaves the line quiet holds no wait for ever: each ends within its bound.
TEST(HostSession, ADeviceThatKeepsTalkingIsWaitedForOnlySoLong)
{
    struct Case {
        const char* Name;
        Operation What;
        Micros ChatterPeriod;
        int ChatterFrom;
        Micros StrayEvery;
        Outcome Result;
        std::string Message;
    };
    const Case cases[] = {
        {"texts after the announcement", Operation::Settings, 100ms, 0, 0us, Outcome::LineFailed,
         "the device keeps sending after its announcement, so no command can go: check the line and the sensor"},
        {"texts after the announcement, info", Operation::Info, 100ms, 0, 0us, Outcome::Done, ""},
        {"a stray byte every 100 ms, info", Operation::Info, 0us, 0, 100ms, Outcome::Done, ""},
        {"texts in place of the answer", Operation::LineTest, 100ms, 1, 0us, Outcome::LineFailed,
         "the device keeps sending but never answers 'T' to the 't' frame of test round 0, in round 1 of 12 of "
         "the line test: check the line and the sensor"},
        {"a stray byte every 100 ms, settings", Operation::Settings, 0us, 0, 100ms, Outcome::LineFailed,
         "the device keeps sending after its announcement, so no command can go: check the line and the sensor"},
    };
    for (const auto& c : cases) {
        sim::Faults faults;
        faults.ChatterPeriod = c.ChatterPeriod;
        faults.ChatterFrom = c.ChatterFrom;
        Request request = Job(c.What);
        request.Minutes = 5;
        Line line(request, Paced(faults));
        line.strayEvery = c.StrayEvery;
        line.Run(120s);
        EXPECT_EQ(line.Result(), c.Result) << c.Name << ": " << line.host.Result().Message;
        EXPECT_EQ(line.host.Result().Message, c.Message) << c.Name;
        EXPECT_LT(line.now, 20s) << c.Name;
        EXPECT_EQ(line.Logged("collision"), 0) << c.Name;
    }
}

// The answer's time-out runs from the frame's last byte on the wire and waits for a reply under
// way: a time-out shorter than the frame and its answer on the wire still gets the answer.
TEST(HostSession, AReplyUnderWayIsWaitedForPastTheTimeOut)
{
    Request clock = Job(Operation::ClockRead);
    clock.ReplyTimeout = 150ms;
    Line line(clock, Paced());
    line.Run();
    ASSERT_EQ(line.Result(), Outcome::Done) << line.host.Result().Message;
    EXPECT_EQ(line.SentCodes(), "j");
    EXPECT_EQ(line.Figure("timeouts"), 0);
}

// Nineteen 'R' before every answer stay within the budget of each frame, but not within the
// bound of the whole operation, which its work sets.
TEST(HostSession, TheWholeOperationHasABoundFromItsWork)
{
    sim::Faults faults;
    for (int frame = 1; frame <= 400; ++frame)
        if (frame % 20 != 0)
            faults.NakFrames.insert(frame);
    Request upload = Job(Operation::Upload);
    upload.Image = Image(1000);
    upload.Force = true;
    Line line(upload, Paced(faults));
    line.Run(300s);
    EXPECT_EQ(line.Result(), Outcome::LineFailed) << line.host.Result().Message;
    EXPECT_EQ(line.host.Result().Message.rfind("the upload did not end within 174 s, with ", 0), 0u)
        << line.host.Result().Message;
    EXPECT_LT(line.now, 176s);
    EXPECT_EQ(line.Logged("collision"), 0);
}

TEST(HostSession, AnXMidUploadTellsWhereTheUploadStopped)
{
    sim::Faults faults;
    faults.CloseAfter = 15;  // after the answer to block 1
    Request upload = Job(Operation::Upload);
    upload.Image = Image(300);
    Line line(upload, Unpaced(faults));
    line.Run();
    EXPECT_EQ(line.Result(), Outcome::Refused);
    EXPECT_EQ(line.host.Result().Message,
              "the device ended the session (reply 'X') before the upload was done, with 2 of 3 blocks confirmed");
}

namespace {

// A relay that changes the code byte of one reply on its way to the host: the `nth` reply (from 0)
// whose code is `code` gets `change` applied to its code. The checksum doesn't cover the code, so
// nothing else of the reply shows it.
struct CodeFlip {
    char Code;
    int Nth;
    std::function<std::uint8_t(std::uint8_t)> Change;

    void operator()(std::vector<std::uint8_t>& bytes)
    {
        for (std::uint8_t& b : bytes) {
            if (at_ < 0) {
                if (b == ReplyStartByte)
                    at_ = 0;
                else
                    continue;
            }
            if (at_ == ReplyCodeOffset && b == static_cast<std::uint8_t>(Code) && seen_++ == Nth)
                b = Change(b);
            if (++at_ == static_cast<int>(ReplyFrameSize))
                at_ = -1;
        }
    }

    int at_ = -1;
    int seen_ = 0;
};

std::string Shown(std::uint8_t code)
{
    if (code >= 0x20 && code < 0x7F)
        return std::string("'") + static_cast<char>(code) + "'";
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", code);
    return hex;
}

}  // namespace

// A sensor that restarts mid-operation (a brown-out, a loose clip, another sensor put in its
// place) announces its bootloader again and has forgotten what it was sent: the operation fails
// with the reason, wherever it was, and is never done.
TEST(HostSession, ABootloaderAnnouncedAgainEndsTheOperationAsFailed)
{
    struct Case {
        const char* Name;
        Request Job;
        int Frame;  // the frame the sensor restarts at
    };
    Request upload = Job(Operation::Upload);
    upload.Image = Image(1000);  // 8 blocks: frames 1-12 't', 13 'g', 14-21 'n', 22 'q'
    const Case cases[] = {
        {"a test frame", upload, 5},    {"'g'", upload, 13}, {"a block", upload, 16},
        {"the last block", upload, 21}, {"'q'", upload, 22},
    };
    for (const auto& c : cases) {
        for (const bool paced : {false, true}) {
            // A bootloader that asks to stay before it announces itself is answered 's' once again,
            // so that it waits for the next try.
            for (const bool asksFirst : {false, true}) {
                SCOPED_TRACE(std::string(c.Name) + (paced ? ", paced" : "") + (asksFirst ? ", asks first" : ""));
                sim::Faults faults;
                faults.RestartFrames = {c.Frame};
                sim::DeviceConfig config = paced ? Paced(faults) : Unpaced(faults);
                config.Reticent.StayQuestionFirst = asksFirst;
                Line line(c.Job, config);
                line.Run();
                EXPECT_EQ(line.Result(), Outcome::LineFailed) << line.host.Result().Message;
                EXPECT_NE(line.host.Result().Message.find("announced itself again"), std::string::npos)
                    << line.host.Result().Message;
                EXPECT_NE(line.host.Result().Message.find("restarted or was swapped"), std::string::npos);
                const std::string codes = line.SentCodes();
                if (asksFirst) {
                    // The device counts the first 's' among the frames it restarts after.
                    EXPECT_EQ(codes.size(), static_cast<std::size_t>(c.Frame) + 1) << codes;
                    EXPECT_EQ(codes.front(), 's');
                    EXPECT_EQ(codes.back(), 's') << "the stay question after the restart answered";
                    line.device.Advance(line.now + 3s);  // past the time it waits for 's'
                    EXPECT_EQ(line.device.Mode(), sim::DeviceMode::Bootloader);
                } else {
                    EXPECT_EQ(codes.size(), static_cast<std::size_t>(c.Frame)) << "nothing sent after the restart";
                }
            }
        }
    }
    // Before any answer, an announcement is the bootloader still announcing (a repeat that crossed
    // the first frame) or one that restarted having done nothing yet: the operation begins anew.
    sim::Faults faults;
    faults.RestartFrames = {1};
    Line line(Job(Operation::ExtParams), Paced(faults));
    line.Run();
    EXPECT_EQ(line.Result(), Outcome::Done) << line.host.Result().Message;
    EXPECT_EQ(line.SentCodes(), "zz");
}

// The device at its least helpful, as the protocol allows it: a 'Y' first, a repeated bare 'B', a
// reset on the DTR pulse alone, no reply to 's', texts for 'P', 'I' and 'O', unfilled checksums,
// seconds of flash work on 'g' and every 'n', blocks written in arrival order. Each operation ends
// as far as the device lets it tell.
TEST(HostSession, EveryOperationEndsAsFarAsTheLeastHelpfulDeviceTells)
{
    struct Case {
        Request Job;
        Outcome Ends;
        std::string Codes;  // frames sent after the 's' to the stay question
    };
    Request clockSet = Job(Operation::ClockSet);
    clockSet.Clock[0] = 9;
    Request upload = Job(Operation::Upload);
    upload.Image = Image(300);
    Request params = Job(Operation::ExtParams);
    params.Params = {1, 2, 3, 4, 5, 6};
    const Case cases[] = {
        {Job(Operation::Info), Outcome::Done, ""},
        {Job(Operation::Settings), Outcome::SentUnconfirmed, "p"},
        {Job(Operation::DeviceId), Outcome::SentUnconfirmed, "i"},
        {Job(Operation::Run), Outcome::SentUnconfirmed, "x"},
        {Job(Operation::Stay), Outcome::SentUnconfirmed, "s"},
        {Job(Operation::ClockRead), Outcome::Done, "j"},
        {clockSet, Outcome::Done, "j"},
        {params, Outcome::Done, "z"},
        {Job(Operation::LineTest), Outcome::Done, "tttttttttttt"},
        {upload, Outcome::Done, "ttttttttttttgnnnq"},
    };
    for (const auto& c : cases) {
        for (const bool arrivalOrder : {true, false}) {
            SCOPED_TRACE(std::string(OperationName(c.Job.What)) + (arrivalOrder ? "" : ", blocks by number"));
            sim::DeviceConfig config = Paced();
            config.Reticent = sim::LeastHelpful();
            config.Reticent.BlocksInArrivalOrder = arrivalOrder;
            Line line(c.Job, config);
            line.Run(300s);
            EXPECT_EQ(line.Result(), c.Ends) << line.host.Result().Message;
            EXPECT_EQ(line.SentCodes(), "s" + c.Codes) << "the stay question answered first, no frame twice";
            EXPECT_EQ(line.Logged("collision"), 0);
            if (c.Job.What == Operation::Upload) {
                auto padded = upload.Image;
                padded.resize(3 * ImageBlockSize, ImageFillByte);
                EXPECT_EQ(line.device.Store().Image, padded);
            }
            if (c.Job.What == Operation::ExtParams) {
                EXPECT_EQ(line.device.Store().ExtParams, params.Params);
            }
        }
    }
}

// The checksum leaves the code byte out: a line fault that changes it is seen only by what the
// reply is and when it comes. Every one- and two-bit change of every kind of answer in an upload,
// and an 'R' or an 'F' turned into 'N' or 'Q': none is reported done on an image the device
// doesn't hold, except the cases that no host can tell, named below.
TEST(HostSession, NoChangedCodeByteIsTakenForASuccessfulUpload)
{
    Request upload = Job(Operation::Upload);
    upload.Image = Image(1000);  // 8 blocks: frames 1-12 't', 13 'g', 14-21 'n', 22 'q'
    auto padded = upload.Image;
    padded.resize(8 * ImageBlockSize, ImageFillByte);

    struct Row {
        std::string Change;
        Outcome Result;
        bool Holds;  // the device holds the image
    };
    std::vector<Row> table;
    const auto run = [&](const std::string& name, sim::Faults faults, CodeFlip flip) {
        Line line(upload, Unpaced(std::move(faults)));
        line.relay = flip;
        line.Run(300s);
        const bool holds = line.device.Store().Image == padded;
        table.push_back({name, line.Result(), holds});
        return std::make_pair(line.Result(), holds);
    };

    // The answers of the upload, by code and the occurrence that is changed.
    const std::pair<char, int> answers[] = {{'T', 0}, {'T', 11}, {'G', 0}, {'N', 0}, {'N', 4}, {'N', 7}, {'Q', 0}};
    std::vector<std::uint8_t> masks;
    for (int i = 0; i < 8; ++i) {
        masks.push_back(static_cast<std::uint8_t>(1 << i));
        for (int j = i + 1; j < 8; ++j)
            masks.push_back(static_cast<std::uint8_t>((1 << i) | (1 << j)));
    }
    for (const auto& [code, nth] : answers)
        for (const std::uint8_t mask : masks) {
            const std::uint8_t to = static_cast<std::uint8_t>(code) ^ mask;
            const std::string name = std::string(1, code) + " #" + std::to_string(nth + 1) + " -> " + Shown(to);
            const auto [result, holds] = run(name, {}, {code, nth, [mask](std::uint8_t b) { return b ^ mask; }});
            EXPECT_TRUE(result != Outcome::Done || holds) << name;
        }

    // 'R' and 'F' made into 'N' or 'Q', at a block in the middle, the last block and 'q'.
    struct Forced {
        int Frame;
        bool Refuse;
        char To;
        bool Undecidable;  // no host can tell it: the reply it became is the reply it would have been
    };
    const Forced forced[] = {
        {16, false, 'N', false}, {16, false, 'Q', false}, {16, true, 'N', false}, {16, true, 'Q', false},
        {21, false, 'N', true},  {21, false, 'Q', false}, {21, true, 'N', false}, {21, true, 'Q', false},
        {22, false, 'N', false}, {22, false, 'Q', true},  {22, true, 'N', false}, {22, true, 'Q', false},
    };
    for (const auto& f : forced) {
        sim::Faults faults;
        (f.Refuse ? faults.RefusedFrames : faults.NakFrames) = {f.Frame};
        const char from = f.Refuse ? 'F' : 'R';
        const std::string name = std::string(1, from) + " to frame " + std::to_string(f.Frame) + " -> '" + f.To + "'";
        const auto [result, holds] = run(name, faults, {from, 0, [to = f.To](std::uint8_t) { return to; }});
        if (f.Undecidable)
            EXPECT_TRUE(result == Outcome::Done && !holds) << name << ": no longer undecidable? mend the manual";
        else
            EXPECT_TRUE(result != Outcome::Done || holds) << name;
    }

    std::string shown;
    for (const auto& row : table)
        shown += row.Change + ": " + OutcomeName(row.Result) + (row.Holds ? ", image held" : "") + "\n";
    RecordProperty("flips", shown);
    if (std::getenv("NIVEX_FLIP_TABLE"))
        std::cout << shown;
}

// The device goes on straight after an answer: the host hears it out before its next frame goes,
// and no byte of either side is garbled. Behind a USB adapter at its default latency the device's
// next bytes join the answer's last ones in the adapter and come with them.
TEST(HostSession, AReplyStraightAfterAnAnswerIsHeardBeforeTheNextFrame)
{
    struct Case {
        const char* Name;
        std::optional<int> CloseAfter, StayAfter;
        Outcome Result;
        std::string Sent;
        Micros AdapterLatency;
    };
    const std::string stayed = "tts" + std::string(10, 't');  // the 's' before the next frame
    const Case cases[] = {
        {"an 'X' after the 2nd 'T'", 2, std::nullopt, Outcome::Refused, "tt", 0ms},
        {"a 'Y' after the 2nd 'T'", std::nullopt, 2, Outcome::Done, stayed, 0ms},
        {"an 'X' after the 2nd 'T', a 16 ms adapter", 2, std::nullopt, Outcome::Refused, "tt", 16ms},
        {"a 'Y' after the 2nd 'T', a 16 ms adapter", std::nullopt, 2, Outcome::Done, stayed, 16ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        sim::Faults faults;
        faults.CloseAfter = c.CloseAfter;
        faults.StayQuestionAfter = c.StayAfter;
        sim::DeviceConfig config = Paced(faults);
        config.Turnaround = 0us;
        Line line(Job(Operation::LineTest), config);
        if (c.AdapterLatency > 0ms)
            line.adapter.emplace(c.AdapterLatency);
        line.Run();
        EXPECT_EQ(line.Logged("collision"), 0);
        EXPECT_EQ(line.Result(), c.Result) << line.host.Result().Message;
        EXPECT_EQ(line.SentCodes(), c.Sent);
    }
}

// Behind an adapter whose latency timer holds bytes back, the device's 'Y' that follows an
// answer after a pause reaches the host late: the guard after the answer allows for the timer, so
// the 'Y' is heard before the next frame goes, and the 's' goes first.
TEST(HostSession, TheGuardAllowsForTheAdaptersLatencyTimer)
{
    for (const Micros latency : {0ms, 16ms}) {
        SCOPED_TRACE(latency.count());
        sim::DeviceConfig config = Paced();
        config.Turnaround = 0us;
        Line line(Job(Operation::LineTest), config);
        line.host.SetAdapterLatency(latency);
        line.Run(120s, [&] { return line.sent.size() == 2; });
        // The second answer's last byte, and the 'Y' as the adapter hands it over 10 ms later.
        const Micros answerEnd = line.now + WireTime(CommandFrameSize) + WireTime(ReplyFrameSize);
        line.Inject(answerEnd + 10ms, MakeReply(reply::StayQuestion, {}));
        line.Run();
        EXPECT_EQ(line.Result(), Outcome::Done) << line.host.Result().Message;
        EXPECT_EQ(line.SentCodes(), latency > 0ms ? "tts" + std::string(10, 't') : "ttts" + std::string(9, 't'));
    }
}

// A sensor that was talking as the port opened is cut off by the reset: what came of its reply is
// not the start of the bootloader's first one after the reset, which is heard whole.
TEST(HostSession, AReplyCutOffByTheResetIsNotTakenForTheStartOfTheNext)
{
    sim::DeviceConfig config = Paced();
    config.Reticent.StayQuestionFirst = true;
    Line line(Job(Operation::Info), config);
    const ReplyFrame cut = MakeReply(reply::BootReady, {});
    line.injected.emplace_back(0us, std::vector<std::uint8_t>(cut.begin(), cut.begin() + 5));
    line.Run();
    EXPECT_EQ(line.Result(), Outcome::Done) << line.host.Result().Message;
    EXPECT_EQ(line.SentCodes(), "s") << "the stay question heard";
}

// Answers that come later than the time-out each time: a frame that goes again on a time-out (a
// line test's) waits long enough before it to hear the late answer, and never meets it on the line.
// A frame that doesn't go again (settings) is simply waited for.
TEST(HostSession, AnswersLaterThanTheTimeOutAreHeardNotMet)
{
    struct Case {
        Operation What;
        Outcome Result;
        std::string Sent;
        int Timeouts;
    };
    for (const Case& c : {Case{Operation::LineTest, Outcome::Done, std::string(12, 't'), 12},
                          Case{Operation::Settings, Outcome::SentUnconfirmed, "p", 1}}) {
        SCOPED_TRACE(c.Sent);
        sim::DeviceConfig config = Paced();
        config.Turnaround = 1000ms;
        Request request = Job(c.What);
        request.ReplyTimeout = 500ms;
        Line line(request, config);
        line.Run();
        EXPECT_EQ(line.Result(), c.Result) << line.host.Result().Message;
        EXPECT_EQ(line.Logged("collision"), 0);
        EXPECT_EQ(line.SentCodes(), c.Sent);
        EXPECT_EQ(line.Figure("timeouts"), c.Timeouts);
    }
}

// A two-wire line gives every byte back: the host skips its own frame's echo and hears the answer.
TEST(HostSession, AnEchoingLineWorks)
{
    sim::Faults faults;
    faults.Echo = true;
    Request upload = Job(Operation::Upload);
    upload.Image = Image(300);
    Line line(upload, Paced(faults));
    line.Run();
    EXPECT_EQ(line.Result(), Outcome::Done) << line.host.Result().Message;
    EXPECT_EQ(line.SentCodes(), std::string(12, 't') + "gnnnq");
    EXPECT_EQ(line.Figure("timeouts"), 0);
}

// A sensor that has gone sends nothing, not a byte: a few frames tell it, well before the error
// budget would; a device that does send something keeps the budget.
TEST(HostSession, ASensorGoneIsToldAfterAFewUnheardFrames)
{
    Request upload = Job(Operation::Upload);
    upload.Image = Image(3000);
    Line line(upload, Paced());
    line.Run(120s, [&] { return line.SentCodes().find('n') != std::string::npos; });
    line.device.TakeAway(line.now);
    const Micros gone = line.now;
    line.Run();
    EXPECT_EQ(line.Result(), Outcome::LineFailed);
    EXPECT_LE(line.now - gone, 15s);
    // An 'n' the device may have acted on never goes again: nothing back to that one frame tells it.
    EXPECT_NE(line.host.Result().Message.find("nothing came back from the device to the 'n' frame"),
              std::string::npos)
        << line.host.Result().Message;

    // Test frames go again, each after a longer quiet: with a long time-out that quiet must not be
    // taken for a line the device keeps busy.
    Request test = Job(Operation::LineTest);
    test.ReplyTimeout = 2s;
    Line silent(test, Paced());
    silent.Run(120s, [&] { return silent.SentCodes().size() >= 3; });
    silent.device.TakeAway(silent.now);
    silent.Run();
    EXPECT_EQ(silent.Result(), Outcome::LineFailed);
    EXPECT_NE(silent.host.Result().Message.find("nothing came back from the device to the last 3 frames"),
              std::string::npos)
        << silent.host.Result().Message;
}
