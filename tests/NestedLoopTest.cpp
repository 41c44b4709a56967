// Boxes that the reply poll shows run Qt's own modal loop, in which replies go on being read.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include "tests/support/EventLoop.h"
#include "tests/support/FormFixture.h"

namespace {

const std::string TextWhileOpen = "read while the box is open";

}  // namespace

class NestedLoopTest : public FormFixture {
protected:
    struct Run {
        std::string boxText;
        bool textShownWhileOpen = false;
        int mostBoxesOpen = 0;
    };

    static int BoxesOpen()
    {
        int open = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            open += qobject_cast<QMessageBox*>(widget) && widget->isVisible();
        return open;
    }

    // Feeds `opener`, a reply whose handling shows a box, and lets the real loop run the poll.
    // While the box is up a 'b' reply is fed; the box is closed once its text shows, or after a
    // bound, so that a poll that stalls fails instead of hanging.
    Run ShowBoxFromPoll(const std::vector<std::uint8_t>& opener, std::vector<std::uint8_t> extra = {})
    {
        SetDialogHook(nullptr);
        Run run;
        bool fed = false;
        bool closed = false;
        QElapsedTimer bound;
        bound.start();
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || closed)
                return;
            run.mostBoxesOpen = std::max(run.mostBoxesOpen, BoxesOpen());
            if (!fed) {
                run.boxText = box->text().toStdString();
                device->Feed(extra);  // before the text, so that the text shows once the extra is read
                device->Feed(ReplyBytes('b', RawTextPayload(TextWhileOpen)));
                fed = true;
            }
            const int lines = form->Memo1->LineCount();
            run.textShownWhileOpen = lines > 0 && form->Memo1->Line(lines - 1) == TextWhileOpen;
            if (run.textShownWhileOpen || bound.elapsed() > 3000) {
                closed = true;
                box->buttons().front()->click();
            }
        });
        watcher.start(5);
        device->Feed(opener);
        EXPECT_TRUE(RunLoopUntil([&] { return closed; }, 5000)) << "no box was shown";
        return run;
    }
};

TEST_F(NestedLoopTest, RepliesAreReadWhileTheRetransmissionLimitBoxIsOpen)
{
    MakeReady();
    for (int i = 0; i < 20; ++i)
        Reply('R');
    const Run run = ShowBoxFromPoll(ReplyBytes('R'));
    EXPECT_EQ(run.boxText, "It's to many errors.\nCheck line or power of TORVEL");
    EXPECT_TRUE(run.textShownWhileOpen);
}

TEST_F(NestedLoopTest, RepliesAreReadWhileTheLineTestResultIsOpen)
{
    MakeReady();
    form->But_Test->Click();
    for (int i = 0; i < 11; ++i)
        Reply('T', {}, false);
    const Run run = ShowBoxFromPoll(ReplyBytes('T', {}, false));
    EXPECT_EQ(run.boxText, "Line is bad. Test traffic with 12 errors");
    EXPECT_TRUE(run.textShownWhileOpen);
}

TEST_F(NestedLoopTest, FurtherRetransmissionRequestsPastTheLimitPileNoBoxes)
{
    MakeReady();
    for (int i = 0; i < 20; ++i)
        Reply('R');
    std::vector<std::uint8_t> storm;
    for (int i = 0; i < 4; ++i) {
        const auto r = ReplyBytes('R');
        storm.insert(storm.end(), r.begin(), r.end());
    }
    const std::size_t sent = device->Writes.size();
    const Run run = ShowBoxFromPoll(ReplyBytes('R'), storm);
    EXPECT_TRUE(run.textShownWhileOpen) << "the storm was read while the box was open";
    EXPECT_EQ(run.mostBoxesOpen, 1);
    EXPECT_EQ(device->Writes.size(), sent) << "past the limit nothing is sent";
}

TEST_F(NestedLoopTest, StayQuestionKeepsItsOwnTextWhenItsSendShowsABox)
{
    MakeReady();
    Probe().EchoDrain() = 1;  // no echo comes: the send of 's' ends in the echo warning
    const Run run = ShowBoxFromPoll(ReplyBytes('Y', RawTextPayload("stay in the bootloader?")));
    EXPECT_EQ(run.boxText, "Fail traffic throw COM port\nCheck \"Half duplex Hard control\" checkbox");
    EXPECT_TRUE(run.textShownWhileOpen);
    ASSERT_EQ(form->Memo1->LineCount(), 2);
    EXPECT_EQ(form->Memo1->Line(0), TextWhileOpen);
    EXPECT_EQ(form->Memo1->Line(1), "stay in the bootloader?");
    EXPECT_EQ(LastSent().Code(), 's');
}
