// The simulated device as a state machine: frames in, replies out, in simulated time.
#include <gtest/gtest.h>

#include <set>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/Frames.h"
#include "protocol/ImageBlocks.h"
#include "protocol/SettingsPayload.h"
#include "sim/Device.h"
#include "sim/UsbAdapter.h"
#include "sim/FrameLog.h"

using namespace sim;
using namespace std::chrono_literals;

namespace {

CommandFrame Command(char code, std::uint16_t block, std::uint16_t length, std::vector<std::uint8_t> payload = {})
{
    // The start byte goes in first and the checksum is stored last, after the header and the
    // payload, so that it covers every byte before it. Tests that want a broken frame spoil a
    // finished frame afterwards instead of building one here.
    CommandFrame frame;
    frame.Bytes[0] = CommandStartByte;
    WriteHeader(frame, {code, block, length});
    std::copy(payload.begin(), payload.end(), frame.Payload());
    StoreCommandChecksum(frame);
    return frame;
}

// Forty payload bytes of 0xFF, then the sensor index in byte 40. The tests get the stored clock
// block back unchanged for this frame. Index 4 is refused as "No sensor number 5", so the index
// counts from zero.
CommandFrame ReadClock(std::uint8_t sensor)
{
    std::vector<std::uint8_t> payload(41, 0xFF);
    payload[40] = sensor;
    return Command('j', 0, 2, payload);
}

// A reply cut out of the output stream: its code byte and all 71 bytes, start and end byte
// included, so tests can check the end byte and the checksum themselves.
struct Reply {
    char Code;
    std::vector<std::uint8_t> Bytes;
    std::string Text() const
    {
        // The text ends at the first NUL in the payload. With no NUL it takes all ReplyPayloadSize
        // bytes, so a text that fills the payload exactly still comes out whole.
        const auto* text = Bytes.data() + ReplyPayloadOffset;
        return {reinterpret_cast<const char*>(text),
                static_cast<std::size_t>(std::find(text, text + ReplyPayloadSize, 0) - text)};
    }
};

// Cuts a stream into the 71-byte replies that start at each '~'; other bytes are counted aside.
std::vector<Reply> Replies(const std::vector<std::uint8_t>& stream, std::size_t* stray = nullptr)
{
    std::vector<Reply> replies;
    std::size_t i = 0;
    // Scanning goes one byte at a time until it finds a start byte with a whole frame's room
    // behind it. A reply's own bytes are then skipped as a block, so a '~' inside a payload never
    // starts a second reply.
    while (i < stream.size()) {
        // A start byte too near the end of the stream counts as stray, and so does each byte after
        // it. A reply cut to 35 bytes therefore yields no reply and 35 stray bytes.
        if (stream[i] != ReplyStartByte || i + ReplyFrameSize > stream.size()) {
            if (stray)
                ++*stray;
            ++i;
            continue;
        }
        // Neither the end byte nor the checksum is checked here; a garbled or cut reply with room
        // behind its start byte is still taken as a reply.
        replies.push_back({static_cast<char>(stream[i + ReplyCodeOffset]),
                           {stream.begin() + i, stream.begin() + i + ReplyFrameSize}});
        i += ReplyFrameSize;
    }
    return replies;
}

// Joins the reply codes in order: an announcement gives "Bb", and no replies give "".
std::string Codes(const std::vector<Reply>& replies)
{
    std::string codes;
    for (const auto& r : replies)
        codes += r.Code;
    return codes;
}

DeviceConfig Unpaced(Faults faults = {})
{
    // With pacing off and no turnaround, a reply is wholly in the output as soon as its frame is
    // received and the device is advanced by any amount. This is what lets the tests use a 1 ms
    // span.
    DeviceConfig config;
    config.Pacing = false;
    config.Turnaround = 0us;
    config.Inject = std::move(faults);
    return config;
}

// A device whose port was opened at 0 and that has announced itself.
class Talk {
public:
    // The port opens at time 0, and the device runs through the DTR reset pulse and one more
    // second. Whatever it sends in that time is kept as the announcement, so each test starts with
    // the output drained.
    explicit Talk(DeviceConfig config = Unpaced()) : device(std::move(config))
    {
        device.PortOpened(now);
        Announcement = Run(DtrResetPulse + 1s);
    }

    // Moves simulated time forward by span, lets the device act on everything due by then, and
    // returns the bytes due by the new time. Bytes due later stay in the device for the next Run,
    // as the pacing test shows.
    std::vector<std::uint8_t> Run(Micros span)
    {
        const Micros until = now + span;
        device.Advance(until);
        // now moves together with the device, so the next Receive is stamped with the time the
        // device has already reached.
        now = until;
        return device.TakeOutput(until);
    }

    // The whole frame arrives at now. The default 1 ms span is enough only for an unpaced device;
    // a paced one needs the frame's wire time plus the turnaround before its first reply byte.
    std::vector<Reply> Send(const CommandFrame& frame, Micros span = 1ms)
    {
        device.Receive(frame.Bytes, now);
        return Replies(Run(span));
    }

    // Returns the raw bytes rather than replies, for tests of noise, echo, cut replies or silence,
    // which Replies would drop or count as stray.
    std::vector<std::uint8_t> SendRaw(const CommandFrame& frame, Micros span = 1ms)
    {
        device.Receive(frame.Bytes, now);
        return Run(span);
    }

    Device device;
    // Simulated time of this conversation; 0 is the moment the port was opened.
    Micros now{};
    std::vector<std::uint8_t> Announcement;
};

}  // namespace

TEST(SimDevice, AnnouncesItsBootloaderAfterTheResetPulse)
{
    Device device(Unpaced());
    device.PortOpened(0us);
    // One microsecond before the pulse ends, the device is still resetting and has sent nothing.
    device.Advance(DtrResetPulse - 1us);
    EXPECT_TRUE(device.TakeOutput(DtrResetPulse - 1us).empty());
    EXPECT_EQ(device.Mode(), DeviceMode::Resetting);

    // At exactly DtrResetPulse the whole announcement is already out, because the device is
    // unpaced.
    device.Advance(DtrResetPulse);
    const auto replies = Replies(device.TakeOutput(DtrResetPulse));
    ASSERT_EQ(Codes(replies), "Bb");
    EXPECT_EQ(replies[1].Text(), "TORVEL bootloader 1.3, ID 0042, simulated");
    EXPECT_TRUE(ReplyChecksumMatches(replies[0].Bytes.data()));
    EXPECT_EQ(device.Mode(), DeviceMode::Bootloader);
}

// A sensor taken off the line hears nothing and says nothing, whatever the port does; the next one
// put back has the next ID and a flash of its own, and powers up into its bootloader on an open port.
TEST(SimDevice, ASensorTakenAwayIsSilentAndTheNextPutBackHasTheNextId)
{
    Talk talk;
    // The first clock read is answered, which shows the sensor is there before it is taken away.
    EXPECT_FALSE(talk.Send(ReadClock(0), 1s).empty());
    talk.device.TakeAway(talk.now);
    EXPECT_FALSE(talk.device.Present());
    EXPECT_TRUE(talk.Send(ReadClock(0), 1s).empty());
    // Closing and reopening the port with no sensor present brings no announcement; the reset has
    // nobody to wake.
    talk.device.PortClosed(talk.now);
    talk.device.PortOpened(talk.now);
    EXPECT_TRUE(talk.Run(DtrResetPulse + 1s).empty());

    // Put back while the port is open, the new sensor powers up and announces itself without an
    // opening. Its ID is one more than the last one, 0042 to 0043, and its flash holds no image.
    talk.device.PutBack(talk.now, true);
    const auto announced = Replies(talk.Run(DtrResetPulse + 1s));
    ASSERT_EQ(Codes(announced), "Bb");
    EXPECT_EQ(announced[1].Text(), "TORVEL bootloader 1.3, ID 0043, simulated");
    EXPECT_TRUE(talk.device.Store().Image.empty());

    // Put back while nobody holds the port, it waits for the opening's reset.
    talk.device.TakeAway(talk.now);
    talk.device.PortClosed(talk.now);
    // Put back with the port closed, it stays silent for the whole reset span. It announces only
    // after the next opening, with the ID counted on again to 0044.
    talk.device.PutBack(talk.now, false);
    EXPECT_TRUE(talk.Run(DtrResetPulse + 1s).empty());
    talk.device.PortOpened(talk.now);
    const auto reopened = Replies(talk.Run(DtrResetPulse + 1s));
    ASSERT_EQ(Codes(reopened), "Bb");
    EXPECT_EQ(reopened[1].Text(), "TORVEL bootloader 1.3, ID 0044, simulated");
}

