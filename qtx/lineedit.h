#pragma once
// A line edit sized in characters that can offer its text as a URL to drag.

#include <QLineEdit>

namespace qtx {

class LineEdit : public QLineEdit
{
    Q_OBJECT

public:
    // widthInCharacters above 0 fixes the width of the size hints.
    LineEdit(const QString &text, int widthInCharacters, QWidget *parent = nullptr);

    // Pressing the mouse then drags the text as a URL; actions 0 turns it off.
    void setDrag(int supportedActions, const QString &pixmapFile, const QString &toolTip);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    virtual QSize charSizeHint() const;

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QSize withCharacterWidth(QSize hint) const;

    int m_widthInCharacters;
    int m_supportedActions = 0;
    QString m_pixmapFile;
};

} // namespace qtx
