// The settings commands: what each puts into the frame, and what each refuses.
#include <gtest/gtest.h>

#include <functional>

#include "protocol/SettingsPayload.h"
#include "tests/support/FormFixture.h"
#include "tests/support/ShownBox.h"

class SettingsCommandsTest : public FormFixture {
protected:
    SettingsCommandsTest() { MakeReady(); }

    std::vector<std::uint8_t> SentPayload(std::size_t count)
    {
        const CommandFrame frame = LastSent();
        return {frame.Payload(), frame.Payload() + count};
    }

    void ExpectHeader(const CommandFrame& frame, char code, std::uint16_t block, std::uint16_t length)
    {
        EXPECT_EQ(frame.Code(), code);
        EXPECT_EQ(frame.BlockNumber(), block);
        EXPECT_EQ(frame.Length(), length);
        EXPECT_EQ(frame.Checksum(), CommandChecksum(frame));
        EXPECT_EQ(frame.Bytes[0], '*');
    }
};

TEST_F(SettingsCommandsTest, CurrentSettingsPayload)
{
    form->Intrval_Lbl->SetText("5");
    form->sLowPowChkBx->SetChecked(true);
    Probe().ErrCount() = 5;
    form->ButChngPLLset->Click();
    ASSERT_EQ(device->Writes.size(), 1u);
    ExpectHeader(LastSent(), 'p', 1, 5);
    EXPECT_EQ(SentPayload(5), (std::vector<std::uint8_t>{0x31, 0x30, 0x35, 0x46, 0x51}));
    EXPECT_EQ(Probe().ErrCount(), 0);

    form->ChkBx_Gerk->SetChecked(true);
    form->sLowPowChkBx->SetChecked(false);
    form->ButChngPLLset->Click();
    EXPECT_EQ(SentPayload(5), (std::vector<std::uint8_t>{'1', '0', '5', 'G', 'P'}));
}

TEST_F(SettingsCommandsTest, IntervalDigits)
{
    for (const auto& [text, tens, units] : {std::tuple{"10", '1', '0'}, std::tuple{"7", '0', '7'},
                                            std::tuple{"007", '0', '7'}, std::tuple{"1", '0', '1'}}) {
        SCOPED_TRACE(text);
        form->Intrval_Lbl->SetText(text);
        form->ButChngPLLset->Click();
        const auto payload = SentPayload(3);
        EXPECT_EQ(payload[1], tens);
        EXPECT_EQ(payload[2], units);
    }
    EXPECT_TRUE(dialogs.Boxes.empty());
}

TEST_F(SettingsCommandsTest, IntervalOutOfRangeIsRefused)
{
    struct Case {
        const char* text;
        const char* message;
        unsigned icon;
    };
    for (const Case& c : {Case{"0", "Please enter valid interval sending between 1-10", MB_ICONWARNING},
                          Case{"", "Please enter valid interval sending between 1-10", MB_ICONWARNING},
                          Case{"-3", "Please enter valid interval sending between 1-10", MB_ICONWARNING},
                          Case{"11", "Interval sending more then 10 min", MB_ICONINFORMATION},
                          Case{"4294967297", "Interval sending more then 10 min", MB_ICONINFORMATION}}) {
        SCOPED_TRACE(c.text);
        dialogs.Boxes.clear();
        Probe().ErrCount() = 4;
        form->Intrval_Lbl->SetText(c.text);
        form->ButChngPLLset->Click();
        EXPECT_TRUE(ShowedOnlyBox(dialogs, {c.message, "", MB_TASKMODAL | c.icon, MessageBoxKind::Win32}));
        EXPECT_TRUE(device->Writes.empty());
        EXPECT_EQ(Probe().ErrCount(), 4);
    }
}

TEST_F(SettingsCommandsTest, RefusedIntervalLeavesTheFrameForARetransmission)
{
    form->ButExit->Click();
    const CommandFrame sent = LastSent();
    form->Intrval_Lbl->SetText("11");
    form->ButChngPLLset->Click();
    EXPECT_EQ(Probe().TxFrame().Bytes, sent.Bytes);

    Reply('R');
    ASSERT_EQ(device->Writes.size(), 2u);
    EXPECT_EQ(LastSent().Bytes, sent.Bytes);
    EXPECT_EQ(LastSent().Checksum(), CommandChecksum(LastSent()));
}

