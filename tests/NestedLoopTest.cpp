// Boxes that the reply poll shows run Qt's own modal loop, in which replies go on being read.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include "tests/support/FormFixture.h"

namespace {

const std::string TextWhileOpen = "read while the box is open";

} // namespace

class NestedLoopTest : public FormFixture {
protected:
    struct Run {
        std::string boxText;
        bool textShownWhileOpen = false;
    };

    // Feeds `opener`, a reply whose handling shows a box, and lets the real loop run the poll.
    // While the box is up a 'b' reply is fed; the box is closed once its text shows, or after a
    // bound, so that a poll that stalls fails instead of hanging.
    Run ShowBoxFromPoll(const std::vector<std::uint8_t>& opener)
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
            if (!fed) {
                run.boxText = box->text().toStdString();
                device->Feed(ReplyBytes('b', TextPayload(TextWhileOpen)));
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
        while (!closed && bound.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_TRUE(closed) << "no box was shown";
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
