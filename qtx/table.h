#pragma once
// A table that selects whole rows and copies its selected cells to the
// clipboard as tab-separated text on the platform's Copy key.

#include <QTableWidget>

namespace qtx {

class Table : public QTableWidget
{
    Q_OBJECT

public:
    explicit Table(QWidget *parent = nullptr, int fontSize = 0);

    void copySelection();
    QString toText() const;
    bool hasSelection() const;

    void resizeToContents(bool hideWhileResizing);
    QTableWidgetItem *setTextItem(int row, int column, const QString &text, int alignment);
    // Right-aligned numbers get one trailing blank, off the grid line.
    QTableWidgetItem *setIntItem(int row, int column, int value, int alignment);
    // format: a printf format with one floating-point conversion, e.g. "%.2f";
    // any other format gives an empty text.
    QTableWidgetItem *setNumberItem(int row, int column, double value, const QString &format);
    QTableWidgetItem *setCheckItem(int row, int column, Qt::CheckState state, const QString &text, int alignment);
    QTableWidgetItem *setCheckItem(int row, int column, bool checked, const QString &text, int alignment);
    QTableWidgetItem *setHorizontalHeaderText(int column, const QString &text, const QString &toolTip);
    QTableWidgetItem *setVerticalHeaderText(int row, const QString &text, const QString &toolTip);
    void setItemsAlignment(int alignment, bool hideWhileChanging = false);
    void setColumnAlignment(int column, int alignment, bool hideWhileChanging);
    void setItemsFont(const QFont &font);
    void useCourierFont();
    void copyFrom(const QTableWidget *other);
    bool isEqual(const QTableWidget *other) const;

signals:
    void selection_changed(bool has_selection);

public slots:
    void setFullSize(bool limitWidth = false, bool limitHeight = false);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

} // namespace qtx
