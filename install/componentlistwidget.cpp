/*
 * Sets up the columns of the component tree and reports the row under the mouse. Selection is off,
 * so mouseMoveEvent emits currentItemChanged itself whenever the pointer reaches another row.
 */
#include "install/componentlistwidget.h"

#include <QHeaderView>
#include <QMouseEvent>

ComponentListWidget::ComponentListWidget(QWidget *parent)
    : QTreeWidget(parent)
{
    // Without tracking, move events arrive only while a mouse button is held down.
    viewport()->setMouseTracking(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setColumnCount(5);
    setHeaderLabels({QStringLiteral("Now"), QStringLiteral("Action"), QStringLiteral("None"),
                     QStringLiteral("Component"), QStringLiteral("Full size")});
    // The header would keep every section at least a line high otherwise.
    header()->setMinimumSectionSize(0);
    setColumnWidth(NowColumn, 0);
    header()->setSectionResizeMode(NowColumn, QHeaderView::Fixed);
    header()->setSectionResizeMode(ActionColumn, QHeaderView::Fixed);
    header()->setSectionResizeMode(NoneColumn, QHeaderView::ResizeToContents);
    header()->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    header()->setSectionResizeMode(SizeColumn, QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
    setIndentation(0);
    setItemsExpandable(true);

    // The widest Action text sizes its column; the row goes with the first
    // reading of components.
    auto *sizing = new QTreeWidgetItem(this);
    sizing->setText(ActionColumn, QStringLiteral("Remove"));
    // The hint is measured from existing rows, so the sizing row must be there first. The section
    // is Fixed, so the width outlasts that row.
    setColumnWidth(ActionColumn, sizeHintForColumn(ActionColumn));
}

void ComponentListWidget::mouseMoveEvent(QMouseEvent *event)
{
    QTreeWidgetItem *previous = hoveredItem;
    // Null over the empty area below the rows, so leaving the last row is also reported.
    hoveredItem = itemAt(event->pos());
    if (hoveredItem != previous)
        emit currentItemChanged(hoveredItem, previous);
}
