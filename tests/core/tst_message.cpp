// The message presenter: console text byte for byte, the silent check, and
// the modal box with its icon, buttons and width.
#include "testmain.h"
#include "modalanswerer.h"
#include "stdoutcapture.h"

#include "core/message.h"

#include <QLabel>
#include <QPushButton>
#include <QMessageBox>

using vorntest::ModalAnswerer;

// The parent and the run mode decide where a message goes. Without a parent, or in Auto mode, it
// is printed; CheckSilent drops it; the other modes tried here open a modal box when there is a
// parent. Printed output is caught and compared as bytes, while a box blocks its caller and is
// therefore inspected from a callback that also presses a button.
class TestMessage : public QObject
{
    Q_OBJECT
private slots:
    // The type picks a prefix of five columns, with a line feed before it for critical, question
    // and warning, and following lines are indented by five blanks. Tags that break lines become
    // line feeds, other tags vanish, and the words are then wrapped at 72 characters.
    void consoleText_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("runMode");
        QTest::addColumn<bool>("withParent");
        QTest::addColumn<QString>("details");
        QTest::addColumn<QByteArray>("expected");

        const QString a60(60, 'a'), a61(61, 'a'), b11(11, 'b');
        const QString w30a(30, 'x'), w30b(30, 'y'), w30c(30, 'z');
        const QString w80(80, 'w');

