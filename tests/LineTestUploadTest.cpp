// The line test and the firmware upload, each frame checked byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "protocol/LineTiming.h"
#include "tests/support/FormFixture.h"
#include "tests/support/ShownBox.h"

namespace {

// The window's guard after the last byte heard, in the port layer's whole milliseconds.
constexpr std::uint64_t GuardMs = std::chrono::ceil<std::chrono::milliseconds>(LineGuard).count();


std::vector<std::uint8_t> Image(std::size_t size)
{
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = static_cast<std::uint8_t>((i * 31 + 7) ^ (i >> 8));
    return image;
}

std::array<std::uint8_t, 128> ExpectedBlock(const std::vector<std::uint8_t>& image, std::size_t index)
{
    std::array<std::uint8_t, 128> block;
    block.fill(0xFF);
    for (std::size_t i = 0; i < 128 && index * 128 + i < image.size(); ++i)
        block[i] = image[index * 128 + i];
    return block;
}

std::array<std::uint8_t, 128> PayloadOf(const CommandFrame& frame)
{
    std::array<std::uint8_t, 128> payload;
    std::memcpy(payload.data(), frame.Payload(), 128);
    return payload;
}

}  // namespace

class LineTestUploadTest : public FormFixture {
protected:
    void Choose(const std::string& path)
    {
        dialogs.ChosenFiles.push_back(path);
        form->Find_New_SW->Click();
    }

    std::string Load(const std::vector<std::uint8_t>& image, const std::string& name = "fw.bin")
    {
        const std::string path = files.File(name, image);
        Choose(path);
        return path;
    }

    // Answers the twelve test frames; the first `bad` answers carry a wrong checksum.
    void AnswerLineTest(int bad = 0)
    {
        for (int i = 0; i < 12; ++i)
            Reply('T', {}, i >= bad);
    }

    // Runs the transfer to its end and checks every frame of it.
    void ExpectTransfer(const std::vector<std::uint8_t>& image)
    {
        const std::size_t blocks = (image.size() + 127) / 128;
        device->Writes.clear();
        Reply('G');
        for (std::size_t k = 0; k < blocks; ++k) {
            SCOPED_TRACE("block " + std::to_string(k));
            ASSERT_EQ(device->Writes.size(), k + 1);
            const CommandFrame frame = LastSent();
            EXPECT_EQ(frame.Code(), 'n');
            EXPECT_EQ(frame.BlockNumber(), k);
            EXPECT_EQ(frame.Length(), 128);
            EXPECT_EQ(PayloadOf(frame), ExpectedBlock(image, k));
            EXPECT_EQ(frame.Checksum(), CommandChecksum(frame));
            EXPECT_EQ(form->ProgressBar1->Position(), static_cast<int>((k + 1) * 100 / blocks));
            Reply('N');
        }
        ASSERT_EQ(device->Writes.size(), blocks + 1);
        const CommandFrame end = LastSent();
        EXPECT_EQ(end.Code(), 'q');
        EXPECT_EQ(end.BlockNumber(), blocks - 1);
        EXPECT_EQ(end.Length(), 128);
        EXPECT_EQ(PayloadOf(end), ExpectedBlock(image, blocks - 1));
        EXPECT_EQ(end.Checksum(), CommandChecksum(end));
        EXPECT_FALSE(form->Open_port->Enabled());

        Reply('Q');
        EXPECT_FALSE(form->ProgressBar1->Visible());
        EXPECT_FALSE(form->LabelPrgrsBar->Visible());
        EXPECT_TRUE(form->Open_port->Enabled());
        EXPECT_EQ(device->Writes.size(), blocks + 1);
    }

    TempDir files;
};

