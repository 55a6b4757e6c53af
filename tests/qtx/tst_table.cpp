// The table's clipboard text, its key handling and its sizing.
#include "testmain.h"

#include "qtx/table.h"

#include <QClipboard>
#include <QHeaderView>
#include <QScrollBar>

namespace {

// "-" stands for "no header item".
void fill(qtx::Table &table, const QStringList &headers, const QStringList &rowHeaders,
          const QList<QStringList> &cells)
{
    // The counts come first because items are placed by row and column index. Columns are counted
    // from headers, so a row in cells must not hold more texts than that list.
    table.setColumnCount(headers.size());
    table.setRowCount(cells.size());
    for (int c = 0; c < headers.size(); ++c) {
        // A "-" leaves the section without a header item, and the expected texts below show a
        // blank in its place.
        if (headers[c] != "-")
            table.setHorizontalHeaderText(c, headers[c], QString());
    }
    for (int r = 0; r < rowHeaders.size(); ++r) {
        if (rowHeaders[r] != "-")
            table.setVerticalHeaderText(r, rowHeaders[r], QString());
    }
    for (int r = 0; r < cells.size(); ++r) {
        for (int c = 0; c < cells[r].size(); ++c)
            table.setTextItem(r, c, cells[r][c], Qt::AlignLeft);
    }
}

// visualRect() gives viewport coordinates from the current layout, so the table has to be shown
// and exposed before the call, and the cell must not lie in a hidden column, whose rectangle is
// empty.
void clickCell(qtx::Table &table, int row, int column, Qt::KeyboardModifiers modifiers)
{
    const QRect rect = table.visualRect(table.model()->index(row, column));
    QTest::mouseClick(table.viewport(), Qt::LeftButton, modifiers, rect.center());
}

// The event built first is not sent. It checks that Ctrl+C is the platform's copy key, without
// which the clipboard comparisons would say nothing about the table.
void pressCopy(qtx::Table &table)
{
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, "c");
    QVERIFY(copy.matches(QKeySequence::Copy));
    QTest::keyClick(&table, Qt::Key_C, Qt::ControlModifier);
}

// The shared fixture gathers the odd cases: a line break in a column header, in a row header and
// in a cell, and a column and two rows without a header item.
const QStringList headers{"A", "B\nX", "-"};
const QStringList rowHeaders{"-", "-", "R\n2"};
const QList<QStringList> cells{{"a0", "b0", "c0"}, {"a1", "two\nlines", "c1"}, {"a2", "b2", "c2"}};
// Every heading is followed by a blank and a tab, starting with the empty corner, and the line
// break in "B\nX" has become a blank. The line's own end is left to the expected texts.
const QString headerLine = " \tA \tB X \t \t";

} // namespace

using Cells = QList<QPoint>; // x: column, y: row

