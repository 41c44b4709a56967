#pragma once
// A main window and the real torvel-sim process on COM9 in a link directory of the test's own.
#include <gtest/gtest.h>

#include <QApplication>
#include <fstream>
#include <iterator>
#include <random>

#include "harness/SimProcess.h"
#include "harness/TempDir.h"
#include "platform/winapi/WinComm.h"
#include "protocol/ImageBlocks.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FileText.h"
#include "tests/support/FormProbe.h"
#include "tests/support/IsolatedPorts.h"

class SimEndToEnd : public ::testing::Test {
protected:
    ~SimEndToEnd() override
    {
        if (form && TForm1Probe(*form).IsPortOpen())
            CloseHandle(TForm1Probe(*form).hCom());  // the window leaves its port to the end of the process
        delete form;
    }

    void Start(std::vector<std::string> options = {})
    {
        options.insert(options.begin(), {"--no-pacing", "--turnaround", "0", "--save-image", SavedImage().string()});
        sim = std::make_unique<SimProcess>(TORVEL_SIM_PATH, ports.LinkDir(), options, work.Path / "sim.log");
        ASSERT_TRUE(sim->Ready()) << SimLog();
        form = new TForm1(Application);
    }

    std::filesystem::path SavedImage() const { return work.Path / "saved.bin"; }

    std::string SimLog() const { return FileText(work.Path / "sim.log"); }

    template <typename Done>
    bool RunUntil(Done done, int boundMs = 10000)
    {
        return RunLoopUntil(done, boundMs);
    }

    bool HasLine(const std::string& line)
    {
        for (int i = 0; i < form->Memo1->LineCount(); ++i)
            if (form->Memo1->Line(i) == line)
                return true;
        return false;
    }

    std::string MemoText()
    {
        std::string text;
        for (int i = 0; i < form->Memo1->LineCount(); ++i)
            text += form->Memo1->Line(i) + "\n";
        return text;
    }

    bool HasLineStarting(const std::string& start)
    {
        for (int i = 0; i < form->Memo1->LineCount(); ++i)
            if (form->Memo1->Line(i).rfind(start, 0) == 0)
                return true;
        return false;
    }

    // Opens COM9 by its number and waits for the bootloader's announcement.
    void OpenAndWaitForBootloader(const std::string& announcement = "TORVEL bootloader 1.3, ID 0042, simulated")
    {
        form->lblPort->SetText("9");
        form->Open_port->Click();
        ASSERT_TRUE(TForm1Probe(*form).IsPortOpen()) << (dialogs.Boxes.empty() ? "" : dialogs.Boxes[0].Text);
        ASSERT_TRUE(RunUntil([&] { return form->Timer3->Enabled() && HasLine(announcement); })) << SimLog();
    }

    std::vector<std::uint8_t> RandomImage(std::size_t size)
    {
        std::mt19937 random(size);
        std::vector<std::uint8_t> image(size);
        for (auto& b : image)
            b = static_cast<std::uint8_t>(random());
        return image;
    }

    // What the device receives of an image: every block whole, the last one filled with 0xFF.
    static std::vector<std::uint8_t> Padded(std::vector<std::uint8_t> image)
    {
        image.resize((image.size() + ImageBlockSize - 1) / ImageBlockSize * ImageBlockSize, ImageFillByte);
        return image;
    }

    // Chooses the image, presses Upload and waits for the 'Q' that ends it.
    void Upload(const std::vector<std::uint8_t>& image)
    {
        dialogs.ChosenFiles.push_back(work.File("image.bin", image));
        form->Find_New_SWClick(form->Find_New_SW);
        form->ButChangeSWClick(form->ButChangeSW);
        ASSERT_FALSE(form->Open_port->Enabled());
        ASSERT_TRUE(RunUntil([&] { return form->Open_port->Enabled(); }, 120000)) << SimLog();
        EXPECT_FALSE(form->ProgressBar1->Visible());
    }

    std::vector<std::uint8_t> Saved() const
    {
        std::ifstream in(SavedImage(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    IsolatedPorts ports;
    TempDir work;
    DialogRecorder dialogs;
    std::unique_ptr<SimProcess> sim;
    TForm1* form = nullptr;
};