struct AnswerCase {
    const char* Name;
    CommandFrame Frame;
    std::string Codes;
    // Compared only against the first 'b' in the replies; the test's loop checks every 'b' against
    // this text.
    std::string Text;  // of the first 'b', when there is one
};

TEST(SimDevice, AnswersEveryCommand)
{
    // The expected texts show how the settings payload is read: 'F' or 'G' sets rod FULL at once
    // to no or yes, 'Q' or 'P' sets low power to yes or no, and the middle two digits give the
    // minutes; 11 is refused. The 'i' payload is little-endian: 0x0F, 0x27 is 0x270F, which is
    // 9999.
    const AnswerCase cases[] = {
        {"settings", Command('p', 1, 5, {'1', '0', '5', 'F', 'Q'}), "bP",
         "Saved: interval 5 min, rod FULL at once: no, low power: yes"},
        {"settings of 10 min", Command('p', 1, 5, {'1', '1', '0', 'G', 'P'}), "bP",
         "Saved: interval 10 min, rod FULL at once: yes, low power: no"},
        {"interval 11", Command('p', 1, 5, {'1', '1', '1', 'F', 'P'}), "bF", "Settings refused: not understood"},
        {"device id", Command('i', 0, 2, {0x0F, 0x27}), "Ib", "New ID 9999"},
        {"clock read", ReadClock(2), "J", ""},
        {"clock of a fifth sensor", ReadClock(4), "bF", "No sensor number 5"},
        {"ext params", Command('z', 0, 2, {1, 0, 0, 0}), "Z", ""},
        {"stay", Command('s', 1, 128), "", ""},
        {"exit", Command('x', 1, 128), "Ob", "Bootloader left: the application runs"},
        {"test frame", Command('t', 0, 128, {1, 2, 3}), "T", ""},
        {"begin upload", Command('g', 0, 0), "G", ""},
        {"block without upload", Command('n', 0, 128), "bF", "Block 0: no upload begun"},
        {"end upload", Command('q', 0, 128), "Q", ""},
        {"unknown code", Command('k', 0, 0), "F", ""},
    };
    // Each case gets a fresh device. Otherwise an 'x' that starts the application, or a 'g' that
    // begins an upload, would change the answers to later cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Talk talk;
        const auto replies = talk.Send(c.Frame);
        EXPECT_EQ(Codes(replies), c.Codes);
        for (const auto& r : replies) {
            // Byte 70 is the last byte of a 71-byte reply.
            EXPECT_EQ(r.Bytes[70], ReplyEndByte);
            EXPECT_TRUE(ReplyChecksumMatches(r.Bytes.data()));
            if (r.Code == 'b') {
                EXPECT_EQ(r.Text(), c.Text);
            }
        }
    }
}

TEST(SimDevice, RefusesAFrameWithAWrongChecksumOrStartByte)
{
    Talk talk;
    CommandFrame badSum = Command('p', 1, 5, {'1', '0', '5', 'F', 'Q'});
    // Flipping one bit of the checksum is enough for the frame to be refused with 'R'.
    badSum.Bytes[CommandChecksumOffset] ^= 1;
    EXPECT_EQ(Codes(talk.Send(badSum)), "R");

    CommandFrame badStart = Command('p', 1, 5, {'1', '0', '5', 'F', 'Q'});
    // With a wrong start byte the frame is also answered with 'R', not ignored.
    badStart.Bytes[0] = '#';
    EXPECT_EQ(Codes(talk.Send(badStart)), "R");
    EXPECT_EQ(talk.device.Store().Settings.Minutes, 5);
    EXPECT_TRUE(talk.device.Store().Settings.LowPowerSignal);
}

TEST(SimDevice, KeepsTheSettingsAndIdAcrossAReset)
{
    Talk talk;
    talk.Send(Command('p', 1, 5, {'1', '0', '7', 'G', 'P'}));
    // The ID bytes are little-endian: 0x2A, 0x01 is 0x012A, which is 298. That is the "ID 0298"
    // expected after the reset below.
    talk.Send(Command('i', 0, 2, {0x2A, 0x01}));
    const auto& settings = talk.device.Store().Settings;
    EXPECT_EQ(settings.Minutes, 7);
    EXPECT_TRUE(settings.RodSendsAtOnce);
    EXPECT_FALSE(settings.LowPowerSignal);

    // Closing and reopening resets the device. The "Bb" within one second shows that the reset
    // finished and that both the settings and the ID survived it.
    talk.device.PortClosed(talk.now);
    talk.device.PortOpened(talk.now);
    const auto replies = Replies(talk.Run(1s));
    ASSERT_EQ(Codes(replies), "Bb");
    EXPECT_EQ(replies[1].Text(), "TORVEL bootloader 1.3, ID 0298, simulated");
}

TEST(SimDevice, ClockChangeStoresTheFieldsSentAndKeepsTheOthers)
{
    Talk talk;
    // Forty-one zero bytes: WriteClockBlock fills the clock fields, and byte 40 picks sensor 1.
    std::vector<std::uint8_t> payload(41);
    ClockValues values;
    values[0] = 16;          // PLLM
    values[4] = 84'000'000;  // HCLK
    WriteClockBlock(payload.data(), values);
    payload[40] = 1;
    // The answer to a changing 'j' carries the whole block for that sensor, with the two fields
    // sent among the others.
    const auto changed = talk.Send(Command('j', 0, 2, payload));
    ASSERT_EQ(Codes(changed), "J");
    const auto fields = ReadClockBlock(changed[0].Bytes.data() + ReplyPayloadOffset);
    EXPECT_EQ(fields, (ClockBlock{16, 336, 2, 1, 84'000'000, 4, 723, 727}));

    // Reading sensor 1 again gives the same block, so the change was stored and not only echoed.
    const auto again = talk.Send(ReadClock(1));
    ASSERT_EQ(Codes(again), "J");
    EXPECT_EQ(ReadClockBlock(again[0].Bytes.data() + ReplyPayloadOffset), fields);
    // Sensor 0 still has its default block, so a change touches only the sensor it names.
    const auto other = talk.Send(ReadClock(0));
    EXPECT_EQ(ReadClockBlock(other[0].Bytes.data() + ReplyPayloadOffset), DeviceStore::DefaultClockBlocks()[0]);
}

TEST(SimDevice, TestReplyCarriesTheFrameBytesAndAChecksumThatFits)
{
    Faults faults;
    // The bad reply comes to the frame with block number 3, which is only the second frame sent.
    // BadTestRounds is therefore matched against the block number.
    faults.BadTestRounds = {3};
    Talk talk(Unpaced(faults));
    std::vector<std::uint8_t> payload(128);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i * 7 + 1);

    const auto good = talk.Send(Command('t', 2, 128, payload));
    ASSERT_EQ(Codes(good), "T");
    EXPECT_TRUE(ReplyChecksumMatches(good[0].Bytes.data()));
    // Only the first ReplyPayloadSize of the 128 payload bytes fit into the reply, and those come
    // back in order.
    EXPECT_TRUE(
        std::equal(payload.begin(), payload.begin() + ReplyPayloadSize, good[0].Bytes.begin() + ReplyPayloadOffset));

    const auto bad = talk.Send(Command('t', 3, 128, payload));
    ASSERT_EQ(Codes(bad), "T");
    // The reply code and the bytes are as usual; only the checksum fails.
    EXPECT_FALSE(ReplyChecksumMatches(bad[0].Bytes.data()));
}

