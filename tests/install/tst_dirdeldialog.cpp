// The deletion dialog as the user answers it, and the pruning of the two
// lists of directories that it is given.
#include "testmain.h"
#include "connectwarnings.h"
#include "modalanswerer.h"

#include "install/dirdeldialog.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

// Opens the real dialog or calls the pruning function directly, and compares what comes back.
// Tests that need a user's answer go through run(), which queues a callback, shows the dialog
// modally and returns the result as an Outcome; tests of the layout fill a dialog without showing
// it. In the table, column 0 holds the tick and column 1 the path, and the fixed directories take
// the rows before the optional ones. The pruning tests pass one work list through two calls, so
// the optional list is judged against the fixed one.
class TestDirDelDialog : public QObject
{
    Q_OBJECT

private:
    // Copied out of the dialog before run() returns, because the dialog is a local there and is
    // gone afterwards.
    struct Outcome
    {
        QStringList selected;
        bool cancelled = true;
    };

    // Shows the dialog modally and lets `answer` act on it.
    Outcome run(const QStringList &fixed, const QStringList &optional, std::function<void(CSetupDirDelDialog *)> answer)
    {
        vorntest::ConnectWarnings warnings;
        vorntest::ModalAnswerer answerer;
        // Queued before exec(), which blocks until the dialog closes. Capturing by reference holds
        // because `answer` and the answerer outlive that call.
        answerer.queue([&](QWidget *modal) {
            auto *dialog = qobject_cast<CSetupDirDelDialog *>(modal);
            QVERIFY(dialog);
            answer(dialog);
        });
        CSetupDirDelDialog dialog(nullptr);
        dialog.setupUi(true);
        dialog.setDirectories(fixed, optional);
        dialog.exec();
        // The comparison macros contain a bare return, which a function returning an Outcome
        // cannot have. Each therefore sits in a lambda called on the spot; a failure is recorded,
        // but run() still goes on to its return.
        [&] { QCOMPARE(warnings.messages(), QStringList()); }();
        [&] { QCOMPARE(answerer.count(), 1); }();
        return {dialog.selectedDirectories(), dialog.cancelled};
    }

private slots:
    void rowsShowWhatCanBeChanged()
    {
        CSetupDirDelDialog dialog(nullptr);
        dialog.setupUi(false);
        dialog.setDirectories({"/i/a", "/i/b"}, {"/i/c"});
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Delete Directories and Files"));
        QTableWidget *table = dialog.table;
        QCOMPARE(table->rowCount(), 3);
        for (int row = 0; row < 3; ++row) {
            const bool fixed = row < 2;
            QCOMPARE(table->item(row, 0)->checkState(), fixed ? Qt::Checked : Qt::Unchecked);
            // Without any flag a fixed row is neither enabled nor checkable, so the user cannot
            // untick it. An optional row can be ticked, but lacks the flag that would make it
            // editable.
            QCOMPARE(table->item(row, 0)->flags(),
                     fixed ? Qt::ItemFlags() : Qt::ItemFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled));
            QCOMPARE(table->item(row, 0)->text(), QString());
        }
        QCOMPARE(table->item(2, 1)->text(), QStringLiteral("/i/c"));
        QVERIFY(dialog.findChild<QLabel *>()->text().startsWith("Uninstallation of some components was requested."));
    }

    void continueReturnsTheTickedRows()
    {
        const Outcome out = run({"/i/a"}, {"/i/b", "/i/c"}, [](CSetupDirDelDialog *d) {
            // A click on a fixed row changes nothing.
            d->table->item(0, 0)->setCheckState(Qt::Checked);
            // Row 2 is "/i/c"; row 1, "/i/b", stays unticked and must be missing from the result.
            d->table->item(2, 0)->setCheckState(Qt::Checked);
            d->continueButton->click();
        });
        QCOMPARE(out.cancelled, false);
        QCOMPARE(out.selected, (QStringList{"/i/a", "/i/c"}));
    }

    // A double click, F2 or typing on a path, fixed or optional, edits
    // nothing; and whatever a cell shows, Continue hands back the folders
    // that were offered.
    void pathsAreNeverEdited()
    {
        const QStringList offered{"/i/a", "/i/b"};
        QStringList shown;
        const Outcome out = run({offered.at(0)}, {offered.at(1)}, [&](CSetupDirDelDialog *d) {
            QTableWidget *t = d->table;
            for (int row = 0; row < 2; ++row) {
                QTableWidgetItem *path = t->item(row, 1);
                // Item views take mouse events on their viewport, and visualItemRect() gives
                // viewport coordinates. Key events go to the view itself.
                const QPoint centre = t->visualItemRect(path).center();
                QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, centre);
                QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, centre);
                QTest::keyClick(t, Qt::Key_F2);
                // Typed into an editor when one opened, else into the table.
                auto *editor = t->findChild<QLineEdit *>();
                // The conditional needs one common type; neither pointer converts to the other, so
                // one is cast to their base class.
                QWidget *typed = editor ? static_cast<QWidget *>(editor) : t;
                QTest::keyClicks(typed, "/elsewhere");
                QTest::keyClick(typed, Qt::Key_Return);
            }
            // An item editor commits and closes through a queued call after Return, so the cells
            // are read only once pending events have run.
            QCoreApplication::processEvents();
            for (int row = 0; row < 2; ++row)
                shown << t->item(row, 1)->text();
            d->table->item(1, 0)->setCheckState(Qt::Checked);
            // A cell changed by other means is not what is deleted.
            d->table->item(1, 1)->setText("/elsewhere");
            d->continueButton->click();
        });
        QCOMPARE(shown, offered);
        QCOMPARE(out.cancelled, false);
        // The cell of row 1 now reads "/elsewhere", yet "/i/b" comes back: the result is not taken
        // from the cell's text.
        QCOMPARE(out.selected, offered);
    }

    // The selection is empty here just as after the Cancel button; the cancelled flag is what
    // tells the two apart.
    void continueWithNothingTickedIsStillContinue()
    {
        const Outcome out = run({}, {"/i/b"}, [](CSetupDirDelDialog *d) { d->continueButton->click(); });
        QCOMPARE(out.cancelled, false);
        QCOMPARE(out.selected, QStringList());
    }

    void cancelUnticksEverything()
    {
        const Outcome out = run({"/i/a"}, {"/i/b"}, [](CSetupDirDelDialog *d) {
            d->table->item(1, 0)->setCheckState(Qt::Checked);
            d->cancelButton->click();
        });
        QCOMPARE(out.cancelled, true);
        QCOMPARE(out.selected, QStringList());
    }

    // Escape does not go the way of the Cancel button: the fixed row is still in the selection. A
    // caller must look at cancelled before it uses the list.
    void escapeKeepsTheTicksButCancels()
    {
        const Outcome out = run({"/i/a"}, {}, [](CSetupDirDelDialog *d) { QTest::keyClick(d, Qt::Key_Escape); });
        QCOMPARE(out.cancelled, true);
        QCOMPARE(out.selected, QStringList{"/i/a"});
    }

    // The dialog grows with its table, as far as the screen lets it.
    void longPathsWidenTheDialog()
    {
        CSetupDirDelDialog dialog(nullptr);
        dialog.setupUi(true);
        dialog.setDirectories({"/i/a"}, {});
        QVERIFY(dialog.minimumWidth() >= 500);
        QVERIFY(dialog.minimumHeight() >= 350);
        const int narrowTable = dialog.table->minimumWidth();
        const int shortDialog = dialog.minimumHeight();
        QStringList many;
        // Each path has 64 or 65 characters: 3 for "/i/", 60 times "x" and one or two digits.
        // Forty of them call for more width and more height.
        for (int i = 0; i < 40; ++i)
            many << QStringLiteral("/i/") + QString(60, QChar('x')) + QString::number(i);
        dialog.setDirectories(many, {});
        QVERIFY2(dialog.table->minimumWidth() > narrowTable + 200, qPrintable(QString::number(dialog.table->minimumWidth())));
        QVERIFY(dialog.minimumHeight() > shortDialog);
        // The dialog has also been resized to its new minimum, so it cannot be drawn smaller than
        // its table needs.
        QCOMPARE(dialog.minimumSize(), dialog.size());
    }

    void pruning_data()
    {
        QTest::addColumn<QStringList>("fixed");
        QTest::addColumn<QStringList>("optional");
        QTest::addColumn<QStringList>("fixedAfter");
        QTest::addColumn<QStringList>("optionalAfter");
        // "/i/a/x" goes because "/i/a" covers it, the second "/i/b" goes as a duplicate, and the
        // rest comes out sorted.
        QTest::newRow("nested and duplicate")
            << QStringList{"/i/b", "/i/a/x", "/i/a", "/i/b"} << QStringList{}
            << QStringList{"/i/a", "/i/b"} << QStringList{};
        QTest::newRow("fixed over optional")
            << QStringList{"/i/a"} << QStringList{"/i/a", "/i/a/y", "/i/c"}
            << QStringList{"/i/a"} << QStringList{"/i/c"};
        // The rule works one way: a fixed folder removes optional ones inside it, but not an
        // optional one around it.
        QTest::newRow("optional outer directory stays beside a fixed inner one")
            << QStringList{"/i/a/x"} << QStringList{"/i/a"}
            << QStringList{"/i/a/x"} << QStringList{"/i/a"};
        // "/i/ab" and "/i/a-b" begin with the text "/i/a" but lie beside that folder, so comparing
        // bare prefixes would drop them wrongly.
        QTest::newRow("a name that only begins like another")
            << QStringList{"/i/a"} << QStringList{"/i/ab", "/i/a-b"}
            << QStringList{"/i/a"} << QStringList{"/i/a-b", "/i/ab"};
        // Paths are cleaned before they are compared: both fixed entries become "/i/a", and the
        // optional one becomes "/i/a/z", which lies inside it.
        QTest::newRow("trailing separators and dots")
            << QStringList{"/i/a/", "/i/./a"} << QStringList{"/i/c/../a/z"}
            << QStringList{"/i/a"} << QStringList{};
        // Compared by components: the names below sort before "/" as text.
        QTest::newRow("a name beginning with a tab") << QStringList{"/i/a", "/i/a/\tb", "/i/a\tb"} << QStringList{}
                                                     << QStringList{"/i/a\tb", "/i/a"} << QStringList{};
        // Listed in the order of their text, a folder after the names that
        // only begin like it and continue with a blank, "-" or ".".
        QTest::newRow("names that begin like another keep their order")
            << QStringList{"/i/VORN", "/i/VORN-old", "/i/VORN/x", "/i/VORN.bak", "/i/VORN old"}
            << QStringList{"/i/x", "/i/x-1"}
            << QStringList{"/i/VORN old", "/i/VORN-old", "/i/VORN.bak", "/i/VORN"} << QStringList{"/i/x-1", "/i/x"};
        // Blanks and line feeds are part of a name: "/i/a " and "/i/a\n" are different folders,
        // and nothing is trimmed. The optional "/i/a\n" goes because the fixed list already has
        // it.
        QTest::newRow("names with line feeds and blanks")
            << QStringList{"/i/a\n", "/i/a\n/x", "/i/a b/c"} << QStringList{"/i/a /y", "/i/a b", "/i/a\n"}
            << QStringList{"/i/a\n", "/i/a b/c"} << QStringList{"/i/a /y", "/i/a b"};
        QTest::newRow("the root holds everything") << QStringList{"/i", "/"} << QStringList{"/j", "/"}
                                                   << QStringList{"/"} << QStringList{};
        QTest::newRow("an optional root over a fixed folder") << QStringList{"/i/a"} << QStringList{"//"}
                                                              << QStringList{"/i/a"} << QStringList{"/"};
        QTest::newRow("empty") << QStringList{} << QStringList{} << QStringList{} << QStringList{};
    }

    void pruning()
    {
        QFETCH(QStringList, fixed);
        QFETCH(QStringList, optional);
        QFETCH(QStringList, fixedAfter);
        QFETCH(QStringList, optionalAfter);
        QStringList work;
        // The fixed list must go first, since work carries its folders into the second call. In
        // the other order optional folders would push out fixed ones.
        pruneDirectoryList(fixed, work, QStringLiteral("a"));
        pruneDirectoryList(optional, work, QStringLiteral("b"));
        QCOMPARE(fixed, fixedAfter);
        QCOMPARE(optional, optionalAfter);
    }

    void relativeEntriesBecomeAbsolute()
    {
        QStringList list{"rel/dir"};
        QStringList work;
        // A relative entry is resolved against the working directory of the process.
        pruneDirectoryList(list, work, QStringLiteral("a"));
        QCOMPARE(list, QStringList{QDir::current().absoluteFilePath("rel/dir")});
    }
};

VORN_TEST_MAIN(TestDirDelDialog)
#include "tst_dirdeldialog.moc"
