/*
 * Fills, sizes, copies and compares a table widget and turns its selected cells into tab-separated
 * text. The Copy key goes through keyPressEvent to copySelection, which passes the result of
 * toText to putOnClipboard. The cell setters build an item with itemFlags, place it with setItem
 * and return it; the table then owns the item and deletes it when the cell is replaced or cleared.
 * No setter adds rows or columns, so the counts must be set first.
 */
#include "qtx/table.h"

#include "qtx/clipboardtext.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace qtx {

namespace {

// Without Qt::ItemIsEditable the user can select a cell but not type into it.
const Qt::ItemFlags itemFlags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;

// A missing item gives an empty text. Line breaks become blanks, because a newline in the copied
// text starts a new table row: "Size\n(mm)" turns into "Size (mm)".
QString headerText(const QTableWidgetItem *item)
{
    return item ? item->data(Qt::DisplayRole).toString().replace(QLatin1Char('\n'), QLatin1Char(' ')) : QString();
}

QTableWidgetItem *newItem(const QString &text, int alignment)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(itemFlags);
    item->setData(Qt::TextAlignmentRole, alignment);
    return item;
}

QTableWidgetItem *headerItem(const QString &text, const QString &toolTip)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(itemFlags);
    if (!toolTip.isEmpty())
        item->setData(Qt::ToolTipRole, toolTip);
    return item;
}

// Whether a printf format holds exactly one conversion and that one takes a
// double, so that handing it a double is defined.
bool isDoubleFormat(const QByteArray &format)
{
    int conversions = 0;
    for (int i = 0; i < format.size(); ++i) {
        if (format.at(i) != '%')
            continue;
        ++i;
        // "%%" prints a percent sign and takes no argument, so "%.1f%%" still counts as one
        // conversion.
        if (i < format.size() && format.at(i) == '%')
            continue;
        while (i < format.size() && std::strchr("-+ #0", format.at(i)))
            ++i;
        // A "*" width is not skipped here and fails the letter test below, since it would make
        // printf read an extra int argument.
        while (i < format.size() && std::isdigit(static_cast<unsigned char>(format.at(i))))
            ++i;
        if (i < format.size() && format.at(i) == '.') {
            ++i;
            while (i < format.size() && std::isdigit(static_cast<unsigned char>(format.at(i))))
                ++i;
        }
        // "l" changes nothing for a double, so "%lf" passes; "L" would ask for a long double and
        // is refused.
        if (i < format.size() && format.at(i) == 'l')
            ++i;
        if (i >= format.size() || !std::strchr("fFeEgGaA", format.at(i)))
            return false;
        ++conversions;
    }
    return conversions == 1;
}

} // namespace

Table::Table(QWidget *parent, int fontSize)
    : QTableWidget(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    if (fontSize > 0)
        setStyleSheet(QString("font-size: %1pt;").arg(fontSize));
}

void Table::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        event->accept();
        // Returning here keeps the base class from handling Copy as well, which would put just the
        // current cell on the clipboard.
        return;
    }
    QTableWidget::keyPressEvent(event);
}

void Table::copySelection()
{
    putOnClipboard(toText());
}

// Writes one line of column headings, then one line for each row with selected cells. Columns
// "Name" and "Size" and a selected row "a", "5" without a row header give " \tName \tSize \t\n \ta
// \t5\n". No selection gives an empty string, without the headings.
QString Table::toText() const
{
    QModelIndexList indexes = selectedIndexes();
    if (indexes.isEmpty())
        return QString();
    // The loop below starts a new line whenever the row number changes, so the cells of a row must
    // be adjacent and in column order, which selectedIndexes does not promise.
    std::sort(indexes.begin(), indexes.end(), [](const QModelIndex &a, const QModelIndex &b) {
        return a.row() != b.row() ? a.row() < b.row() : a.column() < b.column();
    });

    const QString separator = QStringLiteral(" \t");
    // The leading separator fills the corner above the row headers.
    QString text = separator;
    for (int column = 0; column < columnCount(); ++column)
        text += headerText(horizontalHeaderItem(column)) + separator;

    int row = -1;
    for (const QModelIndex &index : indexes) {
        if (index.row() != row) {
            row = index.row();
            const QTableWidgetItem *rowHeader = verticalHeaderItem(row);
            text += QLatin1Char('\n');
            text += rowHeader ? headerText(rowHeader) + QLatin1Char('\t') : separator;
        } else {
            text += separator;
        }
        text += index.data(Qt::DisplayRole).toString();
    }
    text += QLatin1Char('\n');
    return text;
}