TEST_F(SettingsCommandsTest, DeviceId)
{
    Probe().ErrCount() = 2;
    form->Lbl_ID_dev->SetText("0042");
    form->ButCh_ID_dev->Click();
    ExpectHeader(LastSent(), 'i', 0, 2);
    EXPECT_EQ(SentPayload(2), (std::vector<std::uint8_t>{0x2A, 0x00}));
    EXPECT_EQ(Probe().DevID(), 42);
    EXPECT_EQ(Probe().ErrCount(), 0);

    form->Lbl_ID_dev->SetText("9999");
    form->ButCh_ID_dev->Click();
    EXPECT_EQ(SentPayload(2), (std::vector<std::uint8_t>{0x0F, 0x27}));

    for (const char* wrong : {"123", "12345", ""}) {
        SCOPED_TRACE(wrong);
        dialogs.Boxes.clear();
        const auto before = Probe().TxFrame().Bytes;
        form->Lbl_ID_dev->SetText(wrong);
        form->ButCh_ID_dev->Click();
        EXPECT_TRUE(ShowedOnlyBox(dialogs, {"Digit of ID Device shall contain 4 signs", "",
                                            MB_TASKMODAL | MB_ICONWARNING, MessageBoxKind::Win32}));
        EXPECT_EQ(Probe().TxFrame().Bytes, before) << "nothing written";
        EXPECT_EQ(Probe().DevID(), 9999);
    }
    EXPECT_EQ(device->Writes.size(), 2u);
}

TEST_F(SettingsCommandsTest, ClockReadAsksForTheChosenSensor)
{
    form->CmbBx_Sel_sens->SetItemIndex(2);  // "Num 3"
    form->Lbl_PLLM->SetText("8");           // ignored by Read
    Probe().ErrCount() = 7;
    form->ButFill->Click();
    ExpectHeader(LastSent(), 'j', 0, 2);
    const auto payload = SentPayload(41);
    EXPECT_EQ(std::vector<std::uint8_t>(payload.begin(), payload.begin() + 40), std::vector<std::uint8_t>(40, 0xFF));
    EXPECT_EQ(payload[40], 0x02);
    EXPECT_EQ(Probe().ErrCount(), 0);
}

TEST_F(SettingsCommandsTest, ClockChangeWritesTheFilledFields)
{
    form->Lbl_PLLM->SetText("8");
    form->ButChngFREQ->Click();
    auto payload = SentPayload(41);
    for (std::size_t i = 0; i < 40; ++i) {
        if (i == 4 || i == 5)
            continue;
        EXPECT_EQ(payload[i], 0xFF) << "byte " << i;
    }
    EXPECT_EQ(payload[4], 0x08);
    EXPECT_EQ(payload[5], 0x00);
    EXPECT_EQ(payload[40], 0x00);

    form->Lbl_PLLM->SetText("");
    form->Lbl_HCLK->SetText("168000000");
    form->Lbl_PLLN->SetText("70000");
    form->ButChngFREQ->Click();
    payload = SentPayload(41);
    EXPECT_EQ(std::vector<std::uint8_t>(payload.begin() + 20, payload.begin() + 24),
              (std::vector<std::uint8_t>{0x00, 0x7A, 0x03, 0x0A}));
    EXPECT_EQ(payload[6], 0x70);
    EXPECT_EQ(payload[7], 0x11);
    EXPECT_EQ(payload[4], 0xFF);
}

TEST_F(SettingsCommandsTest, EveryShownClockValueGoesBackAsItCame)
{
    // A Read, then CHANGE with the edits as the 'J' reply filled them, sends the block back.
    for (const std::uint32_t hclk : {0u, 1u, 168000000u, 2147483647u, 2147483648u, 4294967295u}) {
        SCOPED_TRACE(hclk);
        ReplyPayload reply{};
        std::fill(reply.begin(), reply.begin() + ClockBlockSize, 0xFF);
        for (int i = 0; i < 4; ++i)
            reply[20 + i] = static_cast<std::uint8_t>(hclk >> (8 * i));
        reply[4] = 0x34;  // PLLM 0x1234; the other 2-byte fields stay 65535
        reply[5] = 0x12;
        Reply('J', reply);
        EXPECT_EQ(form->Lbl_HCLK->Text(), std::to_string(hclk));

        form->ButChngFREQ->Click();
        const auto sent = SentPayload(ClockBlockSize);
        for (const auto& field : ClockFields)
            for (std::size_t i = field.Offset; i < field.Offset + field.Size; ++i)
                EXPECT_EQ(sent[i], reply[i]) << "byte " << i;
    }
}

TEST_F(SettingsCommandsTest, ParametersAbove2147483647KeepTheirBits)
{
    form->lblParam1->SetText("4294967295");
    form->lblParam2->SetText("2147483648");
    form->ButCHEXTPARAM->Click();
    EXPECT_EQ(SentPayload(8), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80}));
}

