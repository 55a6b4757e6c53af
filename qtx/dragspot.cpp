/*
 * Shows a pixmap that starts a drag as soon as a mouse button goes down, without waiting for
 * movement. Both constructors end in setUp().
 */
#include "qtx/dragspot.h"

#include <QDrag>
#include <QFontMetrics>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>

namespace qtx {

DragSpot::DragSpot(int supportedActions, const QPixmap &pixmap, const QString &toolTip, QWidget *parent)
    : QLabel(parent)
    , m_supportedActions(supportedActions)
{
    setPixmap(pixmap);
    setUp(toolTip);
}

DragSpot::DragSpot(int supportedActions, const QString &pixmapFile, const QString &toolTip, QWidget *parent)
    : QLabel(parent)
    , m_supportedActions(supportedActions)
{
    // Multiplying before dividing keeps the half line: a font height of 15 gives 22 pixels.
    const int height = QFontMetrics(font()).height() * 3 / 2;
    setPixmap(QPixmap(pixmapFile).scaledToHeight(height, Qt::FastTransformation));
    setUp(toolTip);
}

void DragSpot::setUp(const QString &toolTip)
{
    if (!toolTip.isEmpty())
        setToolTip(toolTip);
    setAcceptDrops(true);
}

void DragSpot::mousePressEvent(QMouseEvent *event)
{
    // Qt deletes the drag object after the operation, and the mime data goes with it.
    auto *drag = new QDrag(this);
    auto *mime = new QMimeData;
    mime->setUrls(m_urls);
    drag->setMimeData(mime);
    drag->setPixmap(pixmap(Qt::ReturnByValue));
    drag->exec(Qt::DropActions(m_supportedActions));
    event->accept();
}

} // namespace qtx
