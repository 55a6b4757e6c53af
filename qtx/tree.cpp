/*
 * Turns the selected items of a tree into indented text for the clipboard and offers shorthands
 * for adding items. The Copy key leads through copySelection to toText, which runs the recursive
 * appendText on each top-level item. The addItem overloads all end in append, which hands the new
 * item to its parent or to the tree as owner.
 */
#include "qtx/tree.h"

#include "qtx/clipboardtext.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>

namespace qtx {

namespace {

const QString separator = QStringLiteral(" \t");

// The label texts in the even grid columns of one grid row.
QStringList gridRowTexts(const QGridLayout *grid, int row)
{
    QStringList texts;
    for (int column = 0; column < grid->columnCount(); column += 2) {
        QLayoutItem *cell = grid->itemAtPosition(row, column);
        // Empty cells and widgets other than labels are left out without a placeholder.
        if (const auto *label = cell ? qobject_cast<const QLabel *>(cell->widget()) : nullptr)
            texts << label->text();
    }
    return texts;
}

} // namespace

Tree::Tree(QWidget *parent, int fontSize)
    : QTreeWidget(parent)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Moves the size towards 12 in integer arithmetic: 9 gives 30 / 3 = 10, 12 stays 12, and 18
    // gives 48 / 3 = 16.
    if (fontSize > 0)
        setStyleSheet(QString("font-size: %1pt;").arg((fontSize * 2 + 12) / 3));
}

void Tree::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void Tree::copySelection()
{
    putOnClipboard(toText());
}

QString Tree::toText() const
{
    QString text;
    for (int i = 0; i < topLevelItemCount(); ++i)
        appendText(text, topLevelItem(i), 0);
    return text;
}

// Appends the item and then its descendants, parents before children. An unselected item adds no
// text, but its children are still visited and keep their full indent.
void Tree::appendText(QString &text, QTreeWidgetItem *item, int depth) const
{
    if (item->isSelected()) {
        const int columns = item->columnCount();
        // A null entry marks a column that is copied as plain item text.
        QVector<const QGridLayout *> grids(columns, nullptr);
        int lines = 1;
        if (item->type() == GridItemType) {
            for (int column = 0; column < columns; ++column) {
                const QWidget *widget = itemWidget(item, column);
                grids[column] = widget ? qobject_cast<const QGridLayout *>(widget->layout()) : nullptr;
                // The column with the tallest grid sets the number of lines for the whole item.
                if (grids[column])
                    lines = qMax(lines, grids[column]->rowCount());
            }
        }
        const QString indent(3 * depth, QLatin1Char(' '));
        for (int line = 0; line < lines; ++line) {
            QStringList parts;
            for (int column = 0; column < columns; ++column) {
                if (grids[column])
                    parts << gridRowTexts(grids[column], line).join(separator);
                else
                    parts << (line == 0 ? item->data(column, Qt::DisplayRole).toString() : QString());
            }
            text += indent + parts.join(separator) + QLatin1Char('\n');
        }
    }
    for (int i = 0; i < item->childCount(); ++i)
        appendText(text, item->child(i), depth + 1);
}

bool Tree::hasSelection() const
{
    return selectionModel() && selectionModel()->hasSelection();
}

void Tree::setFullWidth()
{
    for (int column = 0; column < columnCount(); ++column) {
        // In this mode the header keeps following the contents, and the user can no longer drag
        // the column width.
        header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        resizeColumnToContents(column);
    }
}

QTreeWidgetItem *Tree::append(QTreeWidgetItem *parent, const QStringList &texts)
{
    // The item gets the default type, not GridItemType, so appendText copies it as plain text.
    auto *item = new QTreeWidgetItem(texts);
    if (parent)
        parent->addChild(item);
    else
        addTopLevelItem(item);
    return item;
}

QTreeWidgetItem *Tree::addItem(const QString &text)
{
    return append(nullptr, {text});
}

QTreeWidgetItem *Tree::addItem(const QString &text, const QString &second)
{
    return append(nullptr, columnCount() >= 2 ? QStringList{text, second} : QStringList{text});
}

QTreeWidgetItem *Tree::addItem(const QString &text, double value, int precision)
{
    // With 'g' the precision counts significant digits: 1234.5 with precision 3 becomes
    // "1.23e+03".
    return append(nullptr, {text, QString("%1").arg(value, 0, 'g', precision)});
}

QTreeWidgetItem *Tree::addItem(const QString &text, int value)
{
    return append(nullptr, {text, QString::number(value)});
}

QTreeWidgetItem *Tree::addItem(QTreeWidgetItem *parent, const QString &text)
{
    return append(parent, {text});
}

QTreeWidgetItem *Tree::addItem(const QString &text, const QVariant &value, int role)
{
    return addItem(nullptr, text, value, role);
}

QTreeWidgetItem *Tree::addItem(QTreeWidgetItem *parent, const QString &text, const QVariant &value, int role)
{
    QTreeWidgetItem *item = append(parent, {text});
    // The value goes into column 0 beside the text; with Qt::DisplayRole it would replace the
    // text.
    item->setData(0, role, value);
    return item;
}

} // namespace qtx
