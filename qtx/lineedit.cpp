/*
 * A line edit whose size hints can follow a number of characters and whose text can leave as a
 * dragged URL. Both hints pass through withCharacterWidth(); setDrag() only stores what
 * mousePressEvent() uses later.
 */
#include "qtx/lineedit.h"

#include <QDrag>
#include <QFontMetrics>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>

namespace qtx {

LineEdit::LineEdit(const QString &text, int widthInCharacters, QWidget *parent)
    : QLineEdit(text, parent)
    , m_widthInCharacters(widthInCharacters)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void LineEdit::setDrag(int supportedActions, const QString &pixmapFile, const QString &toolTip)
{
    m_supportedActions = supportedActions;
    m_pixmapFile = pixmapFile;
    if (!toolTip.isEmpty())
        setToolTip(toolTip);
}

QSize LineEdit::withCharacterWidth(QSize hint) const
{
    // Half as wide again as the average characters need: 20 characters of 7 pixels give 20 * 7 *
    // 15 / 10 = 210. The height stays as the base class computed it.
    if (m_widthInCharacters > 0)
        hint.setWidth(m_widthInCharacters * QFontMetrics(font()).averageCharWidth() * 15 / 10);
    return hint;
}

QSize LineEdit::sizeHint() const
{
    return withCharacterWidth(QLineEdit::sizeHint());
}

QSize LineEdit::minimumSizeHint() const
{
    return withCharacterWidth(QLineEdit::minimumSizeHint());
}

QSize LineEdit::charSizeHint() const
{
    return m_widthInCharacters < 1 ? QSize(-1, -1) : minimumSizeHint();
}

void LineEdit::mousePressEvent(QMouseEvent *event)
{
    if (m_supportedActions) {
        auto *drag = new QDrag(this);
        auto *mime = new QMimeData;
        mime->setUrls({QUrl(text(), QUrl::TolerantMode)});
        drag->setMimeData(mime);
        if (!m_pixmapFile.isEmpty())
            drag->setPixmap(QPixmap(m_pixmapFile).scaledToHeight(2 * height()));
        drag->exec(Qt::DropActions(m_supportedActions));
    }
    // Reached only after exec() has returned, that is, once the drag has ended.
    QLineEdit::mousePressEvent(event);
}

} // namespace qtx