TEST(SimDevice, UploadChecksTheBlockSequenceAndKeepsTheImage)
{
    Talk talk;
    auto block = [](std::uint16_t n, std::uint8_t fill, std::size_t used = 128) {
        // Bytes past `used` keep the fill byte, so a short last block still goes out as a whole
        // 128-byte block.
        std::vector<std::uint8_t> payload(128, ImageFillByte);
        std::fill_n(payload.begin(), used, fill);
        return Command('n', n, 128, payload);
    };
    struct Step {
        CommandFrame Frame;
        std::string Codes;
    };
    // Block 1 sent twice is taken twice, and the later copy overwrites the first. A skipped block
    // or an old one is refused with "bF" and does not end the upload.
    const Step steps[] = {
        {Command('g', 0, 0), "G"}, {block(0, 0x10), "N"},
        {block(1, 0x11), "N"},     {block(1, 0x21), "N"},  // the last block again, after a lost 'N'
        {block(3, 0x13), "bF"},                            // a block skipped
        {block(0, 0x30), "bF"},                            // a block from long ago
        {block(2, 0x12, 5), "N"},  {Command('q', 2, 128), "Q"},
    };
    for (const auto& step : steps)
        EXPECT_EQ(Codes(talk.Send(step.Frame)), step.Codes) << "block " << step.Frame.BlockNumber();

    std::vector<std::uint8_t> expected(128, 0x10);
    expected.insert(expected.end(), 128, 0x21);
    expected.insert(expected.end(), 5, 0x12);
    // The image is 128 bytes of 0x10, then 128 of 0x21 (the resent block 1 wins), then block 2:
    // five bytes of 0x12 and 123 fill bytes. The fill bytes are kept, not trimmed.
    expected.insert(expected.end(), 123, ImageFillByte);  // every block whole, as it came
    const auto image = talk.device.TakeFinishedImage();
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(*image, expected);
    EXPECT_EQ(talk.device.Store().Image, expected);
    // A finished image can be taken only once; the second take finds nothing.
    EXPECT_FALSE(talk.device.TakeFinishedImage().has_value());
}

TEST(SimDevice, AnImageEndingInFillBytesIsKeptWhole)
{
    Talk talk;
    std::vector<std::uint8_t> image(256, 0x33);
    // The last 16 bytes are fill bytes, so trimming trailing fill would shorten the image; the
    // test expects all 256 bytes back.
    std::fill(image.end() - 16, image.end(), ImageFillByte);
    ASSERT_EQ(Codes(talk.Send(Command('g', 0, 0))), "G");
    for (std::uint16_t n = 0; n < 2; ++n)
        ASSERT_EQ(Codes(talk.Send(Command('n', n, 128, {image.begin() + n * 128, image.begin() + (n + 1) * 128}))),
                  "N");
    ASSERT_EQ(Codes(talk.Send(Command('q', 2, 128))), "Q");
    EXPECT_EQ(talk.device.TakeFinishedImage(), image);
}

struct ApplicationCase {
    const char* Name;
    Faults Inject;
    bool BadChecksum;
};

