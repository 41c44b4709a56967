// Arbitrary bytes from the device through the reply path, exactly as the poll reads them: the
// start byte scan, the rest of the reply, FindReply and the dispatch of every reply code, with
// the sends that the replies make. Each input first picks the state the window is in: an image
// loaded or not, a line test or an upload at any step, the bootloader ready or not, the echo
// drain on or off, how the operator answers the boxes and how long each box stays open, and how
// the port fails under way. Every frame the window writes is checked as it goes out.
#include <QApplication>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>

#include "platform/setupapi/PortFacts.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/winapi/CommDevice.h"
#include "platform/winapi/WinComm.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FormProbe.h"
#include "tests/support/MemoryCommDevice.h"

namespace {

struct Harness;
Harness* harness = nullptr;
void LoopStep(Harness& h);

// Answers every box, Yes or No by the input's choice, after its modal loop has run the timers
// for a few ticks, as they keep firing under a box that is open.
class AnsweringHook final : public DialogHook {
public:
    int MessageBox(const MessageBoxRequest&) override
    {
        const unsigned box = Shown++;
        for (unsigned tick = ((Ticks >> (2 * (box % 4))) & 3u) + 1; tick > 0; --tick)
            LoopStep(*harness);
        const bool yes = (Answers >> (box % 8)) & 1u;
        return yes ? IDYES : IDNO;
    }
    bool OpenFile(const std::string&, std::string&) override { return false; }

