// The component page driven as a user drives it: check boxes clicked in the
// tree, the mouse moved over rows, and the window's calls when the user
// leaves the page or the directory page.
#include "componentclicks.h"
#include "modalanswerer.h"
#include "testmain.h"
#include "treesnapshot.h"

#include "install/compdata.h"
#include "install/componentlistwidget.h"
#include "install/selectionpage.h"

#include <QCheckBox>
#include <QDomDocument>
#include <QFrame>
#include <QLabel>
#include <QTemporaryDir>

#include <memory>

namespace {

// Makes one component whose other values follow from its name. The ref is the name in lower case,
// the folder is VORN/ plus the ref, and the size in KB is the length less one, so "A" has 0 and
// "Bee" has 2. Tests that need other components to refer to this one use the lower case ref. The
// extra elements are filled in last, so their text is not searched for place markers again.
QString item(const QString &name, const QString &attributes, const QString &extra)
{
    return QStringLiteral("<item %2><name>%1</name><ref>%3</ref><desc>About {i}%1{/i}</desc><size>%4</size>"
                          "<open_url/><subdir>VORN/%3</subdir>%5</item>")
        .arg(name, attributes, name.toLower())
        .arg(name.size() - 1)
        .arg(extra);
}

// Wraps the items in a component page. The title carries {b} in braces because markup is written
// that way in the task file and turned into tags for the label.
QString pageXml(const QString &items)
{
    return QStringLiteral("<page template=\"composition\"><back>1</back><next>1</next><cancel>1</cancel>"
                          "<title>Pick {b}parts{/b}</title>%1</page>")
        .arg(items);
}

// Every package of the fixtures is on the server.
const QString listing = QStringLiteral("11 500 a-1\n22 500 b-1\n33 500 c-1\n44 500 m-1\n55 500 x-1\n");

// Holds one component page in Setup mode together with its frame, without the installer window
// around it. The page is given a pointer to mode, which is therefore declared before it and
// outlives it.
class PageRig
{
public:
    // Follows the order the page needs: first the frame, then the widgets inside it, then the
    // components that become rows. The frame is shown last, because clicks and mouse moves need
    // rows laid out on the screen.
    explicit PageRig(const QString &xml)
    {
        page = std::make_unique<CSelectionPage>(&mode);
        frame.reset(page->pageWidget(nullptr));
        page->buildPage();
        QDomDocument doc;
        // A fixture that is not well-formed XML is a mistake in the test itself, so the run stops
        // at once.
        if (!doc.setContent(xml))
            qFatal("bad fixture: %s", qPrintable(xml));
        // The result is kept, not checked here, because one test reads a page that must be
        // refused.
        readOk = page->readComponents(doc.documentElement(), listing);
        frame->resize(900, 400);
        frame->show();
        // Activation gives the tree focus, which makes a row current.
        if (!QTest::qWaitForWindowActive(frame.get()))
            qWarning("page frame not activated");
    }
    ~PageRig()
    {
        // The rows go with the frame; the page then deletes the records.
        frame.reset();
        page.reset();
    }

    // Records and rows share one index, the order of the items in the task file.
    CCompData *comp(int index) const { return page->components().at(index); }
    QTreeWidgetItem *row(int index) const { return page->tree->topLevelItem(index); }

    QRect cell(int index, int column) const { return componentCell(page->tree, row(index), column); }
    void click(int index) const { clickComponent(page->tree, row(index)); }

    // One letter per row: x checked, o unchecked.
    QString checks() const
    {
        QString out;
        for (int i = 0; i < page->tree->topLevelItemCount(); ++i)
            out += row(i)->checkState(NameColumn) == Qt::Checked ? QLatin1Char('x') : QLatin1Char('o');
        return out;
    }
    // One digit per record: 0 for not chosen, 1 for chosen, 2 for a component the task file marks
    // as "must". Compared beside checks(), it shows whether the records and the check boxes agree.
    QString states() const
    {
        QString out;
        for (const CCompData *c : page->components())
            out += QString::number(c->state);
        return out;
    }
    // What would happen to each row, from top to bottom; an empty text means the component is left
    // as it is.
    QStringList actions() const
    {
        QStringList out;
        for (int i = 0; i < page->tree->topLevelItemCount(); ++i)
            out << row(i)->text(ActionColumn);
        return out;
    }

