// The update-list page on real lists: what it counts, what the table shows
// and how its check boxes cascade, the marks they leave and the task list
// made from them.
#include "pipereleaser.h"
#include "testmain.h"
#include "treesnapshot.h"
#include "unprivileged.h"

#include "../app/updatelists.h"

#include "core/types.h"
#include "qtx/table.h"
#include "modalanswerer.h"
#include "update/helpdesk.h"
#include "update/updatedata.h"
#include "update/updatelistpage.h"

#include <QApplication>
#include <QCheckBox>
#include <QDomDocument>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

using vorntest::updateId;
using vorntest::updateList;

namespace {

// The corrupt-server explanation around its error message.
QString corruptServerText(const QString &error)
{
    // Compared as a whole string with lastError() and with the message box's informative text, so
    // each character and each <br> here has to equal what the page builds. The help desk address
    // goes in twice, as link target and as link text.
    return "Update data on server appears to be corrupt.<br><br>Error message:<br>" + error
        + "<br><br>This may be a result of poor transmission or of an on-going update process on the server."
          "<br><br>Please try again later on. If problem persists, report this to <a href=\"mailto:"
        + helpDeskAddress() + "\">" + helpDeskAddress()
        + "</a>.<br><br>In this session, you may inly uninstall existing updates.";
}

// The caller supplies the document so that the tree behind the returned element outlives this
// call. The default page offers a next and a cancel button, which the button state checks below
// depend on.
QDomElement pageElement(QDomDocument &document, const QByteArray &xml = "<page template=\"update_list\">"
                                                                        "<next>1</next><cancel>1</cancel></page>")
{
    document.setContent(xml);
    return document.documentElement();
}

// Keeps the order of the list, so a comparison with it checks positions as well as membership.
QStringList ids(const CUpdateData *list)
{
    QStringList out;
    for (const CUpdateItem *item : list->items)
        out << item->id;
    return out;
}

// Gives the marks in the same order as ids(), so the two can be read side by side. In the
// expectations below 0 means leave as is, 1 means install, and a negative mark means remove.
QList<int> marks(const CUpdateData *list)
{
    QList<int> out;
    for (const CUpdateItem *item : list->items)
        out << item->mark;
    return out;
}

} // namespace

// Each test sets two sides against each other: restores.xml in a temporary folder, which records
// what is installed, and a server list passed as text. Both are written in one shorthand of update
// numbers with suffixes. As the rows below use it, r adds restore data, h puts an update on hold,
// d makes it pre-installed, =x gives another checksum and /x another restore package. So "1r 2rh"
// is two updates with restore data, the second on hold.
class TestUpdateListPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Pages are given the address of this member, not its value, so it has to outlive them; they
    // are locals of the test functions, which it does.
    int mode = CheckActive;

    // The trailing slash matters: file names are appended to this string directly.
    QString restoreDir() const { return dir->filePath("VORN/restore/"); }
    void writeRestoreList(const QString &shorthand)
    {
        // A fresh temporary folder has no VORN/restore yet, and opening a file does not create its
        // parent folders.
        QDir().mkpath(restoreDir());
        QFile f(restoreDir() + "restores.xml");
        // QVERIFY returns from this helper alone; the calling test is marked as failed but runs
        // on. The file is closed when f goes out of scope, so the text is on disk before a page
        // reads it.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(updateList(shorthand));
    }

    // A page as the window makes it; withWidget gives it its frame.
    std::unique_ptr<CUpdateListPage> makePage(const QString &serverUpdates, bool withWidget, int expected = 0)
    {
        // The order of calls follows the window: the frame if wanted, then buildPage(), the
        // directories, the page's XML and the update data last. setUpdateData() is the step that
        // reads restores.xml, so the directories must be set before it, and a test must write its
        // restore list before calling makePage().
        auto page = std::make_unique<CUpdateListPage>(&mode);
        if (withWidget)
            page->pageWidget(nullptr);
        page->buildPage();
        page->setDirectories(dir->filePath("VORN/"), restoreDir());
        QDomDocument doc;
        page->readXml(pageElement(doc));
        // With true the page reports trouble through lastError() and the result; with false it
        // opens a message box, which would block a test that has queued no answer.
        const int result = page->setUpdateData(QString::fromUtf8(updateList(serverUpdates)), true);
        // A mere warning, since QCOMPARE contains a plain return and cannot be used in a function
        // that returns a value. Tests for which the result matters call setUpdateData()
        // themselves.
        if (result != expected)
            qWarning("setUpdateData returned %d", result);
        return page;
    }
    // Relies on pageWidget() handing back the frame made earlier, with the state of its check
    // boxes, however often it is called.
    static qtx::Table *table(CUpdateListPage *page) { return page->pageWidget(nullptr)->findChild<qtx::Table *>(); }
    static QString summary(CUpdateListPage *page)
    {
        // The label is found by the start of its text, "<i>Total" or "<i>Your". A summary worded
        // otherwise is not found, and the comparison then sees an empty string.
        for (QLabel *label : page->pageWidget(nullptr)->findChildren<QLabel *>()) {
            if (label->text().startsWith("<i>Total") || label->text().startsWith("<i>Your"))
                return label->text();
        }
        return QString();
    }
    static QString description(CUpdateListPage *page)
    {
        // The description is told from the other labels by its word wrap, so the first wrapping
        // label in the frame has to be that one.
        for (QLabel *label : page->pageWidget(nullptr)->findChildren<QLabel *>()) {
            if (label->wordWrap())
                return label->text();
        }
        return QString();
    }
    // Local restore packages of the numbered updates, as the update page leaves them.
    void writeLocalPackages(const QString &numbers)
    {
        // Opening for writing creates the file and the temporary QFile closes it at once, so the
        // packages are empty; their presence is what counts here. "2 3" makes 9.0-002.rst and
        // 9.0-003.rst.
        for (const QString &n : numbers.split(' ', Qt::SkipEmptyParts))
            QVERIFY(QFile(restoreDir() + updateId(n.toInt()) + ".rst").open(QIODevice::WriteOnly));
    }
    // update.pending naming the numbered update, as a run that died leaves it.
    void writePending(int n)
    {
        // The file holds the id and a line end, and is closed when the helper returns, before a
        // page looks for it.
        QFile pending(restoreDir() + "update.pending");
        QVERIFY(pending.open(QIODevice::WriteOnly));
        pending.write(updateId(n).toUtf8() + "\n");
    }
    static QString counts(const CUpdateListPage *page)
    {
        // Both numbers in one string, new ones first: "2 5" is two new updates out of five listed.
        return QStringLiteral("%1 %2").arg(page->newUpdateCount()).arg(page->updateCount());
    }
    static QStringList idsOf(const QString &shorthand)
    {
        // Empty parts are skipped, so an empty string gives an empty list and not a list holding
        // one empty id.
        return shorthand.split(' ', Qt::SkipEmptyParts);
    }
    static QList<bool> checks(qtx::Table *t)
    {
        // Goes from the top row down, which is newest first and so the reverse of ids() and
        // marks(). In a table of five, row 1 here is index 3 there.
        QList<bool> out;
        for (int r = 0; r < t->rowCount(); ++r)
            out << (t->item(r, 0)->checkState() == Qt::Checked);
        return out;
    }