TEST_F(LineTestUploadTest, CleanLineTestSendsTwelveNumberedFrames)
{
    MakeReady();
    Probe().ErrCount() = 4;
    form->But_Test->Click();
    EXPECT_EQ(Probe().ErrCount(), 0);
    EXPECT_TRUE(form->ProgressBar1->Visible());
    EXPECT_TRUE(form->LabelPrgrsBar->Visible());
    EXPECT_EQ(form->LabelPrgrsBar->Caption(), "Test traffic");
    EXPECT_EQ(form->ProgressBar1->Position(), 0);

    std::vector<int> positions;
    for (int i = 0; i < 12; ++i) {
        Reply('T');
        positions.push_back(form->ProgressBar1->Position());
    }
    const auto frames = SentFrames();
    ASSERT_EQ(frames.size(), 12u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].Code(), 't');
        EXPECT_EQ(frames[i].BlockNumber(), i);
        EXPECT_EQ(frames[i].Length(), 128);
        EXPECT_EQ(frames[i].Checksum(), CommandChecksum(frames[i]));
    }
    EXPECT_EQ(positions, (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 100}));
    EXPECT_FALSE(form->ProgressBar1->Visible());
    EXPECT_FALSE(form->LabelPrgrsBar->Visible());
    EXPECT_EQ(Probe().TestRound(), 0);
    ASSERT_EQ(form->Memo1->LineCount(), 1);
    EXPECT_EQ(form->Memo1->Line(0), "Test traffic OK with 0 errors");
    EXPECT_TRUE(dialogs.Boxes.empty());
}

TEST_F(LineTestUploadTest, BadChecksumsAreCountedAndReported)
{
    MakeReady();
    form->But_Test->Click();
    AnswerLineTest(3);
    EXPECT_EQ(device->Writes.size(), 12u) << "the test runs to its twelfth frame";
    EXPECT_TRUE(ShowedOnlyBox(dialogs, {"Line is bad. Test traffic with 3 errors", "", MB_TASKMODAL | MB_ICONERROR, MessageBoxKind::Win32}));
    EXPECT_EQ(form->Memo1->LineCount(), 0);
}

TEST_F(LineTestUploadTest, UploadsOfEverySizeReachTheDeviceExactly)
{
    for (const std::size_t size : {1u, 256u, 300u, 65535u}) {
        SCOPED_TRACE("image of " + std::to_string(size) + " bytes");
        const auto image = Image(size);
        Load(image, "fw" + std::to_string(size) + ".bin");
        EXPECT_EQ(Probe().BinSize(), size);
        if (!Probe().IsPortOpen())
            MakeReady();
        device->Writes.clear();

        form->ButChangeSW->Click();
        EXPECT_FALSE(form->Open_port->Enabled());
        EXPECT_EQ(Probe().UploadPending(), 'g');
        AnswerLineTest();
        ASSERT_EQ(device->Writes.size(), 13u);
        const auto frames = SentFrames();
        const CommandFrame begin = frames.back();
        EXPECT_EQ(begin.Code(), 'g');
        EXPECT_EQ(begin.BlockNumber(), 0);
        EXPECT_EQ(begin.Length(), 0);
        EXPECT_EQ(PayloadOf(begin), PayloadOf(frames[11])) << "the last test frame's random bytes";
        EXPECT_EQ(begin.Checksum(), CommandChecksum(begin));
        EXPECT_EQ(Probe().UploadPending(), 0xFF);
        EXPECT_EQ(form->LabelPrgrsBar->Caption(), "Upload new hardware");
        EXPECT_TRUE(form->LabelPrgrsBar->Visible());
        EXPECT_TRUE(form->ProgressBar1->Visible());
        EXPECT_EQ(form->ProgressBar1->Position(), 0);

        ExpectTransfer(image);
    }
    EXPECT_TRUE(dialogs.Boxes.empty());
}

TEST_F(LineTestUploadTest, NoAfterABadTestWaitsForTheNextTest)
{
    Load(Image(200));
    MakeReady();
    form->ButChangeSW->Click();
    dialogs.Answers.push_back(IDNO);
    AnswerLineTest(1);
    EXPECT_TRUE(ShowedOnlyBox(dialogs, {"Line is bad. Test traffic with 1 errors\nContinue?", "",
                                        MB_TASKMODAL | MB_ICONERROR | MB_YESNO, MessageBoxKind::Win32}));
    EXPECT_EQ(device->Writes.size(), 12u) << "no 'g'";
    EXPECT_FALSE(form->Open_port->Enabled());
    EXPECT_EQ(Probe().UploadPending(), 'g');
    EXPECT_FALSE(form->ProgressBar1->Visible());

    device->Writes.clear();
    form->ButChangeSW->Click();
    ASSERT_EQ(device->Writes.size(), 1u);
    EXPECT_EQ(LastSent().Code(), 't');
    EXPECT_EQ(LastSent().BlockNumber(), 0);
    EXPECT_EQ(Probe().ErrCount(), 0);
    AnswerLineTest();
    EXPECT_EQ(LastSent().Code(), 'g');
}