    std::uint8_t Answers = 0;
    std::uint8_t Ticks = 0;  // two bits a box: 1 to 4 loop steps before its answer
    unsigned Shown = 0;
};

// The port layer's waits pass at once. The device's bytes come per status query, not per
// millisecond, so a wait ends at the same query or at its bound: big steps change neither.
class CoarseClock final : public FakeClock {
public:
    void PollPause() override { Now += 25; }
};

struct Harness {
    CoarseClock clock;
    AnsweringHook hook;
    std::shared_ptr<MemoryCommDevice> device = std::make_shared<MemoryCommDevice>();
    TForm1* form = nullptr;
    std::size_t ticksLeft = 0;    // the poll ticks this input may still take, boxes' loops included
    std::size_t writesSeen = 0;   // the device's writes checked so far
    std::uint8_t timerMix = 0;    // how often Timer2 and Timer3 fire between the poll's ticks
    unsigned steps = 0;
    unsigned imageKey = ~0u;  // the image in BinBuf: its size and its bytes' pattern
    std::deque<std::uint8_t> coming;  // what the device has still to send
    unsigned pace = 0;                // bytes arriving at each status query; 0: all before the first tick
    bool Quiet() const { return device->Input.empty() && coming.empty(); }
};

// A byte that picks among n choices.
unsigned Pick(std::uint8_t byte, unsigned n) { return byte % n; }

// A state or a frame the window must never have is a finding like a crash.
void Require(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

void CheckWrites(Harness& h)
{
    TForm1Probe probe(*h.form);
    for (; h.writesSeen < h.device->Writes.size(); ++h.writesSeen) {
        const auto& write = h.device->Writes[h.writesSeen];
        Require(write.size() == CommandFrameSize, "a write that is not one whole frame");
        CommandFrame frame;
        std::copy(write.begin(), write.end(), frame.Bytes.begin());
        Require(frame.Bytes[0] == CommandStartByte, "a frame without its start byte");
        Require(frame.Checksum() == CommandChecksum(frame), "a frame with a wrong checksum");
        if (frame.Code() == command::Block) {
            const std::size_t block = frame.BlockNumber();
            Require(block < probe.BlockCount(), "a block beyond the image sent");
            for (std::size_t i = 0; i < ImageBlockSize; ++i) {
                const std::size_t at = block * ImageBlockSize + i;
                Require(frame.Payload()[i] == (at < ImageCapacity ? probe.BinBuf()[at] : ImageFillByte),
                        "a block that is not the image's");
            }
        } else if (frame.Code() == command::EndUpload) {
            Require(probe.BlockCount() != 0 && probe.BlockNum() == probe.BlockCount(), "a 'q' before the last block");
        } else if (frame.Code() == command::Test) {
            Require(frame.BlockNumber() < 12, "a test frame past the twelfth");
        }
    }
}

void CheckState(Harness& h)
{
    TForm1& form = *h.form;
    TForm1Probe probe(form);
    Require(probe.TxFrame().Bytes[0] == CommandStartByte, "the frame's start byte was overwritten");
    Require(probe.BlockNum() <= probe.BlockCount(), "a block beyond the image");
    Require(form.ProgressBar1->Position() >= 0 && form.ProgressBar1->Position() <= 100, "the bar beyond 0 to 100");
    Require(!form.iLedReady->Active() || form.Timer3->Enabled(), "the LED is lit while not ready");
    if (!probe.IsPortOpen()) {
        Require(!form.Timer1->Enabled() && !form.Timer3->Enabled(), "a closed port is still polled or ready");
        Require(form.Open_port->Enabled() && form.Open_port->Caption() == "Open port",
                "a closed port can't be opened again");
        Require(!form.ProgressBar1->Visible() && !form.LabelPrgrsBar->Visible(),
                "a test or upload goes on without a port");
    }
}

// One turn of the event loop: the poll's tick, and now and then the line's and the LED's timer.
void LoopStep(Harness& h)
{
    if (h.ticksLeft == 0 || h.Quiet())
        return;
    --h.ticksLeft;
    TForm1& form = *h.form;
    const unsigned step = h.steps++;
    CheckWrites(h);
    if (form.Timer1->Enabled())
        form.Timer1Timer(nullptr);
    CheckWrites(h);
    CheckState(h);
    if (form.Timer2->Enabled() && step % ((h.timerMix & 7u) + 1) == 0)
        form.Timer2Timer(nullptr);
    if (form.Timer3->Enabled() && step % (((h.timerMix >> 3) & 7u) + 1) == 0)
        form.Timer3Timer(nullptr);
    CheckState(h);
}

constexpr std::size_t ConfigSize = 13;

// The frame a retransmission would repeat: one that the window could have sent last.
void ArrangeLastFrame(TForm1Probe& probe, std::uint8_t choice)
{
    CommandFrame& frame = probe.TxFrame();
    frame.Bytes.fill(choice);
    frame.Bytes[0] = CommandStartByte;
    const std::uint16_t sent = probe.BlockNum();
    switch (Pick(choice, 5)) {
    case 0: frame.SetCode(command::Settings); break;
    case 1:
        frame.SetCode(command::Test);
        frame.SetBlockNumber(probe.TestRound());
        break;
    case 2: frame.SetCode(command::BeginUpload); break;
    case 3:
        if (sent == 0) {
            frame.SetCode(command::Stay);
            break;
        }
        frame.SetCode(command::Block);
        frame.SetBlockNumber(static_cast<std::uint16_t>(sent - 1));
        frame.SetLength(FullPayloadLength);
        CopyBlock(probe.BinBuf(), static_cast<std::uint16_t>(sent - 1), frame.Payload());
        break;
    default: frame.SetCode(sent != 0 && sent == probe.BlockCount() ? command::EndUpload : command::Exit); break;
    }
    probe.FrameChecksum();
}

void Arrange(Harness& h, const std::uint8_t* config)
{
    TForm1& form = *h.form;
    TForm1Probe probe(form);
    MemoryCommDevice& device = *h.device;
    using Call = MemoryCommDevice::Call;

    for (auto call : {Call::Status, Call::Read, Call::Write, Call::Close})
        device.Fail(call, false);
    device.StuckOutput = 0;
    device.OnStatus = nullptr;
    device.Input.clear();
    // A frame held for a quiet line was built from the state of the input before; this one
    // arranges a state of its own.
    probe.HeldFrames().clear();
    if (!probe.IsPortOpen())
        form.Open_portClick(nullptr);
    device.Written.clear();
    device.Writes.clear();
    device.Lines.clear();
    device.Purges.clear();
    h.writesSeen = 0;
    if (form.Memo1->LineCount() > 0)
        form.ButClearClick(nullptr);

    const std::uint8_t flags = config[0];
    form.Timer3->SetEnabled(flags & 0x01);
    if (!form.Timer3->Enabled())
        form.iLedReady->SetActive(false);  // as the end of the ready state leaves it
    device.Echo = flags & 0x02;
    // The echo drain, and rarer still without an echo: its wait of five seconds is long.
    probe.EchoDrain() = (flags & 0x44) == 0x44 && (device.Echo || (flags & 0x80)) ? 1 : 0;
    probe.UploadPending() = (flags & 0x08) ? command::BeginUpload : 0xFF;
    probe.TransferRunning() = flags & 0x10;
    form.Open_port->SetEnabled(!(flags & 0x20));
    h.hook.Answers = config[1];
    h.hook.Ticks = config[10];
    h.hook.Shown = 0;
    h.timerMix = config[11];
    h.steps = 0;

    // The image: none, or one of a few sizes, with the transfer at any block of it.
    const unsigned image = Pick(config[2], 5);
    static constexpr std::uint32_t Sizes[] = {0, 1, 128, 300, 65535};
    probe.BinLoaded() = image != 0;
    probe.BinSize() = Sizes[image];
    probe.BlockCount() = BlockCountFor(Sizes[image]);
    if (const unsigned imageKey = image << 8 | config[6]; imageKey != h.imageKey) {
        h.imageKey = imageKey;
        auto& buf = probe.BinBuf();
        for (std::uint32_t i = 0; i < Sizes[image]; ++i)
            buf[i] = static_cast<std::uint8_t>(i * 7 + (i >> 7) + config[6]);
        std::fill(buf.begin() + Sizes[image], buf.end(), ImageFillByte);
    }
    const unsigned block = config[3] | (config[9] << 8);
    probe.BlockNum() = static_cast<std::uint16_t>(block % (probe.BlockCount() + 1u));
    probe.TestRound() = static_cast<std::uint16_t>(Pick(config[4], 12));
    probe.ErrCount() = static_cast<std::int32_t>(Pick(config[5], 24));
    ArrangeLastFrame(probe, config[6]);

    // The device's bytes come all at once, or a few at each status query, so that some arrive
    // after a send has dropped the input queue, or while a box is open. The port may fail under
    // way, after this many status queries (0: never).
    h.pace = config[12] % 9;
    const unsigned after = config[7];
    const unsigned fault = Pick(config[8], 6);
    device.OnStatus = [&h, &device, fault, after, queries = 0u]() mutable {
        for (unsigned n = 0; n < h.pace && !h.coming.empty(); ++n) {
            device.Input.push_back(h.coming.front());
            h.coming.pop_front();
        }
        if (++queries == after) {
            switch (fault) {
            case 0: device.Fail(Call::Status); break;  // unplugged
            case 1: device.Fail(Call::Read); break;
            case 2: device.Fail(Call::Write); break;
            case 3: device.StuckOutput = 7; break;  // the output never drains
            case 4:                                 // unplugged, and the handle won't close
                device.Fail(Call::Status);
                device.Fail(Call::Close);
                break;
            default:
                device.Fail(Call::Write);
                device.StuckOutput = 1;
                break;
            }
        }
    };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int qtArgc = 1;
    static char* qtArgv[] = {(*argc > 0) ? (*argv)[0] : const_cast<char*>("fuzz"), nullptr};
    // Kept to the end of the process: the fuzzer leaves by exit(), and the window must not be
    // torn down after the toolkit that it stands on.
    new QApplication(qtArgc, qtArgv);
    Application = new TApplication;
    harness = new Harness;
    SetDialogHook(&harness->hook);
    RegisterTestDevice(7, harness->device);
    // What the port list holds is not what this target explores: no scan of the machine's ports at
    // every opening, which the port's adapter latency would otherwise cost.
    SetPresentPortsSource([] { return std::vector<PortFacts>{}; });
    harness->form = new TForm1(Application);
    harness->form->lblPort->SetText("7");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < ConfigSize)
        return 0;
    Harness& h = *harness;
    Arrange(h, data);
    h.coming.assign(data + ConfigSize, data + size);
    if (h.pace == 0) {
        h.device->Feed(std::vector<std::uint8_t>(h.coming.begin(), h.coming.end()));
        h.coming.clear();
    }

    // The poll's ticks until the device has nothing more to say. An 'X' or a lost port closes
    // it: the operator opens it again a few times, as long as the device has more to say.
    TForm1Probe probe(*h.form);
    h.ticksLeft = size + 8;
    int openings = 0;
    while (h.ticksLeft > 0 && !h.Quiet()) {
        if (!probe.IsPortOpen()) {
            if (++openings > 3)
                break;
            h.form->Open_portClick(nullptr);
            if (!probe.IsPortOpen())
                break;
        }
        LoopStep(h);
    }
    CheckWrites(h);
    // What the loop would deliver between ticks (repaints, layout requests): here, as in the
    // program, it must not pile up.
    QCoreApplication::sendPostedEvents();
    return 0;
}
