// The page base: button mask rules, reading the task file's button children,
// the frame, and a question that turns an automatic run interactive.
#include "testmain.h"
#include "modalanswerer.h"
#include "stdoutcapture.h"

#include "core/setuppage.h"

#include <QDomDocument>
#include <QFrame>
#include <QMessageBox>
#include <QSignalSpy>

namespace {

// One row per wizard button, with its getter and two setters as member pointers, so a loop can put
// each button through the same checks. The name turns up in failure messages.
struct Button {
    const char *name;
    ButtonState (CSetupPage::*state)() const;
    void (CSetupPage::*show)(bool);
    void (CSetupPage::*enable)(bool);
};

// The row order fixes the digit positions in states(): back comes first, install sixth and finish
// last. A new row needs a new digit in the expected strings and a larger count in
// maskRulesForEveryButton().
const Button buttons[] = {
    {"back", &CSetupPage::backButtonState, &CSetupPage::showBackButton, &CSetupPage::enableBackButton},
    {"next", &CSetupPage::nextButtonState, &CSetupPage::showNextButton, &CSetupPage::enableNextButton},
    {"cancel", &CSetupPage::cancelButtonState, &CSetupPage::showCancelButton, &CSetupPage::enableCancelButton},
    {"download", &CSetupPage::downloadButtonState, &CSetupPage::showDownloadButton,
     &CSetupPage::enableDownloadButton},
    {"stop download", &CSetupPage::stopDownloadButtonState, &CSetupPage::showStopDownloadButton,
     &CSetupPage::enableStopDownloadButton},
    {"install", &CSetupPage::installButtonState, &CSetupPage::showInstallButton,
     &CSetupPage::enableInstallButton},
    {"update", &CSetupPage::updateButtonState, &CSetupPage::showUpdateButton, &CSetupPage::enableUpdateButton},
    {"stop installation", &CSetupPage::stopInstallationButtonState, &CSetupPage::showStopInstallationButton,
     &CSetupPage::enableStopInstallationButton},
    {"finish", &CSetupPage::finishButtonState, &CSetupPage::showFinishButton, &CSetupPage::enableFinishButton},
};

// Gives one digit per row of the table: 0 for Hidden, 1 for Enabled, 2 for Disabled. A page that
// shows just Back, greyed out, gives "200000000".
QString states(const CSetupPage &page)
{
    QString s;
    for (const Button &b : buttons)
        s += QString::number((page.*b.state)());
    return s;
}

} // namespace

class TestSetupPage : public QObject
{
    Q_OBJECT
private slots:
    void newPageDefaults()
    {
        // The page gets the address of the mode, not its value, and may write to it. Declared
        // before the page, the variable outlives it.
        int mode = Setup;
        CSetupPage page(&mode);
        QCOMPARE(states(page), QStringLiteral("000000000"));
        QCOMPARE(page.pageType(), 0);
        QCOMPARE(page.forwardButtonText(), QStringLiteral("Next"));
        QVERIFY(page.readXml(QDomElement()));
        QVERIFY(!page.expertMode);
        QVERIFY(!page.downloadOnly);
        page.buildPage(); // no frame in a headless run: nothing to style
        QVERIFY(page.findChildren<QWidget *>().isEmpty());
    }

    // Shown and enabled are two separate flags, and the state is made from both: a hidden button
    // reads Hidden whatever its enabled flag says. The signal count follows each flip of a flag,
    // so it must run 0, 1, 2, 3, 5 over the steps below.
    void maskRulesForEveryButton()
    {
        for (int i = 0; i < int(sizeof buttons / sizeof buttons[0]); ++i) {
            const Button &b = buttons[i];
            int mode = Setup;
            CSetupPage page(&mode);
            QSignalSpy changed(&page, SIGNAL(buttonsChanged()));
            QVERIFY(changed.isValid());
            // The expected string when button i alone differs from Hidden: for i = 1 and Disabled
            // it is "020000000". A setter that also showed a neighbour would give a second digit.
            auto only = [&](ButtonState s) {
                QString expected(9, '0');
                expected[i] = QChar('0' + int(s));
                return expected;
            };

            (page.*b.show)(false); // already hidden: no change
            (page.*b.enable)(true); // already enabled: no change
            QVERIFY2(changed.isEmpty(), b.name);

            (page.*b.enable)(false);
            QVERIFY2(changed.count() == 1, b.name); // the mask changed though nothing shows
            QVERIFY2(states(page) == only(Hidden), b.name);

            (page.*b.show)(true);
            QVERIFY2(states(page) == only(Disabled), b.name);
            (page.*b.show)(true);
            QVERIFY2(changed.count() == 2, b.name);

            (page.*b.enable)(true);
            QVERIFY2(states(page) == only(Enabled), b.name);
            QVERIFY2(changed.count() == 3, b.name);

            (page.*b.show)(false);
            QVERIFY2(states(page) == only(Hidden), b.name);
            (page.*b.show)(true);
            // The enabled flag survives hiding: the button comes back Enabled with no further
            // enable call.
            QVERIFY2(states(page) == only(Enabled), b.name);
            QVERIFY2(changed.count() == 5, b.name);
        }
    }

    // Starts from all nine shown, then makes three changes: back and install go to 2, finish to 0,
    // and the six others must keep their 1.
    void settersLeaveOtherButtonsAlone()
    {
        int mode = Setup;
        CSetupPage page(&mode);
        for (const Button &b : buttons)
            (page.*b.show)(true);
        QCOMPARE(states(page), QStringLiteral("111111111"));
        page.enableInstallButton(false);
        page.enableBackButton(false);
        page.showFinishButton(false);
        QCOMPARE(states(page), QStringLiteral("211112110"));
    }