// Frame 1 is the 'x'; frame 2 comes while the application runs.
TEST(SimDevice, TheApplicationAnswersNoFrameWhateverTheFaults)
{
    // Builds a Faults value by letting a lambda change a default-constructed one.
    auto with = [](auto change) {
        Faults faults;
        change(faults);
        return faults;
    };
    const ApplicationCase cases[] = {
        {"a good frame", {}, false},
        {"a wrong checksum", {}, true},
        {"R to frame 2", with([](Faults& f) { f.NakFrames = {2}; }), false},
        {"R to every 2nd", with([](Faults& f) { f.NakEvery = 2; }), false},
        {"cut answer to frame 2", with([](Faults& f) { f.CutReplies = {2}; }), false},
        {"silent answer to frame 2", with([](Faults& f) { f.SilentReplies = {2}; }), false},
        {"Y after frame 2", with([](Faults& f) { f.StayQuestionAfter = 2; }), false},
        {"X after frame 2", with([](Faults& f) { f.CloseAfter = 2; }), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        DeviceConfig config = Unpaced(c.Inject);
        // A ten-minute measurement period keeps measurements out of the 5 s window, so empty
        // output means the frame went unanswered.
        config.MeasurementPeriod = 600s;
        Talk talk(config);
        ASSERT_EQ(Codes(talk.Send(Command('x', 1, 128))), "Ob");
        // This 'z' is frame 2, so every fault keyed to frame 2 would fire on it if the application
        // still handled frames.
        CommandFrame frame = Command('z', 0, 2);
        if (c.BadChecksum)
            frame.Bytes[CommandChecksumOffset] ^= 1;
        EXPECT_EQ(talk.SendRaw(frame, 5s), std::vector<std::uint8_t>{});
        talk.device.TakeLog();
        EXPECT_EQ(talk.device.Mode(), DeviceMode::Application);
    }
}

TEST(SimDevice, FramesThatComeDuringTheResetAreLoggedAsDropped)
{
    Device device(Unpaced());
    device.PortOpened(0us);
    // A whole frame at 100 ms and the first 40 bytes of one just before the pulse ends both fall
    // inside the reset.
    const auto frame = Command('z', 0, 2);
    device.Receive(frame.Bytes, 100ms);
    device.Receive(std::span(frame.Bytes).first(40), DtrResetPulse - 1ms);
    device.Advance(DtrResetPulse + 1s);
    // The announcement comes out as usual, with no answer to either frame.
    EXPECT_EQ(Codes(Replies(device.TakeOutput(DtrResetPulse + 1s))), "Bb");

    std::vector<std::string> dropped;
    for (const auto& entry : device.TakeLog())
        if (entry.Note.find("dropped") != std::string::npos)
            dropped.push_back(FormatLogEntry(entry));
    // Each frame heard during the reset leaves exactly one "dropped" entry: one names the tool's
    // code, the other the byte count of the partial frame.
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_NE(dropped[0].find("tool 'z'"), std::string::npos) << dropped[0];
    EXPECT_NE(dropped[1].find("40 bytes"), std::string::npos) << dropped[1];
}

TEST(SimDevice, ApplicationSendsMeasurementsAndHearsNoFrames)
{
    DeviceConfig config = Unpaced();
    // A 2 s period puts two measurements in the 5 s run that follows the 'x'.
    config.MeasurementPeriod = 2s;
    Talk talk(config);
    ASSERT_EQ(Codes(talk.Send(Command('x', 1, 128))), "Ob");
    EXPECT_EQ(talk.device.Mode(), DeviceMode::Application);

    const auto measured = Replies(talk.Run(5s));
    ASSERT_EQ(Codes(measured), "bb");
    EXPECT_EQ(measured[0].Text().rfind("Measurement 1: level ", 0), 0u) << measured[0].Text();
    EXPECT_EQ(measured[1].Text().rfind("Measurement 2: ", 0), 0u);
    // The application ignores even a well-formed settings frame.
    EXPECT_EQ(Codes(talk.Send(Command('p', 1, 5, {'1', '0', '5', 'F', 'Q'}))), "");

    // Opening the port again resets the device into its bootloader.
    talk.device.PortClosed(talk.now);
    talk.device.PortOpened(talk.now);
    // The reopening's reset brings the device back to its bootloader.
    EXPECT_EQ(Codes(Replies(talk.Run(DtrResetPulse + 1ms))), "Bb");
    EXPECT_EQ(talk.device.Mode(), DeviceMode::Bootloader);
    // In the bootloader, no measurements are sent.
    EXPECT_EQ(Codes(Replies(talk.Run(10s))), "");
}

TEST(SimDevice, PacingHoldsTheAnswerUntilTheFrameIsInAndSendsAtLineRate)
{
    DeviceConfig config;
    // Pacing is on by default in DeviceConfig, with a 4 ms turnaround.
    config.Turnaround = 4ms;
    Talk talk(config);
    const Micros sent = talk.now;
    talk.device.Receive(Command('z', 0, 2).Bytes, sent);

    // The answer can start only after the frame's wire time plus the turnaround. Its first byte is
    // complete one byte time later.
    const Micros answerStarts = sent + WireTime(CommandFrameSize) + config.Turnaround;
    // One microsecond before the first byte is complete, nothing is out.
    EXPECT_EQ(talk.Run(answerStarts + WireTime(1) - 1us - talk.now), std::vector<std::uint8_t>{});
    // NextDue is the time of the first reply byte, the point a caller should advance to next.
    EXPECT_EQ(talk.device.NextDue(), answerStarts + WireTime(1));
    EXPECT_EQ(talk.Run(1us), std::vector<std::uint8_t>{ReplyStartByte});
    // Up to one microsecond before the end, all but the start byte and the last byte have come
    // out: 71 minus 2 gives 69.
    EXPECT_EQ(talk.Run(answerStarts + WireTime(ReplyFrameSize) - 1us - talk.now).size(), ReplyFrameSize - 2);
    const auto last = talk.Run(1us);
    EXPECT_EQ(last, std::vector<std::uint8_t>{ReplyEndByte});
    // These two durations pin down WireTime for both frame sizes, which the timing checks above
    // rest on.
    EXPECT_EQ(WireTime(CommandFrameSize), 291'666us);
    EXPECT_EQ(WireTime(ReplyFrameSize), 147'916us);
}

TEST(SimDevice, GivesUpAFrameWhoseBytesStopComing)
{
    Talk talk;
    const auto frame = Command('z', 0, 2);
    // Only 70 bytes of the frame arrive, and then the line goes quiet.
    talk.device.Receive(std::span(frame.Bytes).first(70), talk.now);
    EXPECT_TRUE(talk.Run(1s).empty());
    // A whole frame sent after the pause is answered. The 70 bytes were given up rather than
    // joined to it.
    EXPECT_EQ(Codes(talk.Send(frame)), "Z");
}

struct FaultCase {
    const char* Name;
    Faults Inject;
    std::string Codes;  // of the answers to three 'z' frames, without the announcement
};

TEST(SimDevice, InjectsFaultsIntoTheChosenFrames)
{
    auto with = [](auto change) {
        Faults faults;
        change(faults);
        return faults;
    };
    // "Y" or "X" is an extra reply after the chosen frame's own answer, so those cases have four
    // codes. A refused frame gets "bF" in place of its 'Z'. A bad checksum leaves the codes as
    // they are.
    const FaultCase cases[] = {
        {"none", {}, "ZZZ"},
        {"R to frame 2", with([](Faults& f) { f.NakFrames = {2}; }), "ZRZ"},
        {"R to every 2nd", with([](Faults& f) { f.NakEvery = 2; }), "ZRZ"},
        {"R to every frame", with([](Faults& f) { f.NakEvery = 1; }), "RRR"},
        {"Y after frame 1", with([](Faults& f) { f.StayQuestionAfter = 1; }), "ZYZZ"},
        {"X after frame 3", with([](Faults& f) { f.CloseAfter = 3; }), "ZZZX"},
        {"F to frame 2", with([](Faults& f) { f.RefusedFrames = {2}; }), "ZbFZ"},
        {"bad checksums to frame 3", with([](Faults& f) { f.BadChecksums = {3}; }), "ZZZ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Talk talk(Unpaced(c.Inject));
        std::string codes;
        for (int i = 0; i < 3; ++i)
            codes += Codes(talk.Send(Command('z', 0, 2)));
        EXPECT_EQ(codes, c.Codes);
    }
}

TEST(SimDevice, RefusesOrSumsWrongOnlyTheChosenFrames)
{
    Faults faults;
    // Frame 1 gets a refusal, and frame 2 a 'J' whose checksum does not fit.
    faults.RefusedFrames = {1};
    faults.BadChecksums = {2};
    Talk talk(Unpaced(faults));
    const auto refused = talk.Send(ReadClock(0));
    ASSERT_EQ(Codes(refused), "bF");
    EXPECT_EQ(refused[0].Text(), "Frame 1 refused");
    const auto badSum = talk.Send(ReadClock(0));
    ASSERT_EQ(Codes(badSum), "J");
    EXPECT_FALSE(ReplyChecksumMatches(badSum[0].Bytes.data()));
    const auto good = talk.Send(ReadClock(0));
    ASSERT_EQ(Codes(good), "J");
    EXPECT_TRUE(ReplyChecksumMatches(good[0].Bytes.data()));
    // The third frame has no fault, and its block is sensor 0's default.
    EXPECT_EQ(ReadClockBlock(good[0].Bytes.data() + ReplyPayloadOffset), DeviceStore::DefaultClockBlocks()[0]);
}

TEST(SimDevice, ChatterFillsTheLineAndAnswersNoFrame)
{
    Faults faults;
    // Chatter every 100 ms, starting with the second frame after the announcement.
    faults.ChatterPeriod = 100ms;
    faults.ChatterFrom = 2;
    Talk talk(Unpaced(faults));
    EXPECT_EQ(Codes(talk.Send(Command('z', 0, 2))), "Z");
    // Ten replies within 950 ms at a 100 ms period means the first one comes within 50 ms of the
    // frame.
    const auto chatter = Replies(talk.SendRaw(Command('z', 0, 2), 950ms));
    EXPECT_EQ(Codes(chatter), std::string(10, 'b')) << "frame 2 starts it in place of its answer";
    ASSERT_FALSE(chatter.empty());
    EXPECT_EQ(chatter[0].Text(), "Chatter 1");
    // While chattering, the device answers no frame; a 'z' just brings another second of chatter.
    EXPECT_EQ(Codes(talk.Send(Command('z', 0, 2), 1s)), std::string(10, 'b')) << "and no frame is answered";

    faults.ChatterFrom = 0;
    Talk fromStart(Unpaced(faults));
    // With ChatterFrom at 0, the chatter starts straight after the announcement.
    EXPECT_EQ(Codes(Replies(fromStart.Announcement)).rfind("Bbbbb", 0), 0u) << "it follows the announcement";
}

// A pseudo-terminal carries both ways at once; the simulated line does not.
TEST(SimDevice, BytesFromTheHostWhileTheDeviceSendsCollideAndGarbleBoth)
{
    const auto frame = Command('z', 0, 2);
    // Counts the collision entries in the log, and empties the log on the way.
    const auto collisions = [](Device& device) {
        int count = 0;
        for (const auto& entry : device.TakeLog())
            count += entry.Note.find("collision: the host sent while the device was answering") != std::string::npos;
        return count;
    };
    DeviceConfig config;
    config.Turnaround = 3ms;
    Talk talk(config);
    // The log is emptied so that only entries from here on are counted.
    talk.device.TakeLog();
    talk.device.Receive(frame.Bytes, talk.now);
    const Micros answerStarts = talk.now + WireTime(CommandFrameSize) + config.Turnaround;
    // Runs to the middle of the reply's wire time, where the second frame then arrives.
    auto stream = talk.Run(answerStarts + WireTime(ReplyFrameSize / 2) - talk.now);
    talk.device.Receive(frame.Bytes, talk.now);  // halfway through the answer
    const auto rest = talk.Run(2s);
    stream.insert(stream.end(), rest.begin(), rest.end());
    const auto replies = Replies(stream);
    ASSERT_EQ(Codes(replies), "ZR") << "the frame's garbled start is refused";
    // The reply's last byte arrives as 0, and its checksum no longer fits. The garbled start of
    // the frame is answered with 'R'.
    EXPECT_EQ(replies[0].Bytes[ReplyFrameSize - 1], 0) << "the answer's second half is garbled";
    EXPECT_FALSE(ReplyChecksumMatches(replies[0].Bytes.data()));
    EXPECT_EQ(collisions(talk.device), 1);

    // Sent once the answer is over, or given back by an echoing line, a frame meets nothing.
    talk.device.Receive(frame.Bytes, talk.now);
    // Once the line is quiet, the same frame is answered normally and logs no collision.
    EXPECT_EQ(Codes(Replies(talk.Run(2s))), "Z");
    EXPECT_EQ(collisions(talk.device), 0);
    config.Inject.Echo = true;
    Talk echo(config);
    echo.device.Receive(frame.Bytes, echo.now);
    // With echo on, the frame's own bytes come back before the answer, and they do not count as a
    // collision.
    EXPECT_EQ(echo.Run(2s).size(), CommandFrameSize + ReplyFrameSize);
    EXPECT_EQ(collisions(echo.device), 0);
}

TEST(SimDevice, StayQuestionOrCloseRightAfterTheAnnouncement)
{
    Faults faults;
    // With StayQuestionAfter at 0, the 'Y' follows the announcement itself rather than a frame's
    // answer.
    faults.StayQuestionAfter = 0;
    Talk stay(Unpaced(faults));
    const auto replies = Replies(stay.Announcement);
    ASSERT_EQ(Codes(replies), "BbY");
    EXPECT_EQ(replies[2].Text(), "Stay in the bootloader?");

    Faults close;
    close.CloseAfter = 0;
    // The same goes for CloseAfter at 0: the 'X' follows the announcement.
    EXPECT_EQ(Codes(Replies(Talk(Unpaced(close)).Announcement)), "BbX");
}

TEST(SimDevice, NoiseComesBeforeEveryReplyAndNeverLooksLikeAStart)
{
    Faults faults;
    faults.NoiseBytes = 5;
    Talk talk(Unpaced(faults));
    const auto stream = talk.SendRaw(Command('p', 1, 5, {'1', '0', '5', 'F', 'Q'}));
    // Five noise bytes come before each of the two replies, 'b' and 'P', giving 2 × (5 + 71)
    // bytes.
    ASSERT_EQ(stream.size(), 2 * (5 + ReplyFrameSize));
    // No noise byte is a start byte, so noise can never be mistaken for the start of a reply.
    EXPECT_EQ(std::count(stream.begin(), stream.begin() + 5, ReplyStartByte), 0);
    std::size_t stray = 0;
    EXPECT_EQ(Codes(Replies(stream, &stray)), "bP");
    // The ten stray bytes are exactly the noise, five before each reply.
    EXPECT_EQ(stray, 10u);
}

TEST(SimDevice, CarriageReturnInThePayloadStillSumsRight)
{
    Faults faults;
    faults.CrInPayload = true;
    Talk talk(Unpaced(faults));
    const auto replies = talk.Send(Command('t', 0, 128, std::vector<std::uint8_t>(128, 0x41)));
    ASSERT_EQ(Codes(replies), "T");
    // The last payload byte is replaced by the end byte, yet the checksum still fits. It is
    // therefore computed over the reply as sent.
    EXPECT_EQ(replies[0].Bytes[ReplyPayloadOffset + ReplyPayloadSize - 1], ReplyEndByte);
    EXPECT_TRUE(ReplyChecksumMatches(replies[0].Bytes.data()));
}

TEST(SimDevice, CarriageReturnInThePayloadKeepsTheNulThatEndsAText)
{
    Faults faults;
    faults.CrInPayload = true;
    Talk talk(Unpaced(faults));
    const auto replies = talk.Send(Command('p', 1, 5, {'1', '1', '0', 'G', 'Q'}));
    ASSERT_EQ(Codes(replies), "bP");
    const std::string text = "Saved: interval 10 min, rod FULL at once: yes, low power: yes";
    // The text is 61 characters, one short of the payload, so its ending NUL sits in the last
    // payload place.
    ASSERT_EQ(text.size(), ReplyPayloadSize - 1);
    EXPECT_EQ(replies[0].Text(), text);
    // In the 'b' reply that place keeps its NUL, so the text still ends there. The 'P' reply, with
    // no text to end, gets the end byte there.
    EXPECT_EQ(replies[0].Bytes[ReplyPayloadOffset + ReplyPayloadSize - 1], 0);
    EXPECT_EQ(replies[1].Bytes[ReplyPayloadOffset + ReplyPayloadSize - 1], ReplyEndByte);
    for (const auto& r : replies)
        EXPECT_TRUE(ReplyChecksumMatches(r.Bytes.data()));
}

TEST(SimDevice, WalkingCarriageReturnVisitsEveryPayloadPlace)
{
    Faults faults;
    faults.CrWalk = true;
    Talk talk(Unpaced(faults));
    std::vector<std::ptrdiff_t> places;
    // One more round than there are payload places, so the walk must wrap round once.
    for (std::size_t round = 0; round < ReplyPayloadSize + 1; ++round) {
        const auto replies =
            talk.Send(Command('t', static_cast<std::uint16_t>(round % 12), 128, std::vector<std::uint8_t>(128, 0x41)));
        ASSERT_EQ(Codes(replies), "T");
        const auto& bytes = replies[0].Bytes;
        const auto payload = bytes.begin() + ReplyPayloadOffset;
        // The position of the end byte within the payload is recorded for each reply.
        places.push_back(std::find(payload, payload + ReplyPayloadSize, ReplyEndByte) - payload);
        EXPECT_TRUE(ReplyChecksumMatches(bytes.data()));
    }
    for (std::size_t i = 1; i < places.size(); ++i)
        EXPECT_EQ(places[i], (places[i - 1] + 1) % static_cast<std::ptrdiff_t>(ReplyPayloadSize)) << "reply " << i;
    // Over 63 replies, all 62 places are visited.
    EXPECT_EQ(std::set<std::ptrdiff_t>(places.begin(), places.end()).size(), ReplyPayloadSize);
}

TEST(SimDevice, CutReplyBreaksOffAndComesWholeLater)
{
    Faults faults;
    faults.CutReplies = {1};
    Talk talk(Unpaced(faults));
    const auto cut = talk.SendRaw(Command('p', 1, 5, {'1', '0', '5', 'F', 'Q'}));
    // The cut reply gives only the first 35 bytes, with the start byte first.
    ASSERT_EQ(cut.size(), ReplyFrameSize / 2);
    EXPECT_EQ(cut[0], ReplyStartByte);
    // Nothing more comes until CutReplyRepeat has nearly passed. Then the whole reply comes again.
    EXPECT_TRUE(talk.Run(CutReplyRepeat - 2ms).empty());
    EXPECT_EQ(Codes(Replies(talk.Run(2ms))), "bP");
    // After the repeat, the next frame is answered as usual.
    EXPECT_EQ(Codes(talk.Send(Command('z', 0, 2))), "Z");
}

TEST(SimDevice, SilenceAfterTheStartByte)
{
    Faults faults;
    faults.SilentReplies = {1};
    Talk talk(Unpaced(faults));
    // Only the start byte ever comes out, even after 10 s.
    EXPECT_EQ(talk.SendRaw(Command('z', 0, 2), 10s), std::vector<std::uint8_t>{ReplyStartByte});
    // The silence affects only frame 1; the next frame gets its normal answer.
    EXPECT_EQ(Codes(talk.Send(Command('z', 0, 2))), "Z");
}

TEST(SimDevice, EchoGivesBackEveryByteBeforeTheAnswer)
{
    Faults faults;
    faults.Echo = true;
    Talk talk(Unpaced(faults));
    const auto frame = Command('z', 0, 2);
    const auto stream = talk.SendRaw(frame);
    ASSERT_EQ(stream.size(), CommandFrameSize + ReplyFrameSize);
    EXPECT_TRUE(std::equal(frame.Bytes.begin(), frame.Bytes.end(), stream.begin()));
    // After the echoed frame, the reply follows with 'Z' in its code place.
    EXPECT_EQ(stream[CommandFrameSize + ReplyCodeOffset], 'Z');
}

TEST(SimDevice, FramesFromAClosedPortAreNotHeard)
{
    Device device(Unpaced());
    // No PortOpened was ever called, so the frame falls on a closed port.
    device.Receive(Command('z', 0, 2).Bytes, 0us);
    device.Advance(10s);
    EXPECT_TRUE(device.TakeOutput(10s).empty());
    // Nothing is pending, so NextDue has no value.
    EXPECT_FALSE(device.NextDue().has_value());
}

TEST(SimFrameLog, OneLinePerFrameWithTimeDirectionCodeBlockLengthAndHex)
{
    const auto command = Command('p', 1, 5, {'1', '0', '5', 'F', 'Q'});
    // 1234567 µs is shown as 1.234: the time is cut to milliseconds, not rounded. Only the first
    // eight payload bytes are shown in hex, followed by "..", and the note goes at the end.
    EXPECT_EQ(FormatLogEntry({1234567us, LogEntry::Kind::FromTool, {command.Bytes.begin(), command.Bytes.end()}, "#3"}),
              "       1.234 tool 'p'  block 1      len 5    31 30 35 46 51 00 00 00 ..  #3");

    std::array<std::uint8_t, ReplyPayloadSize> payload{};
    const char text[] = "\xCF\xF0\xE8\xE2\xE5\xF2";  // a greeting in Windows-1251
    std::memcpy(payload.data(), text, sizeof(text) - 1);
    // MakeReply wraps the payload into a whole 'b' reply. The log shows it with no block and a
    // length of 62.
    const auto reply = MakeReply('b', payload);
    EXPECT_EQ(FormatLogEntry({62'000'000us, LogEntry::Kind::ToTool, {reply.begin(), reply.end()}, ""}),
              "      62.000 dev  'b'  block -      len 62   CF F0 E8 E2 E5 F2 00 00 .. \"Привет\"");
    // An event carries no bytes; its line has four dashes in place of a direction, then the note.
    EXPECT_EQ(FormatLogEntry({0us, LogEntry::Kind::Event, {}, "port closed"}), "       0.000 ----  port closed");
}

namespace {

DeviceConfig Reticent(Reticence reticence, Faults faults = {})
{
    DeviceConfig config = Unpaced(std::move(faults));
    // A ten-minute measurement period keeps application measurements out of every window used with
    // these devices.
    config.MeasurementPeriod = 600s;
    config.Reticent = std::move(reticence);
    return config;
}

template <typename Change>
Reticence With(Change change)
{
    // Builds a Reticence the same way the Faults builder lambdas do.
    Reticence r;
    change(r);
    return r;
}

// A whole 128-byte block, every byte set to fill.
CommandFrame Block(std::uint16_t number, std::uint8_t fill) { return Command('n', number, 128, std::vector<std::uint8_t>(128, fill)); }

// The image expected from whole blocks, one 128-byte run per fill value, in order.
std::vector<std::uint8_t> Blocks(std::initializer_list<std::uint8_t> fills)
{
    std::vector<std::uint8_t> image;
    for (const std::uint8_t fill : fills)
        image.insert(image.end(), 128, fill);
    return image;
}

}  // namespace

struct AnnouncementCase {
    const char* Name;
    Reticence Manner;
    std::string Codes;  // within 4 s of the reset's end, nothing sent to it
    DeviceMode ModeAfter;
};

TEST(SimDevice, AnnouncesAsItsMannerHasIt)
{
    // A bare announcement repeated 20 times shows only 14 'B's within the 4 s window, so the
    // repeats run past that window. A 'Y' with no 's' after it leaves the device in the
    // application.
    const AnnouncementCase cases[] = {
        {"named", {}, "Bb", DeviceMode::Bootloader},
        {"bare", With([](Reticence& r) { r.BareAnnouncement = true; }), "B", DeviceMode::Bootloader},
        {"repeated", With([](Reticence& r) { r.AnnouncementRepeats = 3; }), "BbBbBb", DeviceMode::Bootloader},
        {"bare and repeated", With([](Reticence& r) {
             r.BareAnnouncement = true;
             r.AnnouncementRepeats = 20;
         }),
         std::string(14, 'B'), DeviceMode::Bootloader},
        {"a 'Y' first, never answered", With([](Reticence& r) { r.StayQuestionFirst = true; }), "Y",
         DeviceMode::Application},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // No Talk here: the output is taken straight from the device over a fixed 4 s window after
        // the reset.
        Device device(Reticent(c.Manner));
        device.PortOpened(0us);
        device.Advance(DtrResetPulse + 4s);
        const auto replies = Replies(device.TakeOutput(DtrResetPulse + 4s));
        EXPECT_EQ(Codes(replies), c.Codes);
        EXPECT_EQ(device.Mode(), c.ModeAfter);
        for (const auto& r : replies)
            if (r.Code == 'Y') {
                EXPECT_EQ(r.Text(), "Stay in the bootloader?");
            }
    }
}

TEST(SimDevice, ARepeatedAnnouncementStopsWhenTheHostIsHeard)
{
    Talk talk(Reticent(With([](Reticence& r) { r.AnnouncementRepeats = 10; })));
    // Only four announcements come out in the first second, out of ten.
    EXPECT_EQ(Codes(Replies(talk.Announcement)), "BbBbBbBb") << "four in the first second";
    // Once a frame is heard, the repeats stop: the next five seconds bring the 'Z' alone.
    EXPECT_EQ(Codes(talk.Send(Command('z', 0, 2), 5s)), "Z");
}

TEST(SimDevice, AskedFirstWhetherToStayItAnnouncesOnlyAfterAnS)
{
    Reticence manner = With([](Reticence& r) { r.StayQuestionFirst = true; });
    // SilentOnStay keeps the 's' itself from getting a reply, so the "Bb" below is the
    // announcement alone.
    manner.SilentOnStay = true;
    Device device(Reticent(manner));
    device.PortOpened(0us);
    device.Advance(DtrResetPulse);
    EXPECT_EQ(Codes(Replies(device.TakeOutput(DtrResetPulse))), "Y");
    const Micros asked = DtrResetPulse + 1s;
    device.Receive(Command('z', 0, 2).Bytes, asked);
    device.Advance(asked);
    // Before an 's', other frames get no answer.
    EXPECT_EQ(Codes(Replies(device.TakeOutput(asked))), "") << "nothing but 's' is heard";
    device.Receive(Command('s', 1, 128).Bytes, asked + 500ms);
    device.Advance(asked + 5s);
    EXPECT_EQ(Codes(Replies(device.TakeOutput(asked + 5s))), "Bb") << "the 's' has no reply of its own";
    EXPECT_EQ(device.Mode(), DeviceMode::Bootloader);
}

struct ReticentAnswerCase {
    const char* Name;
    Reticence Manner;
    CommandFrame Frame;
    std::string Codes;
    bool ChecksumsFilled = true;
};

TEST(SimDevice, AReticentDeviceLeavesOutWhatItsMannerSays)
{
    // Three manners shared by several cases: confirmations by text alone, no confirmations, and
    // checksums left unfilled.
    const auto text = With([](Reticence& r) { r.Confirmations = Confirmation::Text; });
    const auto none = With([](Reticence& r) { r.Confirmations = Confirmation::None; });
    const auto unfilled = With([](Reticence& r) { r.UnfilledChecksums = true; });
    const auto settings = Command('p', 1, 5, {'1', '0', '5', 'F', 'Q'});
    // A refusal still comes as "bF" in the text-only manner. A 'j' is answered as ever even with
    // no confirmations. With unfilled checksums, the 'T' of a test frame is still summed.
    const ReticentAnswerCase cases[] = {
        {"'s' not answered", {}, Command('s', 1, 128), ""},
        {"'s' answered if told", With([](Reticence& r) { r.SilentOnStay = false; }), Command('s', 1, 128), "b"},
        {"'p' with its text alone", text, settings, "b"},
        {"'i' with its text alone", text, Command('i', 0, 2, {0x0F, 0x27}), "b"},
        {"'x' with its text alone", text, Command('x', 1, 128), "b"},
        {"a refused 'p' as ever", text, Command('p', 1, 5, {'1', '1', '1', 'F', 'P'}), "bF"},
        {"'p' with nothing", none, settings, ""},
        {"'x' with nothing", none, Command('x', 1, 128), ""},
        {"'j' as ever", none, ReadClock(0), "J"},
        {"a stray 'q' answered", {}, Command('q', 0, 128), "Q"},
        {"a stray 'q' not answered", With([](Reticence& r) { r.SilentOnStrayEnd = true; }), Command('q', 0, 128), ""},
        {"unfilled checksums", unfilled, settings, "bP", false},
        {"but the test's echo summed", unfilled, Command('t', 0, 128, {1, 2, 3}), "T"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Talk talk(Reticent(c.Manner));
        const auto replies = talk.Send(c.Frame);
        EXPECT_EQ(Codes(replies), c.Codes);
        if (c.Frame.Code() == 'x') {
            EXPECT_EQ(talk.device.Mode(), DeviceMode::Application) << "it leaves all the same";
        }
        for (const auto& r : replies) {
            // Each reply's checksum either fits or is left at zero, as the case says.
            EXPECT_EQ(ReplyChecksumMatches(r.Bytes.data()), c.ChecksumsFilled);
            if (!c.ChecksumsFilled) {
                EXPECT_EQ(r.Bytes[ReplyChecksumOffset] | r.Bytes[ReplyChecksumOffset + 1], 0) << r.Code;
            }
        }
    }
    // An unfilled device leaves the announcement's checksums at zero as well.
    Talk unfilledTalk(Reticent(unfilled));
    const auto announced = Replies(unfilledTalk.Announcement);
    ASSERT_EQ(Codes(announced), "Bb");
    for (const auto& r : announced)
        EXPECT_EQ(r.Bytes[ReplyChecksumOffset] | r.Bytes[ReplyChecksumOffset + 1], 0) << r.Code;
}

// A flash erase on 'g' and a write on 'n' hold the answer back; what comes meanwhile is acted on
// as it comes and answered after.
TEST(SimDevice, ADelayedCommandIsAnsweredLateAndWhatComesMeanwhileAfterIt)
{
    Reticence manner;
    // The 'g' waits 3 s and each 'n' waits 2 s before its answer.
    manner.Delays = {{'g', 3s}, {'n', 2s}};
    Talk talk(Reticent(manner));
    // The 'g' is not answered within a microsecond of its 3 s delay.
    EXPECT_EQ(Codes(talk.Send(Command('g', 0, 0), 3s - 1us)), "");
    // The 'z' that came during the delay is answered right after the late 'G'.
    EXPECT_EQ(Codes(talk.Send(Command('z', 0, 2), 1us)), "GZ");
    // The block's 2 s delay has not passed after one second.
    EXPECT_EQ(Codes(talk.Send(Block(0, 0x10), 1s)), "");
    // After two seconds, the 'N' comes and the 'J' for the clock read follows it.
    EXPECT_EQ(Codes(talk.Send(ReadClock(0), 1s)), "NJ");
}

// After a lost 'N' the host sends the block again: written in arrival order, it shifts the rest.
TEST(SimDevice, BlocksWrittenInArrivalOrderTakeAResentBlockTwice)
{
    Talk talk(Reticent(With([](Reticence& r) { r.BlocksInArrivalOrder = true; })));
    // Blocks are written one after another as they arrive, whatever their number. The resent block
    // 1 is taken twice, and block 7 is taken fourth.
    const std::pair<CommandFrame, std::string> steps[] = {
        {Command('g', 0, 0), "G"}, {Block(0, 0x10), "N"}, {Block(1, 0x11), "N"},
        {Block(1, 0x11), "N"},     {Block(7, 0x17), "N"}, {Command('q', 7, 128), "Q"},
    };
    for (const auto& [frame, codes] : steps)
        EXPECT_EQ(Codes(talk.Send(frame)), codes) << frame.Code() << frame.BlockNumber();
    EXPECT_EQ(talk.device.TakeFinishedImage(), Blocks({0x10, 0x11, 0x11, 0x17}));

    // No upload begun: the blocks go to the start all the same.
    EXPECT_EQ(Codes(talk.Send(Block(5, 0x25))), "N");
    // Without a 'g', the blocks still go to the start of the image, so the next image is this
    // single block.
    EXPECT_EQ(Codes(talk.Send(Command('q', 5, 128))), "Q");
    EXPECT_EQ(talk.device.TakeFinishedImage(), Blocks({0x25}));
}

struct RestartCase {
    const char* Name;
    Reticence Manner;
    std::string AfterRestart;       // the answers to blocks 2 and 3 and the 'q' after the announcement
    std::vector<std::uint8_t> Image;  // what the 'q' leaves, if anything
};

// Frame 4 (block 2) restarts the sensor: it announces itself again and has forgotten the upload.
TEST(SimDevice, ASensorThatRestartsMidUploadAnnouncesItselfAndForgetsTheUpload)
{
    const RestartCase cases[] = {
        {"blocks checked", {}, "bFbFQ", {}},
        {"blocks in arrival order", With([](Reticence& r) { r.BlocksInArrivalOrder = true; }), "NNQ",
         Blocks({0x12, 0x13})},
        {"least helpful", LeastHelpful(), "NNQ", Blocks({0x12, 0x13})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Faults faults;
        // Frame 4 is the block 2 sent after the 'g' and two blocks.
        faults.RestartFrames = {4};
        Reticence manner = c.Manner;
        // Delays, the stay question and repeats are turned off, so the codes after the restart
        // depend on the upload rules alone.
        manner.Delays.clear();
        manner.StayQuestionFirst = false;
        manner.AnnouncementRepeats = 1;
        Device device(Reticent(manner, faults));
        Micros now = 0us;
        const auto send = [&](const CommandFrame& frame, Micros span) {
            device.Receive(frame.Bytes, now);
            now += span;
            device.Advance(now);
            return Codes(Replies(device.TakeOutput(now)));
        };
        device.PortOpened(now);
        // The DTR pulse resets a device that resets on DTR alone. The others ignore it and are
        // reset by the opening just before.
        device.DtrChanged(false, now);
        device.DtrChanged(true, now + DtrResetPulse);
        now += DtrResetPulse + 10ms;
        device.Advance(now);
        ASSERT_EQ(Codes(Replies(device.TakeOutput(now))).front(), 'B');
        std::string codes;
        for (const auto& frame : {Command('g', 0, 0), Block(0, 0x10), Block(1, 0x11)})
            codes += send(frame, 1ms);
        EXPECT_EQ(codes, "GNN");
        EXPECT_EQ(send(Block(2, 0x12), 1ms), "") << "frame 4 not answered";
        // RestartHold is long enough for the announcement. The 'z' that arrived while the sensor
        // was off gets no 'Z'.
        const std::string announced = send(Command('z', 0, 2), RestartHold);
        // Both the leading 'B' and the missing 'Z' are checked in one comparison: the first code,
        // joined with the position of 'Z', must equal "B" followed by npos.
        EXPECT_EQ(announced.substr(0, 1) + std::to_string(announced.find('Z')), "B" + std::to_string(std::string::npos))
            << announced << ": announced, the frame that came while it was off unheard";
        codes.clear();
        for (const auto& frame : {Block(2, 0x12), Block(3, 0x13), Command('q', 3, 128)})
            codes += send(frame, 1ms);
        // With the upload forgotten, checked blocks are refused. Arrival-order blocks start a new
        // image from the next block.
        EXPECT_EQ(codes, c.AfterRestart) << "and frames go on being counted: no second restart";
        const auto image = device.TakeFinishedImage();
        EXPECT_EQ(image.value_or(std::vector<std::uint8_t>{}), c.Image);
    }
}

TEST(SimDevice, ARestartAsOnABrownOutForgetsTheUploadWhateverTheFrame)
{
    Talk talk;
    EXPECT_EQ(Codes(talk.Send(Command('g', 0, 0))), "G");
    talk.device.Restart(talk.now);
    // Nothing comes out until RestartHold has passed.
    EXPECT_TRUE(talk.Run(RestartHold - 1us).empty());
    EXPECT_EQ(Codes(Replies(talk.Run(1ms))), "Bb");
    // After the restart, a block is refused because the 'g' was forgotten.
    EXPECT_EQ(Codes(talk.Send(Block(0, 0x10))), "bF");

    Device detached(Unpaced());
    // A restart with the port closed announces nothing, even after a second.
    detached.Restart(0us);
    detached.Advance(1s);
    EXPECT_TRUE(detached.TakeOutput(1s).empty()) << "with the port closed, the opening resets it";
}

// The device resets on the DTR pulse alone: not on the opening, not on the closing.
TEST(SimDevice, ResetOnDtrOnlyIgnoresTheOpeningAndHoldsTheDeviceWhileDtrIsLow)
{
    // With no port open, the device powers up and announces itself to nobody.
    Device device(Reticent(With([](Reticence& r) { r.ResetOnDtrOnly = true; })));
    device.Advance(1s);
    EXPECT_EQ(Codes(Replies(device.TakeOutput(1s))), "Bb") << "powered up, heard by nobody";

    device.PortOpened(1s);
    device.Advance(5s);
    // With ResetOnDtrOnly set, opening the port resets nothing and brings no announcement.
    EXPECT_TRUE(device.TakeOutput(5s).empty()) << "the opening resets nothing";
    device.Receive(Command('g', 0, 0).Bytes, 5s);
    device.Advance(6s);
    EXPECT_EQ(Codes(Replies(device.TakeOutput(6s))), "G");
    device.PortClosed(6s);
    device.PortOpened(7s);
    device.Receive(Block(0, 0x10).Bytes, 7s);
    device.Advance(8s);
    // Neither the closing nor the reopening reset the device, so the upload begun by 'g' goes on.
    EXPECT_EQ(Codes(Replies(device.TakeOutput(8s))), "N") << "the upload goes on across a closing";

    device.DtrChanged(false, 8s);
    // The block arrives while DTR is low, and the device does not hear it.
    device.Receive(Block(1, 0x11).Bytes, 8s + 100ms);
    device.Advance(10s);
    EXPECT_TRUE(device.TakeOutput(10s).empty()) << "held in reset while DTR is low";
    EXPECT_EQ(device.Mode(), DeviceMode::Resetting);
    device.DtrChanged(true, 10s);
    device.Advance(11s);
    // Raising DTR ends the reset and brings the announcement.
    EXPECT_EQ(Codes(Replies(device.TakeOutput(11s))), "Bb");
    device.Receive(Block(1, 0x11).Bytes, 11s);
    device.Advance(12s);
    // The reset forgot the upload, so block 1 is refused.
    EXPECT_EQ(Codes(Replies(device.TakeOutput(12s))), "bF") << "the reset forgot the upload";
}

// Only a device told to reset on DTR alone listens to it.
TEST(SimDevice, TheDefaultDeviceTakesTheOpeningForTheResetAndNoDtrChange)
{
    Talk talk;
    // A default device ignores DTR and keeps answering frames while DTR is low.
    talk.device.DtrChanged(false, talk.now);
    EXPECT_EQ(Codes(talk.Send(Command('z', 0, 2))), "Z");
    talk.device.DtrChanged(true, talk.now);
    // Raising DTR again brings no announcement, so no reset took place.
    EXPECT_TRUE(talk.Run(2s).empty());
}

// All the manners at once, from the power-up to the first block.
TEST(SimDevice, TheLeastHelpfulDeviceFromItsPowerUpToAnUpload)
{
    Device device(Reticent(LeastHelpful()));
    Micros now = 0us;
    const auto run = [&](Micros span, const std::optional<CommandFrame>& frame = std::nullopt) {
        if (frame)
            device.Receive(frame->Bytes, now);
        now += span;
        device.Advance(now);
        return Replies(device.TakeOutput(now));
    };
    // The device asks 'Y' at power-up. Unanswered, it then runs its application.
    EXPECT_EQ(Codes(run(10s)), "Y") << "asked at the power-up, with no port open";
    EXPECT_EQ(device.Mode(), DeviceMode::Application);
    device.PortOpened(now);
    // Opening the port resets nothing. The application ignores the 'p'.
    EXPECT_EQ(Codes(run(1s, Command('p', 1, 5, {'1', '0', '5', 'F', 'Q'}))), "") << "the opening reset nothing";

    device.DtrChanged(false, now);
    now += DtrResetPulse;
    device.DtrChanged(true, now);
    // The DTR pulse resets the device, and it asks 'Y' again.
    EXPECT_EQ(Codes(run(100ms)), "Y");
    const auto announced = run(5s, Command('s', 1, 128));
    // The 's' gets no reply of its own. After it come ten bare 'B's within five seconds.
    EXPECT_EQ(Codes(announced), std::string(10, 'B')) << "bare, repeated, and nothing for the 's' itself";
    const auto said = run(1ms, Command('p', 1, 5, {'1', '0', '5', 'F', 'Q'}));
    ASSERT_EQ(Codes(said), "b");
    // The settings are confirmed by text alone.
    EXPECT_EQ(said[0].Text(), "Saved: interval 5 min, rod FULL at once: no, low power: yes");
    for (const auto& r : {announced[0], said[0]})
        EXPECT_EQ(r.Bytes[ReplyChecksumOffset] | r.Bytes[ReplyChecksumOffset + 1], 0) << r.Code;
    EXPECT_EQ(Codes(run(1s, Command('s', 1, 128))), "");
    // A stray 'q' with no upload under way gets no answer.
    EXPECT_EQ(Codes(run(1s, Command('q', 0, 128))), "") << "no upload under way";
    EXPECT_EQ(Codes(run(3s - 1us, Command('g', 0, 0))), "");
    // The 'G' comes at exactly 3 s, the 'g' delay.
    EXPECT_EQ(Codes(run(1us)), "G");
    // A lone block 4 is answered. Arrival order puts it at the start of the image.
    EXPECT_EQ(Codes(run(3s, Block(4, 0x14))), "N");
    EXPECT_EQ(Codes(run(3s, Command('q', 4, 128))), "Q");
    EXPECT_EQ(device.TakeFinishedImage(), Blocks({0x14}));
}

// The adapter model: bytes held until a packet fills or the latency timer runs out.
TEST(UsbAdapter, HandsOverFullPacketsAtOnceAndTheRestWhenItsTimerRunsOut)
{
    sim::UsbAdapter adapter(16ms);
    const std::vector<std::uint8_t> reply(71, 0x7E);
    adapter.Take(reply, 0ms);
    // A full packet is handed over at once.
    EXPECT_EQ(adapter.Release(0ms).size(), sim::AdapterPacketBytes);
    // The rest of the 71 bytes waits for the 16 ms latency timer, and 15 ms is not enough.
    EXPECT_TRUE(adapter.Release(15ms).empty());
    ASSERT_TRUE(adapter.NextDue());
    EXPECT_EQ(*adapter.NextDue(), 16ms);
    // At 16 ms the remainder is handed over, and nothing is left pending.
    EXPECT_EQ(adapter.Release(16ms).size(), 71 - sim::AdapterPacketBytes);
    EXPECT_FALSE(adapter.NextDue());

    sim::UsbAdapter none(0ms);
    none.Take(reply, 0ms);
    // With zero latency, all 71 bytes are handed over at once.
    EXPECT_EQ(none.Release(0ms).size(), 71u);
}