    int mode = Setup;
    std::unique_ptr<CSelectionPage> page;
    std::unique_ptr<QFrame> frame;
    bool readOk = false;
};

} // namespace

// Except for worksWithoutAWindow, each test builds a PageRig from its own small task file, acts
// through clicks, mouse moves or the calls the window makes, and then compares the check boxes,
// the records and the texts. Both sides are compared since a click changes the row first and the
// record has to follow.
class TestSelectionPage : public QObject
{
    Q_OBJECT
private slots:
    void rowsShowTheTaskFile();
    void cascadeFollowsReferencesBothWays();
    void mustRowCannotBeUncheckedDirectly();
    void addRemoveTextsAndSummary();
    void freshFolderSummaryHasNoRemovalLine();
    void hoverShowsDescriptions();
    void markInstalledTestsTheFolder();
    void markInstalledKeepsWhatIsThere_data();
    void markInstalledKeepsWhatIsThere();
    void checkPackagesRefuses_data();
    void checkPackagesRefuses();
    void requiredProgramsOfChosenComponents();
    void worksWithoutAWindow();
};

void TestSelectionPage::rowsShowTheTaskFile()
{
    PageRig rig(pageXml(item("A", "select=\"yes\"", "<name_pattern>a-</name_pattern>")
                        + item("Bee", "", "<name_pattern>b-</name_pattern>")));
    QVERIFY(rig.readOk);
    QCOMPARE(rig.page->titleLabel->text(), QStringLiteral("Pick <b>parts</b>"));
    QCOMPARE(rig.page->tree->topLevelItemCount(), 2);
    QCOMPARE(rig.checks(), QStringLiteral("xo"));
    QCOMPARE(rig.row(1)->text(NameColumn), QStringLiteral("Bee"));
    // "Bee" has three letters, so its size is 2 and is shown as 2.0 KB.
    QCOMPARE(rig.row(1)->text(SizeColumn), QStringLiteral("2.0 KB"));
    QCOMPARE(rig.row(1)->textAlignment(SizeColumn), int(Qt::AlignRight | Qt::AlignVCenter));
    // Row and record find each other in both directions: the row keeps the record's index under
    // Qt::UserRole, and the record points back to its row.
    QCOMPARE(rig.row(1)->data(NameColumn, Qt::UserRole).toInt(), 1);
    QCOMPARE(rig.comp(1)->item, rig.row(1));
    QCOMPARE(rig.page->tree->columnWidth(NowColumn), 0);
    // Fits the widest action text.
    const int remove = rig.page->tree->fontMetrics().horizontalAdvance(QStringLiteral("Remove"));
    QVERIFY2(rig.page->tree->columnWidth(ActionColumn) >= remove, "Action column narrower than \"Remove\"");
    QCOMPARE(rig.page->statusLabel->text(), QStringLiteral(" "));

    // A title that is not plain text.
    PageRig broken("<page><title><b/></title>" + item("A", "", "<name_pattern>a-</name_pattern>") + "</page>");
    // The title holds a real element instead of markup in braces. That alone makes the reading
    // fail, though the item is a good one, and the label shows the error.
    QVERIFY(!broken.readOk);
    QCOMPARE(broken.page->titleLabel->text(), QStringLiteral("XML error"));
}

