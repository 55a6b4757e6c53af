#pragma once
// The selection page's component tree: one row per component, and the
// description of the row under the mouse through currentItemChanged.

#include <QTreeWidget>

enum ComponentColumn {
    NowColumn = 0,
    ActionColumn = 1,
    NoneColumn = 2,
    NameColumn = 3,
    SizeColumn = 4
};

class ComponentListWidget : public QTreeWidget
{
    Q_OBJECT

public:
    explicit ComponentListWidget(QWidget *parent = nullptr);

    // The row under the mouse at the last move; the owner resets it when it
    // clears the rows.
    QTreeWidgetItem *hoveredItem = nullptr;

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
};