    void readButtons_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("expected");

        // A number above zero shows the button, and blanks around it don't matter, so back (2) and
        // finish (" 1 ") come out as 1. Zero and text that is no number leave a button hidden.
        QTest::newRow("values, blanks and garbage")
            << "<page><back>2</back><next>0</next><finish> 1 </finish><cancel>x</cancel></page>"
            << "100000001";
        // Digits five, six and eight stay 0: stop download, install and stop installation aren't
        // read from the task file.
        QTest::newRow("all six keys")
            << "<page><back>1</back><next>1</next><cancel>1</cancel><download>1</download>"
               "<update>1</update><finish>1</finish></page>"
            << "111100101";
        QTest::newRow("letter case of the key counts") << "<page><Next>1</Next><BACK>1</BACK></page>"
                                                       << "000000000";
        QTest::newRow("buttons only the pages show are not read")
            << "<page><install>1</install><stop_download>1</stop_download></page>" << "000000000";
        QTest::newRow("negative and hexadecimal") << "<page><next>-1</next><back>0x1</back></page>"
                                                  << "000000000";
        QTest::newRow("first child of a name wins") << "<page><next>0</next><next>1</next></page>"
                                                    << "000000000";
    }
    void readButtons()
    {
        QFETCH(QString, xml);
        QFETCH(QString, expected);

        int mode = Setup;
        CSetupPage page(&mode);
        // Earlier state, disabled bits included, is gone afterwards.
        for (const Button &b : buttons) {
            (page.*b.show)(true);
            (page.*b.enable)(false);
        }
        QSignalSpy changed(&page, SIGNAL(buttonsChanged()));
        QVERIFY(changed.isValid());
        QDomDocument doc;
        QVERIFY(doc.setContent(xml));
        page.readButtons(doc.documentElement());
        QCOMPARE(states(page), expected);
        // readButtons() replaces the mask without emitting buttonsChanged(), so whoever calls it
        // has to bring the visible buttons up to date.
        QCOMPARE(changed.count(), 0);
    }

    void frameIsMadeOnceAndStyledByBuildPage()
    {
        int mode = Setup;
        CSetupPage page(&mode);
        // Both are destroyed before the page, in reverse order of declaration. The frame is a
        // child of first and goes with it, so the page outlives its own frame here.
        QWidget first, second;
        QFrame *frame = page.pageWidget(&first);
        QVERIFY(frame);
        QCOMPARE(frame->parentWidget(), &first);
        QCOMPARE(frame->windowFlags() & Qt::WindowType_Mask, Qt::Widget);
        QCOMPARE(page.pageWidget(&second), frame);
        QCOMPARE(frame->parentWidget(), &first);

        page.buildPage();
        QCOMPARE(frame->frameStyle(), int(QFrame::Panel | QFrame::Raised));
        QCOMPARE(frame->lineWidth(), 2);
    }

    void questionInAutomaticRunTurnsItInteractive()
    {
        // With a parent, Interactive shows a box while Auto would print: the
        // box answering proves the presenter saw the new mode.
        int mode = Auto;
        CSetupPage page(&mode);
        QWidget window;
        QFrame *frame = page.pageWidget(&window);
        frame->setVisible(false);

        vorntest::ModalAnswerer answerer;
        // Queued before the call, since showMessage() doesn't return until the box is answered.
        // Yes differs from the default button No, so the result can't come from the default.
        answerer.queueButton(QMessageBox::Yes);
        const int result = page.showMessage(&window, Question, "Continue?", "The run needs you.",
                                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        QVERIFY(answerer.count() > 0);
        QCOMPARE(result, int(QMessageBox::Yes));
        QCOMPARE(mode, int(Interactive));
        // The window itself is never shown, so isVisible() would be false in any case. isHidden()
        // looks at the frame's own flag, which the question must have cleared.
        QVERIFY(!frame->isHidden());
    }

    void questionWithoutFrameStillSwitches()
    {
        int mode = Auto;
        CSetupPage page(&mode);
        vorntest::StdoutCapture capture;
        const int result = page.showMessage(nullptr, Question, "Continue?", "Go on?",
                                            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        QCOMPARE(capture.finish(), QByteArray("\n ??? Go on?\n"));
        // With no parent the question is printed and not asked. The result is Ok, which is neither
        // one of the buttons offered nor the default Yes.
        QCOMPARE(result, int(QMessageBox::Ok));
        QCOMPARE(mode, int(Interactive));
    }

    // The switch to Interactive needs both a question and Auto mode. Each row lacks one of the
    // two.
    void otherMessagesLeaveTheModeAlone_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("printed");
        QTest::newRow("warning in auto") << int(Auto) << int(Warning) << QByteArray("\n +++ Careful\n");
        QTest::newRow("question in a silent check") << int(CheckSilent) << int(Question) << QByteArray();
        QTest::newRow("question in check-active") << int(CheckActive) << int(Question)
                                                  << QByteArray("\n ??? Careful\n");
    }
    void otherMessagesLeaveTheModeAlone()
    {
        QFETCH(int, mode);
        QFETCH(int, type);
        QFETCH(QByteArray, printed);
        const int before = mode;
        CSetupPage page(&mode);
        vorntest::StdoutCapture capture;
        page.showMessage(nullptr, MessageType(type), "Headline", "Careful", QMessageBox::Ok,
                         QMessageBox::NoButton);
        QCOMPARE(capture.finish(), printed);
        QCOMPARE(mode, before);
    }
};

VORN_TEST_MAIN(TestSetupPage)
#include "tst_setuppage.moc"