TEST_F(LineTestUploadTest, TestErrorsCountAgainstTheTransferLimit)
{
    Load(Image(1000));
    MakeReady();
    form->ButChangeSW->Click();
    dialogs.Answers.push_back(IDYES);
    AnswerLineTest(2);
    ASSERT_EQ(LastSent().Code(), 'g');
    EXPECT_EQ(Probe().ErrCount(), 2);
    Reply('G');
    device->Writes.clear();
    dialogs.Boxes.clear();
    for (int i = 0; i < 18; ++i)
        Reply('R');
    EXPECT_EQ(device->Writes.size(), 18u);
    for (const auto& frame : SentFrames())
        EXPECT_EQ(frame.BlockNumber(), 0);
    EXPECT_TRUE(dialogs.Boxes.empty());
    Reply('R');
    EXPECT_EQ(device->Writes.size(), 18u);
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"It's to many errors.\nCheck line or power of TORVEL"});
    EXPECT_FALSE(form->ProgressBar1->Visible());
    EXPECT_TRUE(form->LabelPrgrsBar->Visible());
    EXPECT_FALSE(form->Open_port->Enabled()) << "stopped: only 'Q' enables it";
}

TEST_F(LineTestUploadTest, UnreadableFileKeepsTheImageLoadedBefore)
{
    const auto good = Image(300);
    Load(good);
    const std::string missing = (files.Path / "missing.bin").string();
    Choose(missing);
    EXPECT_TRUE(ShowedOnlyBox(dialogs, {"Fail to open Bootload file", "warning!", MB_TASKMODAL | MB_ICONWARNING, MessageBoxKind::Application}));
    EXPECT_EQ(form->EditPathBin->Text(), missing);
    EXPECT_EQ(Probe().BinSize(), 300u);
    EXPECT_EQ(Probe().BlockCount(), 3);

    MakeReady();
    form->ButChangeSW->Click();
    AnswerLineTest();
    ExpectTransfer(good);
}

TEST_F(LineTestUploadTest, CancelledDialogReadsTheFileChosenBefore)
{
    Choose("");  // cancelled before any file
    EXPECT_EQ(dialogs.Filters, std::vector<std::string>{"SoftWare Torvel, *.bin|*.bin|All|*.*"});
    EXPECT_EQ(form->EditPathBin->Text(), "");
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"Fail to open Bootload file"});
    EXPECT_EQ(Probe().BinLoaded(), 0);

    const std::string path = Load(Image(10));
    files.File("fw.bin", Image(20));  // changed on disk meanwhile
    Choose("");
    EXPECT_EQ(form->EditPathBin->Text(), path);
    EXPECT_EQ(Probe().BinSize(), 20u) << "read once more";
}

TEST_F(LineTestUploadTest, TooBigAndEmptyFilesAreRefused)
{
    const auto good = Image(129);
    Load(good);
    struct Case {
        std::size_t size;
        const char* message;
    };
    for (const Case& c :
         {Case{65536, "Bootload file is too big: the limit is 65535 bytes"}, Case{0, "Bootload file is empty"}}) {
        SCOPED_TRACE(c.message);
        dialogs.Boxes.clear();
        Load(std::vector<std::uint8_t>(c.size, 0x11), "other.bin");
        EXPECT_TRUE(ShowedOnlyBox(dialogs, {c.message, "warning!", MB_TASKMODAL | MB_ICONWARNING, MessageBoxKind::Application}));
        EXPECT_EQ(Probe().BinSize(), 129u);
        EXPECT_EQ(Probe().BlockCount(), 2);
        EXPECT_EQ(Probe().BinBuf()[0], good[0]);
        EXPECT_EQ(Probe().BinBuf()[129], 0xFF);
    }
}

TEST_F(LineTestUploadTest, UploadWithoutImageIsRefused)
{
    MakeReady();
    form->ButChangeSW->Click();
    EXPECT_TRUE(ShowedOnlyBox(dialogs, {"Please, open *.bin file", "", MB_TASKMODAL | MB_ICONINFORMATION, MessageBoxKind::Win32}));
    EXPECT_TRUE(form->Open_port->Enabled());
    EXPECT_TRUE(device->Writes.empty());
    EXPECT_EQ(Probe().UploadPending(), 0xFF);
}

TEST_F(LineTestUploadTest, BlockRepliesWithoutImageSendNothing)
{
    MakeReady();
    Reply('G');
    Reply('N');
    EXPECT_TRUE(device->Writes.empty());
}