// Each test builds its own table, so selections and sizes cannot leak from one to the next; the
// clipboard is the one thing they share, and init() resets it. Copy tests select cells in some
// way, press Ctrl+C and compare the clipboard, while the others call the table directly.
class TestTable : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before every test function and every data row, so a clipboard that still
    // reads "before" proves that nothing was copied.
    void init()
    {
        QApplication::clipboard()->setText("before");
    }

    // Rows picked with the mouse: a click, then Ctrl-clicks.
    void copiesClickedRows_data()
    {
        QTest::addColumn<Cells>("clicks");
        QTest::addColumn<int>("hiddenColumn");
        QTest::addColumn<QString>("expected");

        // Clicking column 1 alone still copies the whole row, because a click selects rows. A row
        // without a header item starts with a blank, and its cells are joined by a blank and a
        // tab.
        QTest::newRow("one row") << Cells{{1, 0}} << -1 << headerLine + "\n \ta0 \tb0 \tc0\n";
        // Row 2 is clicked before row 0, yet the text comes out in table order and skips row 1.
        // Here the row header "R\n2" is written as "R 2".
        QTest::newRow("rows with a gap, row header")
            << Cells{{0, 2}, {2, 0}} << -1 << headerLine + "\n \ta0 \tb0 \tc0\nR 2\ta2 \tb2 \tc2\n";
        QTest::newRow("cell newline kept") << Cells{{0, 1}} << -1 << headerLine + "\n \ta1 \ttwo\nlines \tc1\n";
        // The heading line still lists the hidden column; just its cell is missing from the row.
        QTest::newRow("hidden column left out") << Cells{{0, 1}} << 1 << headerLine + "\n \ta1 \tc1\n";
    }

    void copiesClickedRows()
    {
        QFETCH(Cells, clicks);
        QFETCH(int, hiddenColumn);
        QFETCH(QString, expected);
        qtx::Table table;
        fill(table, headers, rowHeaders, cells);
        if (hiddenColumn >= 0)
            table.setColumnHidden(hiddenColumn, true);
        // Clicks need real cell rectangles, so the window must be on screen before the first one.
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        // A plain first click starts the selection and Ctrl adds the later rows; without the
        // modifier each click would replace the one before.
        for (int i = 0; i < clicks.size(); ++i)
            clickCell(table, clicks[i].y(), clicks[i].x(), i ? Qt::ControlModifier : Qt::NoModifier);
        QVERIFY(table.hasSelection());
        pressCopy(table);
        QCOMPARE(QApplication::clipboard()->text(), expected);
    }

    // Single cells selected with gaps in both directions.
    void copiesSelectedCells_data()
    {
        QTest::addColumn<Cells>("selection");
        QTest::addColumn<QString>("expected");
        // The points are column and row, so this picks a0 and c0 in row 0 and b2 and c2 in row 2.
        // Cells not selected leave no empty place: b2 follows the row header directly.
        QTest::newRow("gaps") << Cells{{2, 2}, {0, 0}, {2, 0}, {1, 2}} << headerLine + "\n \ta0 \tc0\nR 2\tb2 \tc2\n";
        QTest::newRow("one cell") << Cells{{1, 1}} << headerLine + "\n \ttwo\nlines\n";
    }

    void copiesSelectedCells()
    {
        QFETCH(Cells, selection);
        QFETCH(QString, expected);
        qtx::Table table;
        fill(table, headers, rowHeaders, cells);
        // Selecting through the model without the Rows flag marks single cells, which a mouse
        // click cannot do while the table selects whole rows.
        for (const QPoint &cell : selection)
            table.selectionModel()->select(table.model()->index(cell.y(), cell.x()), QItemSelectionModel::Select);
        pressCopy(table);
        QCOMPARE(QApplication::clipboard()->text(), expected);
    }

    void copiesSmallTables_data()
    {
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<QStringList>("row");
        QTest::addColumn<QString>("expected");
        QTest::newRow("two columns") << QStringList{"A", "B"} << QStringList{"x", "y"} << " \tA \tB \t\n \tx \ty\n";
        QTest::newRow("one column") << QStringList{"H"} << QStringList{"only"} << " \tH \t\n \tonly\n";
    }

    void copiesSmallTables()
    {
        // The fetched headers hide the fixture list of the same name for the rest of this
        // function.
        QFETCH(QStringList, headers);
        QFETCH(QStringList, row);
        QFETCH(QString, expected);
        qtx::Table table;
        fill(table, headers, {}, {row});
        table.selectRow(0);
        pressCopy(table);
        QCOMPARE(QApplication::clipboard()->text(), expected);
    }

    // An empty selection must give an empty text and must not overwrite the clipboard with it.
    void nothingSelectedLeavesTheClipboard()
    {
        qtx::Table table;
        fill(table, headers, rowHeaders, cells);
        QVERIFY(!table.hasSelection());
        QCOMPARE(table.toText(), QString());
        pressCopy(table);
        QCOMPARE(QApplication::clipboard()->text(), QString("before"));
    }

    // Ctrl+C is handled specially, so an ordinary key has to keep its usual effect: Down moves the
    // current row from 0 to 1.
    void otherKeysReachTheTable()
    {
        qtx::Table table;
        fill(table, headers, rowHeaders, cells);
        table.setCurrentCell(0, 0);
        QTest::keyClick(&table, Qt::Key_Down);
        QCOMPARE(table.currentRow(), 1);
        QCOMPARE(table.selectionBehavior(), QAbstractItemView::SelectRows);
    }

    void fontSizeStyleSheet_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("styleSheet");
        QTest::newRow("0") << 0 << "";
        QTest::newRow("negative") << -3 << "";
        // The size is used as given, and zero or less sets no style sheet.
        QTest::newRow("9") << 9 << "font-size: 9pt;";
    }

    void fontSizeStyleSheet()
    {
        QFETCH(int, size);
        QFETCH(QString, styleSheet);
        qtx::Table table(nullptr, size);
        QCOMPARE(table.styleSheet(), styleSheet);
    }

    // Equal minimum and maximum sizes mean a fixed size. The expected width is the sum of the
    // column widths, 165, plus the row header and 2; the height adds up the rows in the same way.
    void fullSizeFixesUnlimitedDirections()
    {
        qtx::Table table;
        fill(table, headers, rowHeaders, cells);
        table.setColumnWidth(0, 40);
        table.setColumnWidth(1, 55);
        table.setColumnWidth(2, 70);
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        // The method is called by name, so the check also fails if it is no longer known to the
        // meta-object system.
        QVERIFY(QMetaObject::invokeMethod(&table, "setFullSize"));

        const int width = 40 + 55 + 70 + table.verticalHeader()->width() + 2;
        int height = table.horizontalHeader()->height() + 2;
        for (int r = 0; r < table.rowCount(); ++r)
            height += table.rowHeight(r);
        QCOMPARE(table.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(table.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(table.minimumWidth(), width);
        QCOMPARE(table.maximumWidth(), width);
        QCOMPARE(table.minimumHeight(), height);
        QCOMPARE(table.maximumHeight(), height);

        // Limiting the height leaves it free and adds the vertical bar's
        // width to the fixed width.
        qtx::Table limited;
        fill(limited, headers, rowHeaders, cells);
        limited.setColumnWidth(0, 40);
        limited.setColumnWidth(1, 55);
        limited.setColumnWidth(2, 70);
        QVERIFY(QMetaObject::invokeMethod(&limited, "setFullSize", Q_ARG(bool, false), Q_ARG(bool, true)));
        QCOMPARE(limited.verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QCOMPARE(limited.minimumWidth(),
                 40 + 55 + 70 + limited.verticalScrollBar()->width() + limited.verticalHeader()->width() + 2);
        // 0 and QWIDGETSIZE_MAX are Qt's values for a widget without a size limit.
        QCOMPARE(limited.minimumHeight(), 0);
        QCOMPARE(limited.maximumHeight(), QWIDGETSIZE_MAX);
    }

    void itemHelpers()
    {
        qtx::Table table;
        table.setRowCount(2);
        table.setColumnCount(4);
        // Right alignment on its own adds a trailing blank, "-12 ", but combined with AlignVCenter
        // it does not, so the whole alignment value counts and not just the one flag.
        QCOMPARE(table.setIntItem(0, 0, -12, Qt::AlignRight)->text(), QString("-12 "));
        QCOMPARE(table.setIntItem(0, 1, 7, Qt::AlignRight | Qt::AlignVCenter)->text(), QString("7"));
        QTableWidgetItem *number = table.setNumberItem(0, 2, 3.14159, "%6.2f%%");
        QCOMPARE(number->text(), QString("  3.14%"));
        QCOMPARE(number->data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight));
        QCOMPARE(number->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        // A format that would read something else than the double.
        for (const char *bad : {"%s", "%d", "%f %f", "%*f", "no conversion", "%Lf"})
            QVERIFY2(table.setNumberItem(1, 2, 1.5, bad)->text().isEmpty(), bad);
        // With "%f", 1e300 takes 301 digits, a point and six decimals, 308 characters in all; the
        // item's text is cut to 119.
        QCOMPARE(table.setNumberItem(1, 2, 1e300, "%f")->text().size(), 119);

        // true has to arrive as Checked, which is 2. Converted as a number it would be 1, the
        // value of PartiallyChecked.
        QTableWidgetItem *check = table.setCheckItem(0, 3, true, "on", Qt::AlignCenter);
        QCOMPARE(check->checkState(), Qt::Checked);
        QVERIFY(check->flags() & Qt::ItemIsUserCheckable);
        QCOMPARE(table.setCheckItem(1, 3, Qt::PartiallyChecked, "", Qt::AlignLeft)->checkState(),
                 Qt::PartiallyChecked);

        table.setHorizontalHeaderText(0, "Id", "the update id");
        QCOMPARE(table.horizontalHeaderItem(0)->toolTip(), QString("the update id"));
        // A null tool tip leaves the role unset instead of storing an empty string.
        QVERIFY(!table.setVerticalHeaderText(1, "2", QString())->data(Qt::ToolTipRole).isValid());

        // Cells (1, 0) and (1, 1) never got an item, so both alignment calls have to pass over
        // empty cells.
        table.setColumnAlignment(0, Qt::AlignHCenter, false);
        QCOMPARE(table.item(0, 0)->data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignHCenter));
        QCOMPARE(table.item(0, 1)->data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
        table.setItemsAlignment(Qt::AlignLeft);
        QCOMPARE(table.item(0, 1)->data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft));
        table.useCourierFont();
        QCOMPARE(table.item(1, 3)->font().family(), QString("Courier"));
    }

    void copyFromAndCompare()
    {
        qtx::Table source;
        fill(source, headers, rowHeaders, cells);
        source.verticalHeader()->hide();
        qtx::Table copy;
        // The copy starts out larger than the source, with an item in row 8, to show that copying
        // replaces the old contents.
        copy.setRowCount(9);
        copy.setTextItem(8, 0, "stale", Qt::AlignLeft);
        copy.copyFrom(&source);
        QCOMPARE(copy.rowCount(), 3);
        QCOMPARE(copy.item(1, 1)->text(), QString("two\nlines"));
        QVERIFY(!copy.item(8, 0));
        QCOMPARE(copy.horizontalHeaderItem(1)->text(), QString("B\nX"));
        // A hidden header is hidden, not copied, so the row headers differ.
        QVERIFY(copy.verticalHeader()->isHidden());
        QVERIFY(!copy.verticalHeaderItem(2));
        QVERIFY(!copy.isEqual(&source));

        source.verticalHeader()->show();
        copy.copyFrom(&source);
        QVERIFY(copy.isEqual(&source));
        QCOMPARE(copy.verticalHeaderItem(2)->text(), QString("R\n2"));
        // The copies are independent items.
        copy.item(0, 0)->setText("changed");
        QCOMPARE(source.item(0, 0)->text(), QString("a0"));
        QVERIFY(!copy.isEqual(&source));

        // The table is copied afresh to undo the changed text. takeItem() hands the item to the
        // caller, hence the delete. A cell missing on one side counts as a difference whichever
        // table is asked.
        copy.copyFrom(&source);
        delete copy.takeItem(2, 2);
        QVERIFY(!copy.isEqual(&source));
        QVERIFY(!source.isEqual(&copy));
    }
};

VORN_TEST_MAIN(TestTable)
#include "tst_table.moc"