// A needs B and B needs C. Checking a row pulls in what it needs, and unchecking a row drops
// whatever needs it, in both cases through the whole chain.
void TestSelectionPage::cascadeFollowsReferencesBothWays()
{
    PageRig rig(pageXml(item("A", "", "<name_pattern>a-</name_pattern><check_component>b</check_component>")
                        + item("B", "", "<name_pattern>b-</name_pattern><check_component>c</check_component>")
                        + item("C", "", "<name_pattern>c-</name_pattern>")));
    QCOMPARE(rig.checks(), QStringLiteral("ooo"));

    // One click on A reaches C by way of B, though A does not name C itself.
    rig.click(0);
    QCOMPARE(rig.checks(), QStringLiteral("xxx"));
    QCOMPARE(rig.states(), QStringLiteral("111"));
    QCOMPARE(rig.actions(), (QStringList{"Add", "Add", "Add"}));

    // Unchecking goes up the references only.
    rig.click(1);
    // B takes A with it, since A cannot do without B. C stays, because it needs neither of them.
    QCOMPARE(rig.checks(), QStringLiteral("oox"));
    QCOMPARE(rig.states(), QStringLiteral("001"));

    // C is still checked from before, so this click only has to bring back A and B.
    rig.click(0);
    QCOMPARE(rig.checks(), QStringLiteral("xxx"));
    // The same rule from the far end: dropping C removes B, and dropping B removes A.
    rig.click(2);
    QCOMPARE(rig.checks(), QStringLiteral("ooo"));
    QCOMPARE(rig.states(), QStringLiteral("000"));
    QCOMPARE(rig.actions(), (QStringList{"", "", ""}));
    // With nothing chosen there is nothing to do, so the user cannot go on.
    QCOMPARE(rig.page->nextButtonState(), Disabled);
}

void TestSelectionPage::mustRowCannotBeUncheckedDirectly()
{
    PageRig rig(pageXml(item("M", "select=\"must\"", "<name_pattern>m-</name_pattern><check_component>x</check_component>")
                        + item("X", "select=\"yes\"", "<name_pattern>x-</name_pattern>")));
    // M is a "must" and has state 2; X is an ordinary choice with state 1.
    QCOMPARE(rig.states(), QStringLiteral("21"));

    // Repeated because a refused click must leave nothing behind. If the box and the record came
    // apart, the second or third click would act differently from the first.
    for (int attempt = 0; attempt < 3; ++attempt) {
        rig.click(0);
        QCOMPARE(rig.checks(), QStringLiteral("xx"));
        QCOMPARE(rig.states(), QStringLiteral("21"));
    }

    // Through the component it needs, it goes after all, and comes back as
    // an ordinary choice.
    rig.click(1);
    QCOMPARE(rig.checks(), QStringLiteral("oo"));
    QCOMPARE(rig.states(), QStringLiteral("00"));
    rig.click(0);
    QCOMPARE(rig.checks(), QStringLiteral("xx"));
    // M was pulled out by X and is now checked by hand, so it has state 1 and has lost its
    // protection. The next click can therefore uncheck it, and X stays since it does not need M.
    QCOMPARE(rig.states(), QStringLiteral("11"));
    rig.click(0);
    QCOMPARE(rig.checks(), QStringLiteral("ox"));

    // A folder without an installation restores the task file's choice.
    rig.page->markInstalled(QString());
    // An empty path stands for no installation. It brings back state 2, and the click that follows
    // is refused again.
    QCOMPARE(rig.states(), QStringLiteral("21"));
    rig.click(0);
    QCOMPARE(rig.checks(), QStringLiteral("xx"));
    QCOMPARE(rig.states(), QStringLiteral("21"));
}

