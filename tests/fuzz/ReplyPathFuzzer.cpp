// Arbitrary bytes from the device through the reply path, exactly as the poll reads them: the
// start byte scan, the rest of the reply, FindReply and the dispatch of every reply code, with
// the sends that the replies make. Each input first picks the state the window is in: an image
// loaded or not, a line test or an upload at any step, the bootloader ready or not, the echo
// drain on or off, how the operator answers the boxes, and whether the port fails under way.
#include <QApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/winapi/CommDevice.h"
#include "platform/winapi/WinComm.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FormProbe.h"
#include "tests/support/MemoryCommDevice.h"

namespace {

// Answers every box at once, Yes or No by the input's choice, and never blocks.
class AnsweringHook final : public DialogHook {
public:
    int MessageBox(const MessageBoxRequest&) override
    {
        ++Shown;
        const bool yes = (Answers >> (Shown % 8)) & 1u;
        return yes ? IDYES : IDNO;
    }
    bool OpenFile(const std::string&, std::string&) override { return false; }

    std::uint8_t Answers = 0;
    unsigned Shown = 0;
};

// The port layer's waits pass at once. All that the device sends is in the input queue before
// the first tick, so a wait ends at its first query or at its bound: big steps change neither.
class CoarseClock final : public FakeClock {
public:
    void PollPause() override { Now += 25; }
};

struct Harness {
    CoarseClock clock;
    AnsweringHook hook;
    std::shared_ptr<MemoryCommDevice> device = std::make_shared<MemoryCommDevice>();
    TForm1* form = nullptr;
};

Harness* harness = nullptr;

// A byte that picks among n choices.
unsigned Pick(std::uint8_t byte, unsigned n) { return byte % n; }

void Arrange(Harness& h, const std::uint8_t* config)
{
    TForm1& form = *h.form;
    TForm1Probe probe(form);
    MemoryCommDevice& device = *h.device;

    for (auto call : {MemoryCommDevice::Call::Status, MemoryCommDevice::Call::Read, MemoryCommDevice::Call::Write,
                      MemoryCommDevice::Call::Close})
        device.Fail(call, false);
    device.OnStatus = nullptr;
    device.Input.clear();
    if (!probe.IsPortOpen())
        form.Open_portClick(nullptr);
    device.Written.clear();
    device.Writes.clear();
    device.Lines.clear();
    device.Purges.clear();
    if (form.Memo1->LineCount() > 0)
        form.ButClearClick(nullptr);

    const std::uint8_t flags = config[0];
    form.Timer3->SetEnabled(flags & 0x01);
    device.Echo = flags & 0x02;
    // The echo drain, and rarer still without an echo: its wait of five seconds is long.
    probe.EchoDrain() = (flags & 0x44) == 0x44 && (device.Echo || (flags & 0x80)) ? 1 : 0;
    probe.UploadPending() = (flags & 0x08) ? 'g' : 0xFF;
    probe.TransferRunning() = flags & 0x10;
    form.Open_port->SetEnabled(!(flags & 0x20));
    h.hook.Answers = config[1];
    h.hook.Shown = 0;

    // The image: none, or one of a few sizes, with the transfer at any block of it.
    const unsigned image = Pick(config[2], 5);
    static constexpr std::uint32_t Sizes[] = {0, 1, 128, 300, 65535};
    probe.BinLoaded() = image != 0;
    probe.BinSize() = Sizes[image];
    probe.BlockCount() = BlockCountFor(Sizes[image]);
    probe.BlockNum() = probe.BlockCount() == 0 ? 0 : static_cast<std::uint16_t>(config[3] % (probe.BlockCount() + 1));
    probe.TestRound() = static_cast<std::uint16_t>(Pick(config[4], 12));
    probe.ErrCount() = static_cast<std::int32_t>(Pick(config[5], 24));
    probe.TxFrame().Bytes.fill(config[6]);
    probe.TxFrame().Bytes[0] = CommandStartByte;

    // The port may fail under way: after this many status queries (0: never).
    if (const unsigned after = config[7]; after != 0) {
        const auto call = (after & 1) ? MemoryCommDevice::Call::Status : MemoryCommDevice::Call::Read;
        device.OnStatus = [&device, call, after, queries = 0u]() mutable {
            if (++queries == after)
                device.Fail(call);
        };
    }
}

constexpr std::size_t ConfigSize = 8;

// A state the window must never be in is a finding like a crash.
void Require(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

void CheckState(Harness& h)
{
    TForm1& form = *h.form;
    TForm1Probe probe(form);
    Require(probe.TxFrame().Bytes[0] == CommandStartByte, "the frame's start byte was overwritten");
    Require(probe.BlockNum() <= probe.BlockCount(), "a block beyond the image");
    Require(!form.iLedReady->Active() || form.Timer3->Enabled(), "the LED is lit while not ready");
    if (!probe.IsPortOpen()) {
        Require(!form.Timer1->Enabled() && !form.Timer3->Enabled(), "a closed port is still polled or ready");
        Require(form.Open_port->Enabled() && form.Open_port->Caption() == "Open port",
                "a closed port can't be opened again");
        Require(!form.ProgressBar1->Visible() && !form.LabelPrgrsBar->Visible(),
                "a test or upload goes on without a port");
    }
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
    h.device->Feed(std::vector<std::uint8_t>(data + ConfigSize, data + size));

    // The poll's ticks until the device has nothing more to say. An 'X' or a lost port closes
    // it: the operator opens it again a few times, as long as the device has more to say.
    TForm1Probe probe(*h.form);
    int openings = 0;
    for (std::size_t tick = 0; tick < size + 8 && !h.device->Input.empty(); ++tick) {
        if (!probe.IsPortOpen()) {
            if (++openings > 3)
                break;
            h.form->Open_portClick(nullptr);
            if (!probe.IsPortOpen())
                break;
        }
        h.form->Timer1Timer(nullptr);
        CheckState(h);
    }
    // What the loop would deliver between ticks (repaints, layout requests): here, as in the
    // program, it must not pile up.
    QCoreApplication::sendPostedEvents();
    return 0;
}