TEST_F(LineTestUploadTest, ChoosingAFileNeedsNoPort)
{
    const auto image = Image(5);
    const std::string path = Load(image);
    EXPECT_EQ(Probe().BinFileName(), path);
    EXPECT_EQ(form->EditPathBin->Text(), path);
    EXPECT_EQ(Probe().BinLoaded(), 1);
    EXPECT_EQ(Probe().BlockCount(), 1);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), Probe().BinBuf().begin()));
    EXPECT_TRUE(std::all_of(Probe().BinBuf().begin() + 5, Probe().BinBuf().end(), [](auto b) { return b == 0xFF; }));
    EXPECT_TRUE(dialogs.Boxes.empty());
}

TEST_F(LineTestUploadTest, ClosingThePortEndsATestOrAnUploadUnderWay)
{
    Load(Image(300));
    struct Case {
        const char* when;
        int testReplies;  // 'T' replies before the close; 12 runs on into the transfer
        bool byOperator;  // the Open port button, else the device's 'X'
    };
    for (const Case& c :
         {Case{"line test of an upload", 3, false}, Case{"transfer", 12, false}, Case{"plain line test", 5, true}}) {
        SCOPED_TRACE(c.when);
        MakeReady();
        if (c.byOperator) {
            form->But_Test->Click();
        } else {
            form->ButChangeSW->Click();
        }
        for (int i = 0; i < c.testReplies; ++i)
            Reply('T');
        if (c.testReplies == 12)
            Reply('G');
        ASSERT_TRUE(form->ProgressBar1->Visible());

        if (c.byOperator)
            form->Open_port->Click();
        else
            Reply('X');

        EXPECT_FALSE(Probe().IsPortOpen());
        EXPECT_TRUE(form->Open_port->Enabled());
        EXPECT_FALSE(form->ProgressBar1->Visible());
        EXPECT_FALSE(form->LabelPrgrsBar->Visible());
        EXPECT_EQ(Probe().UploadPending(), 0xFF);
        EXPECT_EQ(Probe().TestRound(), 0);
        dialogs.Boxes.clear();
        form->Open_port->Click();
        EXPECT_TRUE(Probe().IsPortOpen()) << "a port can be opened again";
        form->Open_port->Click();
    }
}

TEST_F(LineTestUploadTest, RunningUploadSendsTheImageItStartedWith)
{
    const auto first = Image(300);
    Load(first);
    MakeReady();
    form->ButChangeSW->Click();
    AnswerLineTest();
    Reply('G');
    Reply('N');  // blocks 0 and 1 are out

    const auto second = std::vector<std::uint8_t>(1000, 0x42);
    Load(second, "other.bin");
    EXPECT_TRUE(ShowedOnlyBox(dialogs, {"Upload in progress. Choose the file when it has ended", "",
                                        MB_TASKMODAL | MB_ICONINFORMATION, MessageBoxKind::Win32}));
    EXPECT_TRUE(dialogs.Filters.size() == 1) << "no dialog while the transfer runs";

    Reply('N');
    EXPECT_EQ(PayloadOf(LastSent()), ExpectedBlock(first, 2));
    Reply('N');
    EXPECT_EQ(LastSent().Code(), 'q');
    Reply('Q');

    dialogs.Boxes.clear();
    Load(second, "other.bin");
    EXPECT_TRUE(dialogs.Boxes.empty());
    EXPECT_EQ(Probe().BinSize(), 1000u);
}

TEST_F(LineTestUploadTest, FileNamesOutsideTheCodePageOpenByTheirOwnName)
{
    const auto image = Image(200);
    Load(image, "café 東京/прошивка.bin");
    EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Texts()[0];
    EXPECT_EQ(Probe().BinLoaded(), 1);
    EXPECT_EQ(Probe().BinSize(), 200u);
    EXPECT_EQ(form->EditPathBin->Text(), files.Path.string() + "/caf? ?"
                                                               "?/\xEF\xF0\xEE\xF8\xE8\xE2\xEA\xE0.bin");
}

TEST_F(LineTestUploadTest, OnlyARegularFileIsReadAndNothingWaits)
{
    const auto image = Image(129);
    Load(image);
    const std::string fifo = (files.Path / "pipe.bin").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, files.Path.string(), std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        dialogs.Boxes.clear();
        Choose(path);
        EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"Fail to open Bootload file"});
        EXPECT_EQ(Probe().BinSize(), 129u) << "the image read before stays";
    }
}