void TestSelectionPage::addRemoveTextsAndSummary()
{
    QTemporaryDir dir;
    // Only the folder of A exists. With no verify entries the folder alone makes A count as
    // installed; the other three are absent.
    QVERIFY(QDir(dir.path()).mkpath("VORN/a"));
    PageRig rig(pageXml(item("A", "", "<name_pattern>a-</name_pattern>")
                        + item("Bb", "", "<name_pattern>b-</name_pattern>")
                        + item("Ccc", "", "<name_pattern>c-</name_pattern>")
                        + item("M", "", "<name_pattern>m-</name_pattern>")));
    rig.page->markInstalled(dir.path() + "/VORN");
    // An installed component starts out checked, and since what is wanted matches what is there,
    // no row has an action and Next stays disabled.
    QCOMPARE(rig.checks(), QStringLiteral("xooo"));
    QCOMPARE(rig.actions(), (QStringList{"", "", "", ""}));
    QCOMPARE(rig.page->nextButtonState(), Disabled);
    QCOMPARE(rig.page->installCount(), 0);

    rig.click(0);
    // Unchecking something installed means removing it. That is work enough to enable Next, but
    // installCount() counts additions only and stays at 0.
    QCOMPARE(rig.actions(), (QStringList{"Remove", "", "", ""}));
    QCOMPARE(rig.page->statusLabel->text(), QStringLiteral("To install: 0 component(s), 0 B\nTo uninstall: 1 component(s)"));
    QCOMPARE(rig.page->nextButtonState(), Enabled);
    QCOMPARE(rig.page->installCount(), 0);

    // The second click takes the removal back, so the page is where it started.
    rig.click(0);
    QCOMPARE(rig.actions(), (QStringList{"", "", "", ""}));
    QCOMPARE(rig.page->nextButtonState(), Disabled);

    for (int i = 1; i < 4; ++i)
        rig.click(i);
    QCOMPARE(rig.actions(), (QStringList{"", "Add", "Add", "Add"}));
    // The three sizes are 1 for Bb, 2 for Ccc and 0 for M, together 3.0 KB. A is checked too but
    // already installed, so it adds neither to the number nor to the size.
    QCOMPARE(rig.page->statusLabel->text(), QStringLiteral("To install: 3 component(s), 3.0 KB\nTo uninstall: 0 component(s)"));
    QCOMPARE(rig.page->nextButtonState(), Enabled);
    QCOMPARE(rig.page->installCount(), 3);
}

void TestSelectionPage::freshFolderSummaryHasNoRemovalLine()
{
    PageRig rig(pageXml(item("A", "select=\"yes\"", "<name_pattern>a-</name_pattern>")
                        + item("Bb", "select=\"yes\"", "<name_pattern>b-</name_pattern>")
                        + item("Ccc", "select=\"yes\"", "<name_pattern>c-</name_pattern>")
                        + item("M", "select=\"yes\"", "<name_pattern>m-</name_pattern>")));
    // All four are chosen in the task file and none is installed, so all of them would be added.
    rig.page->markInstalled(QString());
    // A has size 0, so dropping it lowers the number from 4 to 3 while the sum 1 + 2 + 0 stays at
    // 3.0 KB.
    rig.click(0);
    QCOMPARE(rig.page->statusLabel->text(), QStringLiteral("To install: 3 component(s), 3.0 KB"));
    // Without an installation each chosen row could only say "Add", so the Action column is hidden
    // along with the other two.
    QVERIFY(rig.page->tree->isColumnHidden(ActionColumn));
    QVERIFY(rig.page->tree->isColumnHidden(NowColumn));
    QVERIFY(rig.page->tree->isColumnHidden(NoneColumn));
}

void TestSelectionPage::hoverShowsDescriptions()
{
    PageRig rig(pageXml(item("A", "", "<name_pattern>a-</name_pattern>") + item("B", "", "<name_pattern>b-</name_pattern>")));
    rig.page->markInstalled(QString());
    QLabel *label = rig.page->descriptionLabel;
    // Before the mouse has touched a row, the label holds the general help text for a folder
    // without an installation.
    QCOMPARE(label->text(), rig.page->helpTexts.value(0));
    QWidget *viewport = rig.page->tree->viewport();
    // Kept for the last check: moving the mouse over rows must not change the current row.
    QTreeWidgetItem *current = rig.page->tree->currentItem();

    QTest::mouseMove(viewport, rig.cell(0, NameColumn).center());
    QTRY_COMPARE(label->text(), QStringLiteral("About <i>A</i>"));
    // The whole row reacts, not just the name; here the mouse is over the size.
    QTest::mouseMove(viewport, rig.cell(1, SizeColumn).center());
    QTRY_COMPARE(label->text(), QStringLiteral("About <i>B</i>"));
    // This point is in the empty space below the two rows, where no component is meant and the
    // general help returns.
    QTest::mouseMove(viewport, QPoint(5, viewport->height() - 5));
    QTRY_COMPARE(label->text(), rig.page->helpTexts.value(0));
    QTest::mouseMove(viewport, rig.cell(1, NameColumn).center());
    QTRY_COMPARE(label->text(), QStringLiteral("About <i>B</i>"));

    // Leaving the tree keeps the last description.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(viewport, &leave);
    QTest::mouseMove(rig.page->statusLabel, QPoint(2, 2));
    // The text is expected to stay, so a check that retries would pass at once. The fixed wait
    // gives a late change time to show up.
    QTest::qWait(50);
    QCOMPARE(label->text(), QStringLiteral("About <i>B</i>"));
    QCOMPARE(rig.page->tree->currentItem(), current);
}