private slots:
    // Qt Test calls this before each test function and before each data row, so no row sees the
    // files of another. Assigning the new folder deletes the previous one.
    void init() { dir = std::make_unique<QTemporaryDir>(); }

    void tableNewestFirstWithInstalledMarked()
    {
        // Three of the five listed updates are recorded as installed, which leaves 4 and 5 as new.
        writeRestoreList("1 2 3");
        auto page = makePage("1 2 3 4 5", true);
        QCOMPARE(page->newUpdateCount(), 2);
        QCOMPARE(page->updateCount(), 5);
        QCOMPARE(page->newUpdateIds(), (QStringList{updateId(4), updateId(5)}));
        qtx::Table *t = table(page.get());
        QCOMPARE(t->rowCount(), 5);
        QCOMPARE(t->item(0, 0)->text(), updateId(5));
        QCOMPARE(t->item(4, 0)->text(), updateId(1));
        // Rows 0 and 1 are updates 5 and 4, still to be installed; rows 2 to 4 are the installed
        // 3, 2 and 1, whose boxes start out checked.
        QCOMPARE(checks(t), (QList<bool>{false, false, true, true, true}));
        // The icon in column 1 and the grey background set the installed rows apart: row 0 is new
        // and has no icon, row 2 is installed and has both.
        QVERIFY(t->item(0, 1)->icon().isNull());
        QVERIFY(!t->item(2, 1)->icon().isNull());
        QCOMPARE(t->item(2, 3)->background().color(), QColor(235, 235, 235));
        QCOMPARE(t->item(0, 3)->text(), QStringLiteral("200 B"));
        QCOMPARE(summary(page.get()), QStringLiteral("<i>Total 2 new update(s) available for installation</i>"));
        // With no box changed there is nothing to carry out, so the page offers to finish and
        // hides the way on. Compare checkingCascadesToOlderRows, where one mark turns this round.
        QCOMPARE(page->forwardButtonText(), QStringLiteral("Next"));
        QCOMPARE(page->nextButtonState(), Hidden);
        QCOMPARE(page->finishButtonState(), Enabled);
    }

    // Shown, every column, the stretched last one (the sizes) too, is as
    // wide as its header and cells need, and all of them fit in the table.
    void everyColumnShowsWhole()
    {
        writeRestoreList("1 2");
        auto page = makePage("1 2 3 4 5", true);
        QWidget *frame = page->pageWidget(nullptr);
        frame->show();
        // The widths are measured once the window is really exposed, as layout and column sizes
        // are not final before that.
        QVERIFY(QTest::qWaitForWindowExposed(frame));
        qtx::Table *t = table(page.get());
        // QTableView redeclares sizeHintForColumn() as protected while the base class has it
        // public, so the call has to go through the base pointer.
        const QAbstractItemView *view = t;
        int right = 0;
        for (int c = 0; c < 4; ++c) {
            // A column needs the larger of two widths, that of its widest cell and that of its
            // header.
            const int needed = qMax(view->sizeHintForColumn(c), t->horizontalHeader()->sectionSizeHint(c));
            QVERIFY2(t->columnWidth(c) >= needed,
                     qPrintable(QStringLiteral("column %1: %2 of %3").arg(c).arg(t->columnWidth(c)).arg(needed)));
            // Overwritten on each turn, so after the loop it holds the right edge of the last
            // column, which must not lie beyond the viewport.
            right = t->columnViewportPosition(c) + t->columnWidth(c);
        }
        QVERIFY2(right <= t->viewport()->width(), qPrintable(QStringLiteral("%1 > %2").arg(right).arg(t->viewport()->width())));
    }

    void checkingCascadesToOlderRows()
    {
        writeRestoreList("1 2 3");
        auto page = makePage("1 2 3 4 5", true);
        qtx::Table *t = table(page.get());
        // Row 1 is update 4. Checking it requires all older ones, which are installed already, and
        // leaves the newer update 5 in row 0 alone.
        t->item(1, 0)->setCheckState(Qt::Checked);
        QCOMPARE(checks(t), (QList<bool>{false, true, true, true, true}));
        // In server order, oldest first, so the new mark stands at index 3. The installed updates
        // keep 0: a checked box alone is no mark, a change from the installed state is.
        QCOMPARE(marks(page->serverList()), (QList<int>{0, 0, 0, 1, 0}));
        QCOMPARE(summary(page.get()), QStringLiteral("<i>Total 2 new updates, 1 scheduled for installation</i>"));
        QCOMPARE(page->forwardButtonText(), QStringLiteral("Apply"));
        QCOMPARE(page->markBalance(), 1);
        QCOMPARE(page->nextButtonState(), Enabled);
        QCOMPARE(page->cancelButtonState(), Enabled);
        QCOMPARE(page->finishButtonState(), Hidden);
        // The description follows the row just checked, without a separate selection.
        QCOMPARE(description(page.get()), QStringLiteral("about ") + updateId(4));
    }

    void uncheckingCascadesToNewerRows()
    {
        writeRestoreList("1 2 3");
        auto page = makePage("1 2 3 4 5", true);
        qtx::Table *t = table(page.get());
        // Update 5 pulls in update 4, so both are scheduled and all five rows are checked.
        t->item(0, 0)->setCheckState(Qt::Checked); // everything in ...
        // Row 4 is update 1, the oldest, and taking it out takes out everything newer. Updates 4
        // and 5 were merely scheduled and fall back to 0, while the installed 1 to 3 get -1, which
        // gives the balance of -3.
        t->item(4, 0)->setCheckState(Qt::Unchecked); // ... and everything out again
        QCOMPARE(checks(t), (QList<bool>{false, false, false, false, false}));
        QCOMPARE(marks(page->serverList()), (QList<int>{-1, -1, -1, 0, 0}));
        QCOMPARE(summary(page.get()), QStringLiteral("<i>Total 3 updates installed, 3 scheduled for removal</i>"));
        QCOMPARE(page->markBalance(), -3);
    }

    void deemedRecordCannotBeUnchecked()
    {
        QDir().mkpath(restoreDir());
        // Written by hand instead of with writeRestoreList(), as the text is changed first: the
        // description "deemed" is what makes the record of update 1 pre-installed.
        QByteArray list = updateList("1 2");
        list.replace("<description>about 9.0-001</description>", "<description>deemed</description>");
        QFile f(restoreDir() + "restores.xml");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(list);
        // f lives until the end of the test, so without this close the text could still sit in its
        // buffer when the page reads the file.
        f.close();
        auto page = makePage("1 2 3", true);
        qtx::Table *t = table(page.get());
        // The flags are compared exactly: the row can be selected to read its description, but its
        // box is neither enabled nor checkable. Row 1, an ordinary installed update, keeps its
        // check box.
        QCOMPARE(t->item(2, 0)->flags(), Qt::ItemFlags(Qt::ItemIsSelectable));
        QVERIFY(t->item(1, 0)->flags() & Qt::ItemIsUserCheckable);
        t->selectRow(2);
        QVERIFY2(description(page.get()).startsWith("<i>This update is pre-installed and cannot be removed.</i><p>"),
                 qPrintable(description(page.get())));
    }

    void hidingInstalledUpdates()
    {
        writeRestoreList("1 2");
        auto page = makePage("1 2", true);
        auto *box = page->pageWidget(nullptr)->findChild<QCheckBox *>();
        QVERIFY(box);
        // Both listed updates are installed, so hiding them empties the table. The description
        // then has to tell the user where they went.
        box->setChecked(true);
        QCOMPARE(table(page.get())->rowCount(), 0);
        QCOMPARE(page->nextButtonState(), Hidden);
        QVERIFY(description(page.get()).contains("uncheck the \"hide\" checkbox below in order to see all  installed"));
        box->setChecked(false);
        QCOMPARE(table(page.get())->rowCount(), 2);
    }

    void setAsideAfterAChangedChecksum()
    {
        // Records 1 and 2 match the server's list. The third has another checksum, so the match
        // ends there and the fourth is set aside with it, although its own checksum agrees.
        writeRestoreList("1r 2r 3r=x 4r");
        // Only the fourth was installed on hold and kept its package here.
        QVERIFY(QFile(restoreDir() + updateId(4) + ".rst").open(QIODevice::WriteOnly));
        auto page = makePage("1r 2r 3r 4r 5r", false);
        QCOMPARE(ids(page->restoreList()), (QStringList{updateId(1), updateId(2)}));
        QCOMPARE(ids(page->setAsideList()), (QStringList{updateId(3), updateId(4)}));
        // The two set aside count as new again along with update 5, which makes three.
        QCOMPARE(page->newUpdateCount(), 3);
        QCOMPARE(page->selectNewUpdates(), 3);
        // Making the task list puts the set-aside records back behind the kept ones, now with
        // removal marks, so that the run takes them out before it puts the server's versions in.
        QVERIFY(page->makeTaskList());
        QCOMPARE(ids(page->restoreList()), (QStringList{updateId(1), updateId(2), updateId(3), updateId(4)}));
        // The third has no local package: the server's one of it is fetched.
        QCOMPARE(marks(page->restoreList()), (QList<int>{0, 0, -2, -1}));
        // Each update put in fetches its restore package too; the server's
        // package of the third, as installed, is the same file.
        QCOMPARE(ids(page->taskData()), (QStringList{updateId(3) + ".rst", updateId(4) + ".rst", updateId(5) + ".rst",
                                                     updateId(3) + ".pck", updateId(4) + ".pck",
                                                     updateId(5) + ".pck"}));
        // The first task is a restore package, so it must carry the checksum of that package and
        // not the one of the update itself.
        QCOMPARE(page->taskData()->items.first()->checksum, "r" + updateId(3));
        // Leaving the page forwards again carries nothing of the first pass.
        QVERIFY(page->makeTaskList());
        // A second pass must rebuild both lists: still four records and six tasks, not six and
        // twelve.
        QCOMPARE(page->restoreList()->count(), 4);
        QCOMPARE(page->taskData()->count(), 6);
        // Reading the lists again starts afresh too.
        QCOMPARE(page->setUpdateData(QString::fromUtf8(updateList("1r 2r 3r 4r 5r")), true), 0);
        // Read from disk again, the two set aside are back in their own list and the restore list
        // holds just the two that match.
        QCOMPARE(page->setAsideList()->count(), 2);
        QCOMPARE(page->restoreList()->count(), 2);
    }

    void taskLists_data()
    {
        // The columns are the server's list, the installed one, the ids expected in the task list
        // in their order, and the mark of each task.
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("restore");
        QTest::addColumn<QStringList>("tasks");
        QTest::addColumn<QList<int>>("taskMarks");
        const QString a = updateId(1), b = updateId(2), c = updateId(3);
        // Update 1 is installed and still gets a task, with mark 0: without restore data on the
        // server, the task list covers each record, not the new ones alone.
        QTest::newRow("without restore data: every record")
            << "1 2 3" << "1" << QStringList{a + ".pck", b + ".pck", c + ".pck"} << QList<int>{0, 1, 1};
        // Each is recorded with the server's restore package before it goes in.
        QTest::newRow("with restore data: the new ones, restore packages first")
            << "1r 2r 3r" << "1r" << QStringList{b + ".rst", c + ".rst", b + ".pck", c + ".pck"}
            << QList<int>{1, 1, 1, 1};
        // Update 2 is on hold and is offered here because the test turns expert mode on.
        QTest::newRow("on hold: its restore package first")
            << "1r 2rh" << "1r" << QStringList{b + ".rst", b + ".pck"} << QList<int>{1, 1};
        // An empty task list also stands for makeTaskList() returning false.
        QTest::newRow("nothing new") << "1r" << "1r" << QStringList() << QList<int>();
    }
    void taskLists()
    {
        QFETCH(QString, server);
        QFETCH(QString, restore);
        writeRestoreList(restore);
        auto page = makePage(server, false);
        page->expertMode = true;
        // makePage() has already read the list without expert mode, so it is read once more for
        // the flag to take effect on updates on hold.
        page->setUpdateData(QString::fromUtf8(updateList(server)), true);
        page->selectNewUpdates();
        QFETCH(QStringList, tasks);
        // The return value says whether there is anything to do, which here is the same as a task
        // list that is not empty.
        QCOMPARE(page->makeTaskList(), !tasks.isEmpty());
        QCOMPARE(ids(page->taskData()), tasks);
        QTEST(marks(page->taskData()), "taskMarks");
        // Applies to the rows where update 2 is new and has restore data. Its restore package
        // comes first, with a checksum and size of its own.
        if (tasks.contains(updateId(2) + ".rst")) {
            QCOMPARE(page->taskData()->items.first()->checksum, "r" + updateId(2));
            QCOMPARE(page->taskData()->items.first()->size, 10);
        }
    }

    // Removal marks of an installed record become -2 (the server's restore
    // package) or, for one installed while on hold, -1 (its local one).
    void removalMarksFollowTheOnHoldFlag()
    {
        // The record of update 2 says it was installed on hold, while the server lists it as
        // released by now. The mark has to follow the record.
        writeRestoreList("1r 2rh");
        auto page = makePage("1r 2r", true);
        // Row 1 of the two is update 1, so the cascade takes update 2 out as well.
        table(page.get())->item(1, 0)->setCheckState(Qt::Unchecked);
        QVERIFY(page->makeTaskList());
        QCOMPARE(marks(page->restoreList()), (QList<int>{-2, -1}));
        // Only update 1 needs a download; the mark -1 on update 2 means its package is taken from
        // the restore folder.
        QCOMPARE(ids(page->taskData()), QStringList{updateId(1) + ".rst"});
    }

    // Installed updates count by position: where the server's list parts from
    // them, they are set aside to be removed with their restore packages, or,
    // where one could not be removed, the server's list is refused as corrupt
    // and nothing is offered.  Server lists with and without restore data.
    void mismatchedServerLists_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("restore");
        QTest::addColumn<QString>("localPackages");
        QTest::addColumn<QString>("refusal"); // part of the error message; empty: accepted
        QTest::addColumn<QString>("aside");   // set-aside ids, as "9.0-002 ..."
        QTest::addColumn<QString>("counts");  // new and listed
        QTest::addColumn<QString>("tasks");   // after selectNewUpdates and makeTaskList
        QTest::addColumn<QList<int>>("restoreMarks");
        const QString a = updateId(1), b = updateId(2), c = updateId(3);
        // Without restore data on the server each update is recorded with a
        // package made here, in ascending id order only.
        QTest::newRow("reordered") << "1 3 2" << "1 2" << "2" << "Update " + b + " is listed after " + c << ""
                                   << "0 2" << a + ".pck " + b + ".pck" << QList<int>{0, 0};
        QTest::newRow("new ones out of order") << "1 3 2" << "1" << "" << "Update " + b + " is listed after " + c
                                               << "" << "0 1" << a + ".pck" << QList<int>{0};
        // Update 1 matches, then the server has 3 where 2 is installed, so 2 is set aside. Updates
        // 3 and 2 both count as new, 2 of 3. The package 9.0-002.rst appears once, though update 2
        // is both taken out and put in again.
        QTest::newRow("reordered, restore data") << "1r 3r 2r" << "1r 2r" << "" << "" << b << "2 3"
                                                 << c + ".rst " + b + ".rst " + c + ".pck " + b + ".pck"
                                                 << QList<int>{0, -2};
        // As the row before, but the server's restore package of update 2 is another than the
        // recorded one and no local package exists. Update 2 could not be taken out, so the list
        // is refused and the two installed records stand in for it: "0 2" and no marks.
        QTest::newRow("reordered, server's restore package made anew")
            << "1r 3r 2r/x" << "1r 2r" << "" << b + " is not listed by the server as installed" << "" << "0 2" << ""
            << QList<int>{0, 0};
        // The refusal names update 3 and not the withdrawn 2: the server does list 3, but with a
        // restore package that differs from the recorded one.
        QTest::newRow("withdrawn, server's restore package made anew")
            << "1r 3r/x" << "1r 2r 3r" << "" << c + " is not listed by the server as installed" << "" << "0 3" << ""
            << QList<int>{0, 0, 0};
        QTest::newRow("reordered, no restore package")
            << "1 3 2" << "1 2" << "" << b + " is not listed by the server as installed" << "" << "0 2"
            << a + ".pck " + b + ".pck" << QList<int>{0, 0};
        // Update 2 is gone from the server's list, and 3, installed after it, is set aside as
        // well. Local packages of both give -1 twice, and update 3 is then offered again: one new
        // out of two listed.
        QTest::newRow("withdrawn") << "1 3" << "1 2 3" << "2 3" << "" << b + " " + c << "1 2"
                                   << a + ".pck " + c + ".pck" << QList<int>{0, -1, -1};
        // No local packages here, so both marks are -2 and both restore packages are fetched, even
        // the one of update 2, which the server's list no longer names. Update 3 is the one that
        // goes in again.
        QTest::newRow("withdrawn, restore data") << "1r 3r" << "1r 2r 3r" << "" << "" << b + " " + c << "1 2"
                                                 << c + ".rst " + b + ".rst " + c + ".pck" << QList<int>{0, -2, -2};
        // Nothing new, but the installation is not up to date: it counts one.
        QTest::newRow("newest withdrawn") << "1 2" << "1 2 3" << "3" << "" << c << "1 2" << a + ".pck " + b + ".pck"
                                          << QList<int>{0, 0, -1};
        QTest::newRow("newest withdrawn, restore data") << "1r 2r" << "1r 2r 3r" << "" << "" << c << "1 2"
                                                        << c + ".rst" << QList<int>{0, 0, -2};
        // A refused list leaves just the installed record, hence "0 1".
        QTest::newRow("named twice") << "1 2 2" << "1" << "" << "Update ID " + b + " listed twice" << "" << "0 1"
                                     << a + ".pck" << QList<int>{0};
        QTest::newRow("named twice, restore data") << "1r 2r 1r" << "1r" << "" << "Update ID " + a + " listed twice"
                                                   << "" << "0 1" << "" << QList<int>{0};
        // An empty server list is no error: lastError() stays empty and the installed updates are
        // shown in its place.
        QTest::newRow("empty") << "" << "1 2" << "" << "" << "" << "0 2" << a + ".pck " + b + ".pck"
                               << QList<int>{0, 0};
        QTest::newRow("empty, restore data") << "" << "1r 2r" << "" << "" << "" << "0 2" << "" << QList<int>{0, 0};
        // Being put on hold later does not part the lists: update 2 still matches its record,
        // stays installed, and update 3 is the one new update.
        QTest::newRow("released, now on hold") << "1 2h 3" << "1 2" << "" << "" << "" << "1 3"
                                               << a + ".pck " + b + ".pck " + c + ".pck" << QList<int>{0, 0};
        QTest::newRow("released, now on hold, restore data") << "1r 2rh 3r" << "1r 2r" << "" << "" << "" << "1 3"
                                                             << c + ".rst " + c + ".pck" << QList<int>{0, 0};
        // Local packages exist for both ids, yet a record that appears twice leads to refusal. The
        // three records are then listed as they stand.
        QTest::newRow("recorded twice") << "1 2 3" << "1 2 1" << "1 2" << a + " is recorded twice" << "" << "0 3"
                                        << a + ".pck " + b + ".pck " + a + ".pck" << QList<int>{0, 0, 0};
        // Update 2 has a local package, but a pre-installed update cannot be removed, so it cannot
        // be set aside either.
        QTest::newRow("pre-installed") << "1 3" << "1 2d" << "2" << b + " is pre-installed" << "" << "0 2"
                                       << a + ".pck " + b + ".pck" << QList<int>{0, 0};
        QTest::newRow("other checksum, no restore package")
            << "1r 2r" << "1r 2=x" << "" << b + " is not listed by the server as installed" << "" << "0 2"
            << a + ".pck " + b + ".pck" << QList<int>{0, 0};
    }
    void mismatchedServerLists()
    {
        QFETCH(QString, server);
        QFETCH(QString, restore);
        QFETCH(QString, localPackages);
        QFETCH(QString, refusal);
        QFETCH(QString, aside);
        writeRestoreList(restore);
        writeLocalPackages(localPackages);
        auto page = makePage(server, false);
        // An accepted list must leave no error at all. A refused one has the general text at the
        // start and the reason of the row somewhere in it, so the reasons need not repeat the
        // whole message.
        if (refusal.isEmpty())
            QCOMPARE(page->lastError(), QString());
        else
            QVERIFY2(page->lastError().startsWith("Update data on server appears to be corrupt.")
                         && page->lastError().contains(refusal),
                     qPrintable(page->lastError()));
        QCOMPARE(ids(page->setAsideList()), idsOf(aside));
        QCOMPARE(page->setAsideUpdates(), idsOf(aside));
        QTEST(counts(page.get()), "counts");
        // Taken before the updates are selected and the tasks made, as this is what the user would
        // be offered; it is compared with the marks at the end.
        const QStringList offered = page->newUpdateIds();
        page->selectNewUpdates();
        // The result is ignored, since some rows have nothing to do and expect an empty task list.
        page->makeTaskList();
        // Still to be taken out, and so counted, until a run has done it.
        QCOMPARE(page->setAsideUpdates(), idsOf(aside));
        QTEST(counts(page.get()), "counts");
        QFETCH(QString, tasks);
        QCOMPARE(ids(page->taskData()), idsOf(tasks));
        QTEST(marks(page->restoreList()), "restoreMarks");
        // Nothing that stays installed is offered again.
        for (const CUpdateItem *installed : page->restoreList()->items) {
            // Records with a negative mark are on their way out and may well be offered again, as
            // update 3 is in the row "withdrawn", so they are left out of this check.
            if (installed->mark >= 0)
                QVERIFY2(!offered.contains(installed->id), qPrintable(installed->id));
        }
    }

    void serverListSizeIsBounded()
    {
        writeRestoreList("1");
        QString text = QString::fromUtf8(updateList("1 2"));
        // Spaces after the root element are valid XML, so the list can be padded to exactly the
        // limit without a change in meaning. That length is still accepted, and one more character
        // is refused.
        text += QString(VORN_MAX_UPDATE_LIST - text.size(), QLatin1Char(' '));
        auto page = makePage("1", false);
        QCOMPARE(page->setUpdateData(text, true), 0);
        QCOMPARE(counts(page.get()), QStringLiteral("1 2"));
        // Refusing the server's list is not a failure of the call: the result stays 0, the reason
        // is in lastError(), and the installed update alone is listed, "0 1".
        QCOMPARE(page->setUpdateData(text + ' ', true), 0);
        QCOMPARE(page->lastError(),
                 corruptServerText(QStringLiteral("Update list longer than %1 characters").arg(VORN_MAX_UPDATE_LIST)));
        QCOMPARE(counts(page.get()), QStringLiteral("0 1"));
    }

    // An update that a run left half done (update.pending names it) counts
    // as not installed: it is set aside, to be taken out with its package
    // before it goes in again.  One that no record names changes nothing.
    void halfDoneUpdateIsSetAside()
    {
        writeRestoreList("1 2");
        writeLocalPackages("1 2");
        writePending(2);
        auto page = makePage("1 2 3", false);
        // Update 2 is recorded but half done, so it counts as new together with update 3: two of
        // three.
        QCOMPARE(counts(page.get()), QStringLiteral("2 3"));
        QCOMPARE(page->newUpdateIds(), (QStringList{updateId(2), updateId(3)}));
        QCOMPARE(ids(page->setAsideList()), QStringList{updateId(2)});
        QVERIFY(page->makeTaskList());
        QCOMPARE(ids(page->restoreList()), (QStringList{updateId(1), updateId(2)}));
        // The local package of update 2 is there, so it is removed with that one, hence -1 and not
        // -2.
        QCOMPARE(marks(page->restoreList()), (QList<int>{0, -1}));
        // The list as read no longer holds once the mark is gone.
        QVERIFY(!page->restoreListChanged());
        // restores.xml itself is untouched; the mark file going away is enough for the page to see
        // its lists as outdated.
        QVERIFY(QFile::remove(restoreDir() + "update.pending"));
        QVERIFY(page->restoreListChanged());

        // No record names update 3, so it is new as before and nothing is set aside: one of three,
        // against two of three above.
        writePending(3);
        QCOMPARE(counts(makePage("1 2 3", false).get()), QStringLiteral("1 3"));
    }

    // Where the installed updates stand in for a server list that is empty
    // or refused, nothing counts as new, but a half-done update is still
    // not installed: it is set aside all the same, to be taken out first by
    // the next run that changes anything, and a check does not call the
    // installation up to date.
    void halfDoneUpdateWithoutAServerList_data()
    {
        // The first row gives no list at all, the other two give lists that are refused. All three
        // have to end in the same state.
        QTest::addColumn<QString>("server");
        QTest::newRow("empty") << "";
        QTest::newRow("out of order") << "1 3 2";
        QTest::newRow("named twice") << "1 2 2";
    }
    void halfDoneUpdateWithoutAServerList()
    {
        QFETCH(QString, server);
        writeRestoreList("1 2");
        writeLocalPackages("1 2");
        writePending(2);
        auto page = makePage(server, true);
        // Update 1 is all that stays listed. The one counted as new is the half-done update 2,
        // which keeps the check from reporting an up-to-date installation, although nothing is on
        // offer.
        QCOMPARE(counts(page.get()), QStringLiteral("1 1"));
        QCOMPARE(page->newUpdateIds(), QStringList());
        // An empty list counts as absent and not as refused, so the flag depends on the server
        // text alone.
        QCOMPARE(page->serverListRefused(), !server.isEmpty());
        QCOMPARE(page->interruptedUpdate(), updateId(2));
        QCOMPARE(ids(page->setAsideList()), QStringList{updateId(2)});
        // With nothing else marked, leaving the list goes on to take it out,
        // as the list says.
        QCOMPARE(page->markBalance(), -1);
        QCOMPARE(page->nextButtonState(), Enabled);
        QVERIFY2(description(page.get()).endsWith("<b>Update " + updateId(2)
                                                  + "</b> was left half done by an interrupted run: it is "
                                                    "<i>removed</i> first."),
                 qPrintable(description(page.get())));
        page->makeTaskList();
        QCOMPARE(ids(page->restoreList()), (QStringList{updateId(1), updateId(2)}));
        QCOMPARE(marks(page->restoreList()), (QList<int>{0, -1}));
    }

    // Anything but a regular file at update.pending or restores.xml is
    // refused at once with the reason, never waited on (a named pipe there
    // would hold every run).  A mark that stands unread keeps the
    // installation from counting as up to date, and stops every change.
    void specialFilesInTheRestoreFolder_data()
    {
        // The name is the entry to replace in the restore folder and the kind is the tree
        // builder's letter, p for a named pipe and d for a folder.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::newRow("a pipe at the mark") << "update.pending" << "p";
        QTest::newRow("a folder at the mark") << "update.pending" << "d";
        QTest::newRow("a pipe at the list") << "restores.xml" << "p";
    }
    void specialFilesInTheRestoreFolder()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        writeRestoreList("1 2");
        writeLocalPackages("1 2");
        const QString path = restoreDir() + name;
        // writeRestoreList() has made restores.xml, which must make way first. update.pending was
        // not written, so there remove() fails, and the second condition lets that pass.
        QVERIFY(QFile::remove(path) || !QFileInfo::exists(path));
        QVERIFY(vorntest::buildTree(restoreDir(), {kind + "|" + name}));
        // Set up before the page touches the path, since opening a named pipe for reading blocks
        // until something opens the other end.
        vorntest::PipeReleaser releaser({QFile::encodeName(path)});
        auto page = std::make_unique<CUpdateListPage>(&mode);
        page->buildPage();
        page->setDirectories(dir->filePath("VORN/"), restoreDir());
        const int result = page->setUpdateData(QString::fromUtf8(updateList("1 2")), true);
        // Without a readable restore list there is nothing to compare the server's list with, so
        // the call fails with 5 and no counts are worth checking.
        if (name == "restores.xml") {
            QCOMPARE(result, 5);
            QVERIFY2(page->lastError().contains("restores.xml is not a regular file"), qPrintable(page->lastError()));
            return;
        }
        QCOMPARE(result, 0);
        // Both updates are recorded and listed, so the one counted comes from the unread mark and
        // not from a new update.
        QCOMPARE(counts(page.get()), QStringLiteral("1 2"));
        const CSetupUListPage::Refusal refusal = page->changeRefusal();
        QCOMPARE(refusal.heading, QStringLiteral("Interrupted update"));
        QVERIFY2(refusal.text.contains(path + " is not a regular file"), qPrintable(refusal.text));
        // A mark that was unreadable when the list was read, and still is, must not pass for a
        // change.
        QVERIFY(!page->restoreListChanged());
    }

    // A mark that this user may not read (written by a run of another user
    // under a strict umask) stands all the same.  The run must really lack
    // the rights, so as root it runs as an unprivileged user.
    void markThatCannotBeReadStands()
    {
        // Empty on the first pass, which prepares the files. The unprivileged run gets the folder
        // through this variable, skips the preparation and goes straight to the checks.
        QString base = qEnvironmentVariable("VORN_UNREADABLE_MARK");
        vorntest::SharedDir shared;
        if (base.isEmpty()) {
            base = shared.path();
            const QString restore = base + "/VORN/restore/";
            QVERIFY(vorntest::writeFile(restore + "restores.xml", updateList("1 2"), 0644));
            // Mode 0 leaves no permission bit set for reading, while the restore list next to it
            // stays readable with 0644, so the mark is the one obstacle.
            QVERIFY(vorntest::writeFile(restore + "update.pending", updateId(2).toUtf8() + "\n", 0));
            // Qt's permission flags hold one hex digit each for owner, user, group and others:
            // full access for the first two, reading and entering for the rest. The unprivileged
            // user must be able to enter the folders to find the mark.
            for (const QString &folder : {base + "/VORN", restore})
                QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7755)));
            VORN_RUN_UNPRIVILEGED((QMap<QString, QString>{{"VORN_UNREADABLE_MARK", base}}));
        }
        const QString restore = base + "/VORN/restore/";
        CUpdateListPage page(&mode);
        page.buildPage();
        page.setDirectories(base + "/VORN/", restore);
        QCOMPARE(page.setUpdateData(QString::fromUtf8(updateList("1 2")), true), 0);
        // As with a pipe at the mark, both updates are installed and the unread mark adds the one.
        QCOMPARE(counts(&page), QStringLiteral("1 2"));
        const CSetupUListPage::Refusal refusal = page.changeRefusal();
        QVERIFY2(refusal.text.contains("cannot read " + restore + "update.pending"), qPrintable(refusal.text));
    }

    // Without -expert an on-hold update hides itself, unless it was installed
    // as released here.
    void releasedUpdateStaysReleased()
    {
        writeRestoreList("1r 2r");
        auto page = makePage("1r 2rh 3r", true);
        QCOMPARE(counts(page.get()), QStringLiteral("1 3"));
        // Three rows show that the update now on hold is still listed, even though expert mode is
        // off.
        QCOMPARE(table(page.get())->rowCount(), 3);
        QCOMPARE(page->newUpdateIds(), QStringList{updateId(3)});
    }

    void corruptServerListMessage()
    {
        writeRestoreList("1 2");
        auto page = std::make_unique<CUpdateListPage>(&mode);
        page->pageWidget(nullptr);
        page->buildPage();
        page->setDirectories(dir->filePath("VORN/"), restoreDir());
        QDomDocument doc;
        page->readXml(pageElement(doc));
        vorntest::ModalAnswerer answerer;
        // The answer has to be queued before the call, since setUpdateData() returns only after
        // its modal box is closed.
        answerer.queueButton(QMessageBox::Ok);
        // The second argument is false, so the page opens a box. The result is 0 all the same, as
        // the page can go on with the installed updates.
        QCOMPARE(page->setUpdateData("<updates><update><id>x", false), 0);
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.seen().first().text, QStringLiteral("Corrupt update data"));
        QCOMPARE(answerer.seen().first().informativeText, corruptServerText("Wrong XML format"));
        QCOMPARE(answerer.seen().first().icon, int(QMessageBox::Critical));
        QCOMPARE(page->lastError(), corruptServerText("Wrong XML format"));
    }

    void summaryAndHelpTexts()
    {
        writeRestoreList("1 2");
        auto page = makePage("1 2", true);
        QCOMPARE(summary(page.get()), QStringLiteral("<i>Your VORN setup is up to date</i>"));
        QCOMPARE(description(page.get()),
                 QStringLiteral("<br><b>Check</b> updates to be <i>installed</i>.<br><br><b>Uncheck</b> updates to be "
                                "<i>removed</i>.<br><br><b>Select</b> update to see <i>update description</i>."));

        // Replaces the list on disk for the next page; the first page has already read its own.
        writeRestoreList("1");
        auto partly = makePage("1 2", true);
        // Update 1 is installed and gets hidden, which leaves the new update 2 as the only row and
        // brings the hint about the check box into the help text.
        partly->pageWidget(nullptr)->findChild<QCheckBox *>()->setChecked(true);
        QCOMPARE(table(partly.get())->rowCount(), 1);
        QCOMPARE(description(partly.get()),
                 QStringLiteral("<br><b>Check</b> updates to be <i>installed</i>.<br><br><b>Uncheck</b> updates to be "
                                "<i>removed</i> (uncheck the \"hide\" checkbox below in order to see all installed "
                                "updates).<br><br><b>Select</b> update to see <i>update description</i>."));

        // A selected row whose cell lost its record.
        table(partly.get())->item(0, 0)->setData(Qt::UserRole, QVariant());
        // The record is cleared before the row is selected, because the selection is what makes
        // the page look it up.
        table(partly.get())->selectRow(0);
        QCOMPARE(description(partly.get()), QStringLiteral("Cannot retrieve update description"));

        // An empty restore list and an empty server list together: no row, no summary to act on,
        // and a help text of its own.
        writeRestoreList("");
        auto none = makePage("", true);
        QCOMPARE(table(none.get())->rowCount(), 0);
        QCOMPARE(description(none.get()), QStringLiteral("<br><b>No updates</b> nothing to do.<br><br>"));
        QCOMPARE(none->nextButtonState(), Hidden);
    }

    void hideInstalledIsKeptInTheSettings()
    {
        writeRestoreList("1 2");
        const QString file = dir->filePath("settings.ini");
        // True goes first so that the second round has to overwrite a stored true. On its own,
        // false would also be read from a missing key, as toBool() gives false for that.
        for (const bool hidden : {true, false}) {
            auto page = makePage("1 2 3", true);
            page->pageWidget(nullptr)->findChild<QCheckBox *>()->setChecked(hidden);
            {
                // The inner scope ends this QSettings before the next one is opened; its
                // destructor writes the changes to the file.
                QSettings settings(file, QSettings::IniFormat);
                page->saveSettings(&settings);
            }
            auto again = makePage("1 2 3", true);
            QSettings settings(file, QSettings::IniFormat);
            QCOMPARE(settings.value("hide_installed").toBool(), hidden);
            again->loadSettings(&settings);
            QCOMPARE(again->pageWidget(nullptr)->findChild<QCheckBox *>()->isChecked(), hidden);
            // Two of the three updates are installed, so one row is left when they are hidden.
            // This shows that loading the setting filters the table and does not just tick the
            // box.
            QCOMPARE(table(again.get())->rowCount(), hidden ? 1 : 3);
        }
    }

    void missingRestoreDirectoryIsMade()
    {
        // No restore list is written beforehand, so the folder does not exist when the page is
        // given its path. Reading the update data creates it, along with an empty record and the
        // tmp folder for downloads.
        auto page = makePage("1 2", false);
        QVERIFY(QFile::exists(restoreDir() + "restores.xml"));
        QVERIFY(QFileInfo(restoreDir() + "tmp").isDir());
        // With nothing recorded as installed, both listed updates are new.
        QCOMPARE(page->newUpdateCount(), 2);
        QCOMPARE(page->downloadDirectory(), QDir(restoreDir()).filePath("tmp"));
    }

    void restoreDirectoryFailures()
    {
        // A file where the restore directory should be.
        QFile blocker(dir->filePath("VORN"));
        // A regular file called VORN stands in the way of the folder of that name, so the restore
        // folder below it cannot be created.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Passing 4 as the expected result keeps makePage() from warning. The call is then
        // repeated, since this helper cannot fail the test itself.
        auto page = makePage("1", true, 4);
        QCOMPARE(page->setUpdateData(QString::fromUtf8(updateList("1")), true), 4);
        QVERIFY(page->lastError().startsWith("Update cannot initialise restore directory"));
        QCOMPARE(page->nextButtonState(), Disabled);

        // The name has to be free again before writeRestoreList() can create the folders.
        QFile::remove(dir->filePath("VORN"));
        writeRestoreList("1");
        QFile f(restoreDir() + "restores.xml");
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The elements are left open, so the file is there and readable but is not well-formed
        // XML. That gives 5, where a folder that cannot be set up gives 4.
        f.write("<updates><update>");
        f.close();
        QCOMPARE(page->setUpdateData(QString::fromUtf8(updateList("1")), true), 5);
        QVERIFY(page->lastError().startsWith("Restore data in your VORN setup appears to be corrupt."));
    }

    void corruptServerListLeavesRemovalsOnly()
    {
        writeRestoreList("1 2");
        auto page = std::make_unique<CUpdateListPage>(&mode);
        page->buildPage();
        page->setDirectories(dir->filePath("VORN/"), restoreDir());
        QCOMPARE(page->setUpdateData("<updates><update><id>x", true), 0);
        QVERIFY(page->lastError().startsWith("Update data on server appears to be corrupt."));
        // The two installed updates take the place of the unreadable server list, so they can
        // still be removed while nothing is offered as new.
        QCOMPARE(page->updateCount(), 2);
        QCOMPARE(page->newUpdateCount(), 0);
        // Even when filled from the installed records, the list keeps the suffix of update
        // packages and not the .rst of the restore list.
        QCOMPARE(page->serverList()->suffix, QStringLiteral(".pck"));
    }

    // Check and automatic runs have no window: the page makes no widget.
    void headlessPageMakesNoWidget()
    {
        writeRestoreList("1");
        // Counts the widgets of the whole application, so one created anywhere during the run
        // shows up as a difference at the end.
        const int before = QApplication::allWidgets().size();
        auto page = makePage("1 2 3", false);
        QCOMPARE(page->selectNewUpdates(), 2);
        QCOMPARE(marks(page->serverList()), (QList<int>{0, 1, 1}));
        QVERIFY(page->makeTaskList());
        // The description is available from the page itself, without the label that would show it
        // in a window.
        QCOMPARE(page->updateDescription(updateId(3)), "about " + updateId(3));
        QCOMPARE(QApplication::allWidgets().size(), before);
    }
};

VORN_TEST_MAIN(TestUpdateListPage)
#include "tst_updatelistpage.moc"
