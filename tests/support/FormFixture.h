#pragma once
// A main window on an in-memory port registered as COM7, with no real port in sight.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "harness/TempDir.h"
#include "platform/winapi/WinComm.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FormProbe.h"
#include "tests/support/IsolatedPorts.h"
#include "tests/support/MemoryCommDevice.h"
#include "tests/support/Replies.h"

class FormFixture : public ::testing::Test {
protected:
    FormFixture()
    {
        RegisterTestDevice(7, device);
        form = new TForm1(Application);
    }

    ~FormFixture() override
    {
        device->Fail(MemoryCommDevice::Call::Close, false);
        if (Probe().IsPortOpen())
            CloseHandle(Probe().hCom());  // the window leaves its port to the end of the process
        delete form;
        UnregisterTestDevices();
    }

    TForm1Probe Probe() { return TForm1Probe(*form); }

    void OpenPort()
    {
        form->lblPort->SetText("7");
        form->Open_port->Click();
        ASSERT_TRUE(Probe().IsPortOpen());
    }

    // Runs reply-poll ticks until the input queue is empty (or a bound of ticks is reached).
    void Poll(int maxTicks = 1000)
    {
        for (int i = 0; i < maxTicks && !device->Input.empty() && Probe().IsPortOpen(); ++i)
            form->Timer1Timer(nullptr);
    }

    void Deliver(const std::vector<std::uint8_t>& bytes)
    {
        device->Feed(bytes);
        Poll();
    }

    void Reply(char code, const ReplyPayload& payload = {}, bool goodChecksum = true)
    {
        Deliver(ReplyBytes(code, payload, goodChecksum));
    }

    // Port open and the bootloader announced, with nothing sent yet.
    void MakeReady()
    {
        OpenPort();
        Reply('B');
        device->Writes.clear();
        device->Written.clear();
        dialogs.Boxes.clear();
    }

    std::vector<CommandFrame> SentFrames() const
    {
        std::vector<CommandFrame> frames;
        for (const auto& write : device->Writes) {
            CommandFrame frame;
            std::copy_n(write.begin(), std::min(write.size(), CommandFrameSize), frame.Bytes.begin());
            frames.push_back(frame);
        }
        return frames;
    }

    CommandFrame LastSent() const
    {
        const auto frames = SentFrames();
        return frames.empty() ? CommandFrame{} : frames.back();
    }

    IsolatedPorts ports;
    FakeClock clock;
    DialogRecorder dialogs;
    std::shared_ptr<MemoryCommDevice> device = std::make_shared<MemoryCommDevice>();
    TForm1* form = nullptr;
};