TEST_F(SettingsCommandsTest, ExtendedParameters)
{
    form->lblParam1->SetText("1");
    form->lblParam2->SetText("");
    form->lblParam6->SetText("-2");
    Probe().TxFrame().Payload()[30] = 0x5A;  // beyond the 24 bytes: left as it was
    Probe().ErrCount() = 9;
    form->ButCHEXTPARAM->Click();
    ExpectHeader(LastSent(), 'z', 0, 2);
    const auto payload = SentPayload(31);
    EXPECT_EQ(std::vector<std::uint8_t>(payload.begin(), payload.begin() + 8),
              (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<std::uint8_t>(payload.begin() + 20, payload.begin() + 24),
              (std::vector<std::uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(payload[30], 0x5A);
    EXPECT_EQ(Probe().ErrCount(), 0);
}

TEST_F(SettingsCommandsTest, ExitCarriesThePreviousPayloadAndKeepsTheErrorCount)
{
    form->Intrval_Lbl->SetText("3");
    form->ButChngPLLset->Click();
    const auto previous = SentPayload(128);
    Probe().ErrCount() = 6;
    form->ButExit->Click();
    ExpectHeader(LastSent(), 'x', 1, 128);
    EXPECT_EQ(SentPayload(128), previous);
    EXPECT_EQ(Probe().ErrCount(), 6);

    Reply('Y');
    ExpectHeader(LastSent(), 's', 1, 128);
    EXPECT_EQ(SentPayload(128), previous);
    EXPECT_EQ(Probe().ErrCount(), 6);
}

TEST_F(SettingsCommandsTest, ExitFromAFreshWindowSumsToF9)
{
    form->ButExit->Click();
    const CommandFrame frame = LastSent();
    EXPECT_EQ(frame.Bytes[136], 0xF9);
    EXPECT_EQ(frame.Bytes[137], 0x00);
    for (std::size_t i = 6; i < 136; ++i)
        ASSERT_EQ(frame.Bytes[i], 0) << i;
}

// A command that did not go out is told with what the port failed at, and the port is freed as
// after a line test's failed send; the device's own texts and boxes stay untouched.
TEST_F(SettingsCommandsTest, ACommandThatDidNotGoOutIsToldWithItsCause)
{
    const std::string gone = "is the adapter plugged in, and the sensor connected and powered?";
    struct Failure {
        const char* name;
        std::function<void(bool)> set;
        std::string words;
    };
    const std::vector<Failure> failures = {
        {"the write fails", [&](bool on) { device->Fail(MemoryCommDevice::Call::Write, on); }, "writing to it failed: " + gone},
        {"the write times out", [&](bool on) { device->WriteLimit = on ? 10 : MAXDWORD; },
         "a frame did not leave it: its driver or the adapter has stopped sending; unplug the adapter and plug it "
         "in again"},
        {"the status query fails", [&](bool on) { device->Fail(MemoryCommDevice::Call::Status, on); },
         "it no longer answers a status query: " + gone},
    };
    const std::vector<std::pair<const char*, std::function<void()>>> commands = {
        {"settings", [&] { form->ButChngPLLset->Click(); }},
        {"device ID", [&] { form->ButCh_ID_dev->Click(); }},
        {"clock", [&] { form->ButChngFREQ->Click(); }},
        {"parameters", [&] { form->ButCHEXTPARAM->Click(); }},
        {"exit", [&] { form->ButExit->Click(); }},
        {"stay, the answer to the device's question", [&] { form->ButStayBLClick(nullptr); }},
    };
    form->Intrval_Lbl->SetText("5");
    form->Lbl_ID_dev->SetText("1234");
    for (const auto& failure : failures)
        for (const auto& [name, command] : commands) {
            SCOPED_TRACE(std::string(failure.name) + ", " + name);
            form->Memo1->Clear();
            form->Open_port->SetEnabled(false);
            failure.set(true);
            command();
            failure.set(false);
            ASSERT_EQ(form->Memo1->LineCount(), 1);
            EXPECT_EQ(form->Memo1->Line(0), "COM7: the command did not go out: " + failure.words);
            EXPECT_TRUE(form->Open_port->Enabled()) << "the port is freed";
            EXPECT_TRUE(Probe().IsPortOpen()) << "and stays open for the operator to close";
            EXPECT_TRUE(dialogs.Boxes.empty());
        }

    form->Memo1->Clear();
    form->ButChngPLLset->Click();
    EXPECT_EQ(form->Memo1->LineCount(), 0) << "a command that went out is not told";
}