TEST_F(LineTestUploadTest, FileThatChangesUnderTheReadIsRefused)
{
    const auto image = Image(129);
    Load(image);
    // Files whose length on record and whose contents disagree, as when a file grows or shrinks
    // while it is read: a /proc file says 0 and holds more, a sysfs attribute says 4096 and
    // holds a few bytes.
    for (const std::string path : {"/proc/self/status", "/sys/devices/system/cpu/online"}) {
        SCOPED_TRACE(path);
        struct stat st {};
        if (stat(path.c_str(), &st) != 0)
            GTEST_SKIP() << path << " is missing: /proc and /sys must be mounted";
        dialogs.Boxes.clear();
        Choose(path);
        EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"Bootload file changed while it was read"});
        EXPECT_EQ(dialogs.Boxes[0].Caption, "warning!");
        EXPECT_EQ(Probe().BinSize(), 129u) << "the image read before stays";
    }
}

TEST_F(LineTestUploadTest, SilentDeviceFreesTheOpenPortButtonAndALateReplyCarriesOn)
{
    Load(Image(300));
    struct Case {
        const char* when;
        int testReplies;       // 'T' replies before the silence; 12 runs on into the transfer
        int blockReplies;      // then 'G' and 'N' replies
        char lateReply;        // what the device says at last
        char sentOnLateReply;  // and the frame that answers it
    };
    for (const Case& c : {Case{"line test", 4, 0, 'T', 't'}, Case{"transfer, before the 'G'", 12, 0, 'G', 'n'},
                          Case{"transfer, at block 1", 12, 2, 'N', 'n'}}) {
        SCOPED_TRACE(c.when);
        MakeReady();
        clock.Now += 60000;  // long after the last reply: the wait counts from the Upload button
        form->ButChangeSW->Click();
        for (int i = 0; i < c.testReplies; ++i)
            Reply('T');
        for (int i = 0; i < c.blockReplies; ++i)
            Reply(i == 0 ? 'G' : 'N');
        const std::size_t sent = device->Writes.size();
        form->ButClear->Click();

        // The frame that answered the last reply waited out the line's guard on this clock.
        clock.Now += 4999 - GuardMs;
        form->Timer1Timer(nullptr);
        EXPECT_FALSE(form->Open_port->Enabled());
        clock.Now += 1;
        form->Timer1Timer(nullptr);
        EXPECT_TRUE(form->Open_port->Enabled()) << "five seconds without a reply";
        EXPECT_TRUE(Probe().IsPortOpen());
        EXPECT_TRUE(form->ProgressBar1->Visible());
        EXPECT_TRUE(form->LabelPrgrsBar->Visible());
        EXPECT_EQ(device->Writes.size(), sent) << "nothing is sent or given up";
        EXPECT_TRUE(dialogs.Boxes.empty());
        EXPECT_EQ(form->Memo1->LineCount(), 0);

        Reply(c.lateReply);
        ASSERT_EQ(device->Writes.size(), sent + 1);
        EXPECT_EQ(LastSent().Code(), c.sentOnLateReply);
        EXPECT_TRUE(form->ProgressBar1->Visible());

        form->Open_port->Click();
        EXPECT_FALSE(Probe().IsPortOpen()) << "the operator closes the port";
        EXPECT_FALSE(form->ProgressBar1->Visible());
        EXPECT_FALSE(form->LabelPrgrsBar->Visible());
        EXPECT_EQ(Probe().UploadPending(), 0xFF);
        EXPECT_FALSE(Probe().TransferRunning());
    }
}

TEST_F(LineTestUploadTest, SilenceCountsOnlyWhileRepliesAreAwaitedAndFromTheLastOne)
{
    Load(Image(300));
    MakeReady();
    form->ButChangeSW->Click();
    dialogs.Answers.push_back(IDNO);
    AnswerLineTest(12);
    ASSERT_EQ(Probe().UploadPending(), 'g');
    clock.Now += 60000;
    form->Timer1Timer(nullptr);
    EXPECT_FALSE(form->Open_port->Enabled()) << "waiting after No: no reply is awaited";

    form->ButChangeSW->Click();
    for (int i = 0; i < 6; ++i) {
        clock.Now += 4000;
        Reply('T');
    }
    clock.Now += 4999 - GuardMs;  // the guard before the frame that answered the last reply
    form->Timer1Timer(nullptr);
    EXPECT_FALSE(form->Open_port->Enabled()) << "every reply starts the wait afresh";

    // The operator takes a while over the box of a bad test; the transfer's wait starts with its 'g'.
    dialogs.WhileOpen = [&](const MessageBoxRequest&) { clock.Now += 30000; };
    for (int i = 0; i < 6; ++i)
        Reply('T', {}, false);
    ASSERT_EQ(dialogs.Boxes.size(), 2u);
    ASSERT_EQ(LastSent().Code(), 'g');
    form->Timer1Timer(nullptr);
    EXPECT_FALSE(form->Open_port->Enabled());
    clock.Now += 5000;
    form->Timer1Timer(nullptr);
    EXPECT_TRUE(form->Open_port->Enabled());
}

