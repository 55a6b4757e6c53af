#pragma once
// A tree that selects rows and copies its selected items to the clipboard as
// tab-separated, indented text on the platform's Copy key.

#include <QTreeWidget>
#include <QVariant>

namespace qtx {

class Tree : public QTreeWidget
{
    Q_OBJECT

public:
    // Items of this type may show a grid of labels in a column; their copy
    // text is the labels' texts, one line per grid row.
    enum { GridItemType = 1001 };

    explicit Tree(QWidget *parent = nullptr, int fontSize = 0);

    void copySelection();
    QString toText() const;
    bool hasSelection() const;

    // Each appends a new item, top level or under a non-null parent.
    QTreeWidgetItem *addItem(const QString &text);
    // The second text only when the tree has at least two columns.
    QTreeWidgetItem *addItem(const QString &text, const QString &second);
    QTreeWidgetItem *addItem(const QString &text, double value, int precision);
    QTreeWidgetItem *addItem(const QString &text, int value);
    QTreeWidgetItem *addItem(QTreeWidgetItem *parent, const QString &text);
    QTreeWidgetItem *addItem(const QString &text, const QVariant &value, int role);
    QTreeWidgetItem *addItem(QTreeWidgetItem *parent, const QString &text, const QVariant &value, int role);

signals:
    void selection_changed(bool has_selection);

public slots:
    void setFullWidth();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QTreeWidgetItem *append(QTreeWidgetItem *parent, const QStringList &texts);
    void appendText(QString &text, QTreeWidgetItem *item, int depth) const;
};

} // namespace qtx