void TestSelectionPage::markInstalledTestsTheFolder()
{
    QTemporaryDir dir;
    const QString root = dir.path();
    // Creates bin/core inside the folder of Lib, so both of its verify entries are found. The
    // folder of Doc is made without its index.html, and Gone gets no folder at all.
    QVERIFY(vorntest::writeFile(root + "/VORN/lib/bin/core", "x"));
    QVERIFY(QDir(root).mkpath("VORN/doc"));
    PageRig rig(pageXml(
        item("Lib", "select=\"must\"", "<name_pattern>a-</name_pattern><verify>bin/core</verify><verify>bin</verify>")
        + item("Doc", "select=\"yes\"", "<name_pattern>b-</name_pattern><verify>index.html</verify>")
        + "<item><name>Any</name><ref>any</ref><desc/><size>0</size><open_url/><subdir/><name_pattern>c-</name_pattern></item>"
        + item("Gone", "select=\"yes\"", "<name_pattern>m-</name_pattern>")));

    rig.page->markInstalled(root + "/VORN");
    // What is found on the disk overrules the task file: Doc and Gone are chosen there but come
    // out unchecked, and Lib changes from "must" to an ordinary 1. Any has an empty subdir and
    // nothing to verify, so it counts as installed.
    QCOMPARE(rig.checks(), QStringLiteral("xoxo"));
    QCOMPARE(rig.states(), QStringLiteral("1010"));
    QList<bool> installed;
    for (const CCompData *c : rig.page->components())
        installed << c->installed;
    QCOMPARE(installed, (QList<bool>{true, false, true, false}));
    for (int i = 0; i < 4; ++i) {
        auto *mark = qobject_cast<QCheckBox *>(rig.page->tree->itemWidget(rig.row(i), NowColumn));
        QVERIFY(mark);
        // The mark reports what is on the disk and is not a choice, so the user cannot click it.
        QVERIFY(!mark->isEnabled());
        QCOMPARE(mark->isChecked(), installed.at(i));
        // The whole set of flags is compared, so a row that became selectable or editable would
        // fail here.
        QCOMPARE(rig.row(i)->flags(), Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    }
    ComponentListWidget *tree = rig.page->tree;
    QVERIFY(tree->isColumnHidden(NowColumn) && tree->isColumnHidden(NoneColumn));
    QVERIFY(!tree->isColumnHidden(ActionColumn));
    // With an installation the second help text is shown. It starts with the first one and adds a
    // part of its own.
    QCOMPARE(rig.page->descriptionLabel->text(), rig.page->helpTexts.value(1));
    QVERIFY(rig.page->helpTexts.value(1).startsWith(rig.page->helpTexts.value(0) + "\n\nComponents"));
    QCOMPARE(rig.page->statusLabel->text(), QStringLiteral("To install: 0 component(s), 0 B\nTo uninstall: 0 component(s)"));

    // Back to a folder without an installation: the task file's choice again.
    rig.page->markInstalled(QString());
    // The choices made for the installation are not carried over: Lib is "must" again, Doc and
    // Gone are chosen, Any is not.
    QCOMPARE(rig.states(), QStringLiteral("2101"));
    QCOMPARE(rig.checks(), QStringLiteral("xxox"));
    for (const CCompData *c : rig.page->components())
        QVERIFY(!c->installed);
    QVERIFY(tree->isColumnHidden(ActionColumn));
    QCOMPARE(rig.page->descriptionLabel->text(), rig.page->helpTexts.value(0));
    // With no installation, each chosen component is an addition: Lib, Doc and Gone.
    QCOMPARE(rig.page->installCount(), 3);
}

// Whatever the task file's order: an installed component stays, and what
// it needs now comes as an addition.
void TestSelectionPage::markInstalledKeepsWhatIsThere_data()
{
    QTest::addColumn<QString>("order");
    QTest::addColumn<bool>("fresh");
    QTest::addColumn<QString>("states");
    QTest::addColumn<QStringList>("actions");
    // These orders put each of A, B and C at the top at least once, so a single pass from top to
    // bottom that misses a need further up would be noticed.
    for (const char *order : {"ABC", "CBA", "BAC", "CAB"}) {
        QTest::newRow(qPrintable(QStringLiteral("installation, %1").arg(order)))
            << order << false << "111" << QStringList{"", "Add", "Add"};
        // The list of actions is empty because the test does not compare actions for a folder
        // without an installation.
        QTest::newRow(qPrintable(QStringLiteral("fresh, %1").arg(order))) << order << true << "111" << QStringList{};
    }
}

void TestSelectionPage::markInstalledKeepsWhatIsThere()
{
    QFETCH(QString, order);
    QFETCH(bool, fresh);
    QFETCH(QString, states);
    QFETCH(QStringList, actions);
    // A is installed (or chosen in the task file) and needs B, which needs C.
    const QMap<QChar, QString> items{
        {'A', item("A", fresh ? "select=\"yes\"" : "",
                   "<name_pattern>a-</name_pattern><check_component>b</check_component>")},
        {'B', item("B", "", "<name_pattern>b-</name_pattern><check_component>c</check_component>")},
        {'C', item("C", "", "<name_pattern>c-</name_pattern>")}};
    QString xml;
    for (const QChar c : order)
        xml += items.value(c);
    QTemporaryDir dir;
    // Only A is there. B and C must come in through its references.
    QVERIFY(QDir(dir.path()).mkpath("VORN/a"));
    PageRig rig(pageXml(xml));
    rig.page->markInstalled(fresh ? QString() : dir.path() + "/VORN");

    // Results are gathered by name, so each order is compared with the same expected text. For
    // "CAB", A is found at row 1, B at row 2 and C at row 0.
    QString byName;
    QStringList actionsByName;
    for (const QChar c : QStringLiteral("ABC")) {
        const int index = order.indexOf(c);
        byName += QString::number(rig.comp(index)->state);
        actionsByName << rig.row(index)->text(ActionColumn);
        QCOMPARE(rig.row(index)->checkState(NameColumn), rig.comp(index)->state > 0 ? Qt::Checked : Qt::Unchecked);
    }
    QCOMPARE(byName, states);
    if (!fresh) {
        QCOMPARE(actionsByName, actions);
        // B and C are counted, but names of one letter have size 0, so the sum reads 0 B.
        QCOMPARE(rig.page->statusLabel->text(),
                 QStringLiteral("To install: 2 component(s), 0 B\nTo uninstall: 0 component(s)"));
        QCOMPARE(rig.page->installCount(), 2);
        QCOMPARE(rig.page->nextButtonState(), Enabled);
    }
}

void TestSelectionPage::checkPackagesRefuses_data()
{
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("result");

    // A chosen component must have just one pattern. Both of these match a package in the listing,
    // and the component is still refused.
    QTest::newRow("two patterns") << item("Two", "select=\"yes\"", "<name_pattern>b-</name_pattern><name_pattern>c-</name_pattern>") << -1;
    // A pattern made of blanks counts as no pattern.
    QTest::newRow("no pattern") << item("Two", "select=\"must\"", "<name_pattern> </name_pattern>") << -1;
    // The same lack does no harm here, because only chosen components are examined.
    QTest::newRow("no pattern, not chosen") << item("Two", "", "") << 0;
    QTest::newRow("one pattern") << item("Two", "select=\"yes\"", "<name_pattern>b-</name_pattern>") << 0;
}

void TestSelectionPage::checkPackagesRefuses()
{
    QFETCH(QString, second);
    QFETCH(int, result);

    PageRig rig(pageXml(item("One", "select=\"yes\"", "<name_pattern>a-</name_pattern>") + second));
    // Cleared so that the later comparison proves checkPackages() sets it. One stands before Two,
    // so its pattern is set even when Two is refused.
    rig.comp(0)->pattern = nullptr;
    vorntest::ModalAnswerer answerer;
    // Queued before the call, since a message box would otherwise hold up the test until someone
    // pressed a button.
    answerer.queueButton(QMessageBox::Ok);
    QCOMPARE(rig.page->checkPackages(), result);
    QCOMPARE(rig.comp(0)->pattern, rig.comp(0)->patterns.value(0));
    // When nothing is refused, no message box may appear, and the queued answer stays unused.
    if (result == 0) {
        QCOMPARE(answerer.count(), 0);
        return;
    }
    QCOMPARE(answerer.count(), 1);
    const vorntest::SeenModal seen = answerer.seen().first();
    QCOMPARE(seen.text, QStringLiteral("Setup Error"));
    QCOMPARE(seen.informativeText,
             QStringLiteral("No download packages are found for 'Two' (setup misconfiguration)."));
    QCOMPARE(seen.icon, int(QMessageBox::Critical));
}

void TestSelectionPage::requiredProgramsOfChosenComponents()
{
    PageRig rig(pageXml(
        item("A", "select=\"yes\"", "<name_pattern>a-</name_pattern><check_dependency>tar</check_dependency>"
                                      "<check_dependency>gzip</check_dependency>")
        + item("B", "", "<name_pattern>b-</name_pattern><check_dependency>perl</check_dependency>")
        + item("C", "select=\"must\"", "<name_pattern>c-</name_pattern><check_dependency>tar</check_dependency>")));
    // The names come in row order and are not merged: "tar" is listed for A and again for C. B is
    // not chosen, so "perl" is left out.
    QCOMPARE(rig.page->requiredPrograms(), (QStringList{"tar", "gzip", "tar"}));
    // Choosing B puts its program between those of A and C, in the place of its row.
    rig.click(1);
    QCOMPARE(rig.page->requiredPrograms(), (QStringList{"tar", "gzip", "perl", "tar"}));
}

// In runs without a window the page keeps its records and nothing else.
void TestSelectionPage::worksWithoutAWindow()
{
    // pageWidget() is not called here, so the page has no tree, no labels and no rows, as the null
    // item below shows.
    int mode = Auto;
    CSelectionPage page(&mode);
    page.buildPage();
    QDomDocument doc;
    QVERIFY(doc.setContent(pageXml(item("A", "select=\"yes\"", "<name_pattern>a-</name_pattern>")
                                   + item("B", "", "<name_pattern>b-</name_pattern>"))));
    QVERIFY(page.readComponents(doc.documentElement(), listing));
    QCOMPARE(page.components().size(), 2);
    QVERIFY(!page.components().at(0)->item);
    QCOMPARE(page.installCount(), 1);
    QCOMPARE(page.checkPackages(), 0);
    // Matching packages against the listing needs no widgets: the pattern "a-" finds the one file
    // a-1.
    QCOMPARE(page.components().at(0)->pattern->files.size(), 1);
    // Without a tree, the handlers for changed rows must accept null items and return without
    // touching any widget.
    page.itemHasChanged(nullptr, NameColumn);
    page.currentItemHasChanged(nullptr, nullptr);

    // Reading again replaces the records.
    QVERIFY(page.readComponents(doc.documentElement(), listing));
    // Two and not four: the second reading drops the first set instead of adding to it.
    QCOMPARE(page.components().size(), 2);
}

VORN_TEST_MAIN(TestSelectionPage)
#include "tst_selectionpage.moc"