bool Table::hasSelection() const
{
    return selectionModel() && selectionModel()->hasSelection();
}

void Table::resizeToContents(bool hideWhileResizing)
{
    if (hideWhileResizing)
        hide();
    // Columns go first, because the height of a row with wrapped text depends on the column
    // widths.
    resizeColumnsToContents();
    resizeRowsToContents();
    if (hideWhileResizing)
        show();
}

QTableWidgetItem *Table::setTextItem(int row, int column, const QString &text, int alignment)
{
    QTableWidgetItem *item = newItem(text, alignment);
    setItem(row, column, item);
    return item;
}

QTableWidgetItem *Table::setIntItem(int row, int column, int value, int alignment)
{
    QString text = QString::number(value);
    // The test is for exactly Qt::AlignRight; combined with a vertical flag, the number gets no
    // blank. The cell holds text, so sorting would put "10 " before "9 ".
    if (alignment == Qt::AlignRight)
        text += QLatin1Char(' ');
    return setTextItem(row, column, text, alignment);
}

QTableWidgetItem *Table::setNumberItem(int row, int column, double value, const QString &format)
{
    const QByteArray latin1 = format.toLatin1();
    // Zeroed, so a refused format leaves an empty text. snprintf cuts longer output to 119
    // characters and the terminator.
    char buffer[120] = {};
    if (isDoubleFormat(latin1))
        std::snprintf(buffer, sizeof buffer, latin1.constData(), value);
    return setTextItem(row, column, QString::fromLatin1(buffer), Qt::AlignRight);
}

QTableWidgetItem *Table::setCheckItem(int row, int column, Qt::CheckState state, const QString &text,
                                      int alignment)
{
    QTableWidgetItem *item = newItem(text, alignment);
    // setFlags replaces the flags set by newItem, so itemFlags has to be repeated here.
    item->setFlags(itemFlags | Qt::ItemIsUserCheckable);
    item->setCheckState(state);
    setItem(row, column, item);
    return item;
}

QTableWidgetItem *Table::setCheckItem(int row, int column, bool checked, const QString &text, int alignment)
{
    return setCheckItem(row, column, checked ? Qt::Checked : Qt::Unchecked, text, alignment);
}

QTableWidgetItem *Table::setHorizontalHeaderText(int column, const QString &text, const QString &toolTip)
{
    QTableWidgetItem *item = headerItem(text, toolTip);
    setHorizontalHeaderItem(column, item);
    return item;
}

QTableWidgetItem *Table::setVerticalHeaderText(int row, const QString &text, const QString &toolTip)
{
    QTableWidgetItem *item = headerItem(text, toolTip);
    setVerticalHeaderItem(row, item);
    return item;
}

void Table::setItemsAlignment(int alignment, bool hideWhileChanging)
{
    if (hideWhileChanging)
        hide();
    // Passes false so that the table is hidden and shown once around the whole loop, not once per
    // column.
    for (int column = 0; column < columnCount(); ++column)
        setColumnAlignment(column, alignment, false);
    if (hideWhileChanging)
        show();
}

void Table::setColumnAlignment(int column, int alignment, bool hideWhileChanging)
{
    if (hideWhileChanging)
        hide();
    for (int row = 0; row < rowCount(); ++row) {
        // A cell that was never filled has no item and is skipped; an item placed there later does
        // not pick up this alignment.
        if (QTableWidgetItem *cell = item(row, column))
            cell->setData(Qt::TextAlignmentRole, alignment);
    }
    if (hideWhileChanging)
        show();
}

