#pragma once
// Clicks on the component tree where a user would: on a row's check box.

#include "install/componentlistwidget.h"

#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QtTest>

inline QRect componentCell(ComponentListWidget *tree, QTreeWidgetItem *row, int column)
{
    const QRect line = tree->visualItemRect(row);
    QHeaderView *header = tree->header();
    return QRect(header->sectionViewportPosition(column), line.top(), header->sectionSize(column), line.height());
}

// A left click on the row's check box, where the view's delegate looks for it.
inline void clickComponent(ComponentListWidget *tree, QTreeWidgetItem *row)
{
    QStyleOptionViewItem option;
    option.initFrom(tree->viewport());
    option.rect = componentCell(tree, row, NameColumn);
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.text = row->text(NameColumn);
    option.checkState = row->checkState(NameColumn);
    const QRect box = tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
}