        QTest::newRow("critical, bold stripped, auto with parent")
            << int(Critical) << int(Auto) << true << "<b>Error</b> in file" << QByteArray("\n *** Error in file\n");
        QTest::newRow("information, setup without parent, BR in capitals")
            << int(Information) << int(Setup) << false << "Hello<BR>world"
            << QByteArray(" ... Hello\n     world\n");
        QTest::newRow("question")
            << int(Question) << int(Auto) << false << "Remove it?" << QByteArray("\n ??? Remove it?\n");
        // A closing and an opening paragraph tag side by side make one break, not an empty line
        // between them.
        QTest::newRow("warning, paragraphs stand on lines of their own")
            << int(Warning) << int(Interactive) << false << "<p>First</p><p>Second</p> end"
            << QByteArray("\n +++ First\n     Second\n     end\n");
        QTest::newRow("a heading between words breaks the line, no blank is left at its ends")
            << int(Critical) << int(Auto) << false << "a problem:<h3><i>Connection refused </i></h3>This is<br>it"
            << QByteArray("\n *** a problem:\n     Connection refused\n     This is\n     it\n");
        QTest::newRow("a line feed goes on behind the indent")
            << int(Information) << int(Auto) << false << "Cannot write log file into restore directory\nDisk full?"
            << QByteArray(" ... Cannot write log file into restore directory\n     Disk full?\n");
        // Entities are read once, after the tags are gone: "&lt;b&gt;" survives as a visible
        // "<b>", and "&amp;lt;" ends as "&lt;" rather than "<".
        QTest::newRow("escaped characters are read back")
            << int(Information) << int(Auto) << false << "a &lt;b&gt; &amp; &quot;c&quot; &amp;lt;"
            << QByteArray(" ... a <b> & \"c\" &lt;\n");
        QTest::newRow("plain") << int(Plain) << int(Auto) << false << "Done" << QByteArray("     Done\n");
        QTest::newRow("unknown type reads as information")
            << 9 << int(Auto) << false << "Done" << QByteArray(" ... Done\n");
        // With no text there is no closing line feed either.
        QTest::newRow("empty details print the prefix alone")
            << int(Critical) << int(Auto) << false << "" << QByteArray("\n *** ");
        // The width covers the text without prefix or indent: 60 + 1 + 11 is 72 and still fits.
        // With 61 letters in the next row it is 73, and the second word moves down.
        QTest::newRow("line ends exactly at column 72")
            << int(Information) << int(Auto) << false << a60 + " " + b11
            << (" ... " + a60 + " " + b11 + "\n").toLatin1();
        QTest::newRow("one more character wraps")
            << int(Information) << int(Auto) << false << a61 + " " + b11
            << (" ... " + a61 + "\n     " + b11 + "\n").toLatin1();
        // The break comes before a word that does not fit, even the first one, which leaves the
        // prefix alone on its line. The word itself is not cut.
        QTest::newRow("overlong first word stands on its own line")
            << int(Information) << int(Auto) << false << w80 << (" ... \n     " + w80 + "\n").toLatin1();
        QTest::newRow("three words of thirty")
            << int(Information) << int(Auto) << false << w30a + " " + w30b + " " + w30c
            << (" ... " + w30a + " " + w30b + "\n     " + w30c + "\n").toLatin1();
        // One line feed comes from the tag and one from the end of the message.
        QTest::newRow("trailing br gives two line feeds")
            << int(Plain) << int(Auto) << false << "done<br>" << QByteArray("     done\n\n");
        // Two blanks before a break shrink to one, and blanks behind it are dropped. The empty
        // line between two breaks still gets its indent.
        QTest::newRow("blank before br stays at the line end")
            << int(Information) << int(Auto) << false << "one  <br>  two<br><br>three"
            << QByteArray(" ... one \n     two\n     \n     three\n");
        // A "<" followed by a blank starts no tag. Only blanks part words, so the tab is kept as
        // it is.
        QTest::newRow("lone angle bracket stays, tab stays inside a word")
            << int(Information) << int(Auto) << false << "a < b\tc" << QByteArray(" ... a < b\tc\n");
        // The output is Latin-1, where the euro sign has no place. The literal is split before the
        // "e" so that it is not read as part of the hex escape.
        QTest::newRow("latin-1 kept, the rest becomes a question mark")
            << int(Information) << int(Auto) << false << QString::fromUtf8("Größe 5 € ok")
            << QByteArray("Gr\xf6\xdf" "e 5 ? ok\n").prepend(" ... ");
        // The count starts anew after each paragraph: the line from "Setup" to "installed." has 66
        // characters, and " Please" would make it 73.
        QTest::newRow("a real message wrapped over three lines")
            << int(Critical) << int(Auto) << false
            << "The following component(s) are not found on your system:<p><b>which node </b><p>Setup cannot "
               "proceed further until these components are installed. Please cancel setup, install listed "
               "components and restart setup."
            << QByteArray("\n *** The following component(s) are not found on your system:\n"
                          "     which node\n"
                          "     Setup cannot proceed further until these components are installed.\n"
                          "     Please cancel setup, install listed components and restart setup.\n");
    }
    void consoleText()
    {
        QFETCH(int, type);
        QFETCH(int, runMode);
        QFETCH(bool, withParent);
        QFETCH(QString, details);
        QFETCH(QByteArray, expected);

        QWidget parent;
        vorntest::StdoutCapture capture;
        // The headline is passed but appears in none of the expected texts; the console shows the
        // details alone.
        const int result = presentMessage(withParent ? &parent : nullptr, MessageType(type), runMode,
                                          "Headline", details, QMessageBox::Yes | QMessageBox::No,
                                          QMessageBox::Yes);
        // The capture ends before the comparison, since a failure report also goes to stdout and
        // would be swallowed.
        const QByteArray printed = capture.finish();
        QCOMPARE(printed, expected);
        // The console cannot answer, so even a question ends with Ok.
        QCOMPARE(result, int(QMessageBox::Ok));
    }

    // The indent goes before each line but the first, and its length does not count towards the
    // width. "ab cd" fills the 5 characters, so "ef" moves down.
    void formatTextHonoursIndentAndWidth()
    {
        QCOMPARE(formatText("ab cd ef", ">", 5), QStringLiteral("ab cd\n>ef\n"));
        // Breaks from a heading at the very start or end of the text add no empty lines.
        QCOMPARE(formatText("<h3>x</h3>", "  ", 72), QStringLiteral("x\n"));
        // The marker counts four characters while wrapping.
        QCOMPARE(formatText("abc<br>de", "-", 8), QStringLiteral("abc\n-de\n"));
        // "abc" and its marker count as 7 characters, and with "ab" and a blank they make 10, over
        // the width of 8. Without the marker "ab abc" would have stayed on one line.
        QCOMPARE(formatText("ab abc<br>", "-", 8), QStringLiteral("ab\n-abc\n\n"));
    }

    void silentCheckShowsAndPrintsNothing()
    {
        QWidget parent;
        bool boxSeen = false;
        ModalAnswerer answerer;
        // Yes is neither the default button nor the expected result, so a box that did open would
        // show in both checks below.
        answerer.queueButton(QMessageBox::Yes, [&](QMessageBox *) { boxSeen = true; });
        vorntest::StdoutCapture capture;
        const int result = presentMessage(&parent, Question, CheckSilent, "Headline", "Remove it?",
                                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        QCOMPARE(capture.finish(), QByteArray());
        QCOMPARE(result, int(QMessageBox::Ok));
        // The wait runs the event loop, so a box that was only scheduled during the call would
        // still appear and be noticed.
        QTest::qWait(50);
        QVERIFY(!boxSeen);
    }

    // Plain and unknown types have no icon of their own and fall back to the information icon.
    void messageBox_data()
    {
        QTest::addColumn<int>("runMode");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("icon");

        QTest::newRow("setup critical") << int(Setup) << int(Critical) << int(QMessageBox::Critical);
        QTest::newRow("interactive information") << int(Interactive) << int(Information)
                                                 << int(QMessageBox::Information);
        QTest::newRow("check-active question") << int(CheckActive) << int(Question) << int(QMessageBox::Question);
        // A mode outside the known values still opens the box when there is a parent.
        QTest::newRow("negative mode warning") << -1 << int(Warning) << int(QMessageBox::Warning);
        QTest::newRow("plain") << int(Setup) << int(Plain) << int(QMessageBox::Information);
        QTest::newRow("unknown type") << int(Setup) << 7 << int(QMessageBox::Information);
    }
    void messageBox()
    {
        QFETCH(int, runMode);
        QFETCH(int, type);
        QFETCH(int, icon);

        QWidget parent;
        // No icon has the value -1, so the comparison fails if the callback never ran.
        int seenIcon = -1;
        QString seenText, seenDetails, seenTitle;
        QMessageBox::StandardButtons seenButtons;
        QAbstractButton *seenDefault = nullptr, *noButton = nullptr;
        ModalAnswerer answerer;
        // presentMessage does not return while the box is open, so everything worth checking is
        // copied out here, before No is pressed.
        answerer.queueButton(QMessageBox::No, [&](QMessageBox *box) {
            seenIcon = box->icon();
            seenText = box->text();
            seenDetails = box->informativeText();
            seenTitle = box->windowTitle();
            seenButtons = box->standardButtons();
            seenDefault = box->defaultButton();
            noButton = box->button(QMessageBox::No);
            // A failure here leaves only the callback; the test function goes on but is still
            // reported as failed.
            QCOMPARE(box->parentWidget(), &parent);
        });
        const int result = presentMessage(&parent, MessageType(type), runMode, "Remove the update?",
                                          "It was installed <b>today</b>.", QMessageBox::Yes | QMessageBox::No,
                                          QMessageBox::No);
        QVERIFY(answerer.count() > 0);
        QCOMPARE(result, int(QMessageBox::No));
        QCOMPARE(seenIcon, icon);
        QCOMPARE(seenText, QStringLiteral("Remove the update?"));
        // The box receives the markup untouched, while the console form strips it.
        QCOMPARE(seenDetails, QStringLiteral("It was installed <b>today</b>."));
        QCOMPARE(seenTitle, QString());
        QCOMPARE(seenButtons, QMessageBox::Yes | QMessageBox::No);
        // Two null pointers would compare as equal, so a missing default button has to be caught
        // first. The pointers are only compared, never followed, as the box may be gone by now.
        QVERIFY(seenDefault);
        QCOMPARE(seenDefault, noButton);
    }

    // The box is as wide as the wider of headline and details, each with 2 pixels added. The
    // details count only up to a cap, the width of a sample of 40 characters; the headline has no
    // such limit and may exceed it.
    void messageBoxWidth_data()
    {
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("details");
        QTest::addColumn<QString>("expectedFrom");

        const QString longText = QString("long details ").repeated(20);
        QTest::newRow("details capped at the sample") << "Short" << longText << "cap";
        QTest::newRow("short details") << "A" << "some details" << "details";
        QTest::newRow("headline wins") << QString("A rather long headline ").repeated(5) << "tiny" << "headline";
    }
    void messageBoxWidth()
    {
        QFETCH(QString, headline);
        QFETCH(QString, details);
        QFETCH(QString, expectedFrom);

        QWidget parent;
        // The two start values differ, so a box that never opened cannot pass as a match.
        int minimum = -1, expected = -2;
        ModalAnswerer answerer;
        answerer.queueButton(QMessageBox::Ok, [&](QMessageBox *box) {
            // Widths depend on the font of the machine, so the expected value is measured with the
            // box's own font instead of being written down as a number.
            const QFontMetrics metrics(box->font());
            const int cap = metrics.horizontalAdvance(QString(" w").repeated(20));
            if (expectedFrom == "cap")
                expected = cap;
            else if (expectedFrom == "details")
                expected = metrics.horizontalAdvance(details) + 2;
            else
                expected = metrics.horizontalAdvance(headline) + 2;
            // This is the name Qt gives the label that holds the main text. If it is not found,
            // minimum stays -1 and the comparison fails.
            auto *label = box->findChild<QLabel *>("qt_msgbox_label");
            if (label)
                minimum = label->minimumWidth();
        });
        presentMessage(&parent, Information, Setup, headline, details, QMessageBox::Ok, QMessageBox::NoButton);
        QVERIFY(answerer.count() > 0);
        QCOMPARE(minimum, expected);
    }
};

VORN_TEST_MAIN(TestMessage)
#include "tst_message.moc"