void Table::setItemsFont(const QFont &font)
{
    for (int row = 0; row < rowCount(); ++row) {
        for (int column = 0; column < columnCount(); ++column) {
            if (QTableWidgetItem *cell = item(row, column))
                cell->setData(Qt::FontRole, font);
        }
    }
}

void Table::useCourierFont()
{
    QFont font;
    font.setFamily(QStringLiteral("Courier"));
    setItemsFont(font);
}

void Table::copyFrom(const QTableWidget *other)
{
    // Empties this table before reading the other one, so the two must be different tables. The
    // counts follow before any item, because setItem does not enlarge the table.
    clear();
    setRowCount(other->rowCount());
    setColumnCount(other->columnCount());

    // isHidden reports the header's own setting; isVisible would also be false while the other
    // table is not on screen.
    const bool horizontal = !other->horizontalHeader()->isHidden();
    const bool vertical = !other->verticalHeader()->isHidden();
    horizontalHeader()->setHidden(!horizontal);
    verticalHeader()->setHidden(!vertical);
    for (int column = 0; horizontal && column < columnCount(); ++column) {
        if (const QTableWidgetItem *header = other->horizontalHeaderItem(column))
            setHorizontalHeaderItem(column, header->clone());
    }
    for (int row = 0; vertical && row < rowCount(); ++row) {
        if (const QTableWidgetItem *header = other->verticalHeaderItem(row))
            setVerticalHeaderItem(row, header->clone());
    }
    for (int row = 0; row < rowCount(); ++row) {
        for (int column = 0; column < columnCount(); ++column) {
            // An item can belong to one table only, hence the clone.
            if (const QTableWidgetItem *cell = other->item(row, column))
                setItem(row, column, cell->clone());
        }
    }
}

// Compares sizes and texts, including header texts, even of hidden headers. Fonts, alignment and
// check states do not count.
bool Table::isEqual(const QTableWidget *other) const
{
    if (rowCount() != other->rowCount() || columnCount() != other->columnCount())
        return false;
    auto same = [](const QTableWidgetItem *a, const QTableWidgetItem *b) {
        // A missing item equals only another missing item, not one with an empty text.
        if (!a || !b)
            return !a && !b;
        return a->text() == b->text();
    };
    for (int column = 0; column < columnCount(); ++column) {
        if (!same(horizontalHeaderItem(column), other->horizontalHeaderItem(column)))
            return false;
    }
    for (int row = 0; row < rowCount(); ++row) {
        if (!same(verticalHeaderItem(row), other->verticalHeaderItem(row)))
            return false;
        for (int column = 0; column < columnCount(); ++column) {
            if (!same(item(row, column), other->item(row, column)))
                return false;
        }
    }
    return true;
}

// A direction that is not limited gets a fixed size that fits all cells and loses its scroll bar;
// a limited one keeps its size bounds and may scroll. Columns of 100 and 60 beside a 30 wide row
// header give 100 + 60 + 30 + 2 = 192. The size does not follow later changes, so call this after
// filling and resizing.
void Table::setFullSize(bool limitWidth, bool limitHeight)
{
    setHorizontalScrollBarPolicy(limitWidth ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // A horizontal scroll bar takes up height, so limiting the width adds to the height, and the
    // other way round below.
    int height = limitWidth ? horizontalScrollBar()->height() : 0;
    setVerticalScrollBarPolicy(limitHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    int width = limitHeight ? verticalScrollBar()->width() : 0;

    for (int column = 0; column < columnCount(); ++column)
        width += columnWidth(column);
    for (int row = 0; row < rowCount(); ++row)
        height += rowHeight(row);

    if (!limitWidth) {
        width += verticalHeader()->width() + 2;
        setMinimumWidth(width);
        setMaximumWidth(width);
    }
    if (!limitHeight) {
        height += horizontalHeader()->height() + 2;
        setMinimumHeight(height);
        setMaximumHeight(height);
    }
}

} // namespace qtx