TEST_F(LineTestUploadTest, PortLostInATransferTellsWhereTheUploadStopped)
{
    Load(Image(300));
    MakeReady();
    form->ButChangeSW->Click();  // one whole upload first: its block count must not linger
    AnswerLineTest();
    Reply('G');
    for (int i = 0; i < 3; ++i)
        Reply('N');
    Reply('Q');
    form->Open_port->Click();

    using Call = MemoryCommDevice::Call;
    const std::string unplugged = "is the adapter plugged in, and the sensor connected and powered?";
    struct Case {
        const char* when;
        int testReplies;
        int blockReplies;  // 'G' and 'N' replies after the test
        Call failing;
        const char* line;  // nullptr: none
    };
    for (const Case& c : {
             Case{"line test of an upload", 5, 0, Call::Status, nullptr},
             Case{"after the 'g'", 12, 0, Call::Status, "Upload stopped: COM port lost after 0 of 3 blocks"},
             Case{"after the first block", 12, 1, Call::Read, "Upload stopped: COM port lost after 1 of 3 blocks"},
             Case{"after the 'q'", 12, 4, Call::Status, "Upload stopped: COM port lost after 3 of 3 blocks"},
         }) {
        SCOPED_TRACE(c.when);
        MakeReady();
        form->ButChangeSW->Click();
        for (int i = 0; i < c.testReplies; ++i)
            Reply('T');
        for (int i = 0; i < c.blockReplies; ++i)
            Reply(i == 0 ? 'G' : 'N');
        form->ButClear->Click();
        device->Fail(c.failing);
        device->Feed({'~'});  // a read is tried only when a byte waits
        form->Timer1Timer(nullptr);
        device->Fail(c.failing, false);
        device->Input.clear();

        EXPECT_FALSE(Probe().IsPortOpen());
        EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"Failed read data from COM port"});
        std::vector<std::string> lines;
        if (c.line)
            lines.push_back(c.line);
        lines.push_back(c.failing == Call::Status
                            ? "COM7: the port was lost: it no longer answers a status query: " + unplugged
                            : "COM7: the port was lost: reading from it failed: " + unplugged);
        const auto memo = [&] {
            std::vector<std::string> shown;
            for (int i = 0; i < form->Memo1->LineCount(); ++i)
                shown.push_back(form->Memo1->Line(i));
            return shown;
        };
        EXPECT_EQ(memo(), lines);
        form->Timer1Timer(nullptr);
        EXPECT_EQ(dialogs.Boxes.size(), 1u);
        EXPECT_EQ(memo(), lines) << "told once";
    }
}

TEST_F(LineTestUploadTest, PortClosedWhileTheBeginningOfTheTransferWarnsEndsTheUpload)
{
    Load(Image(300));
    MakeReady();
    form->ChckBxHrdCtrl->SetChecked(false);  // the echo drain, on a line that gives no echo back
    form->ButChangeSW->Click();
    for (int i = 0; i < 11; ++i)
        Reply('T');
    // The 'g' waits for its echo and warns; in the warning's loop the device closes the port.
    dialogs.WhileOpen = [&](const MessageBoxRequest& box) {
        if (box.Caption != "warning!" || !Probe().IsPortOpen() || LastSent().Code() != 'g')
            return;
        Reply('X');
    };
    device->Feed(ReplyBytes('T'));
    form->Timer1Timer(nullptr);
    ASSERT_EQ(LastSent().Code(), 'g');
    EXPECT_FALSE(Probe().IsPortOpen());
    EXPECT_FALSE(form->ProgressBar1->Visible());
    EXPECT_FALSE(form->LabelPrgrsBar->Visible());
    EXPECT_FALSE(Probe().TransferRunning());
    EXPECT_TRUE(form->Open_port->Enabled());
}
