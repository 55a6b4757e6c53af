#pragma once
// A label showing a pixmap that the user can drag away.

#include <QByteArray>
#include <QLabel>
#include <QList>
#include <QUrl>

namespace qtx {

class DragSpot : public QLabel
{
    Q_OBJECT

public:
    DragSpot(int supportedActions, const QPixmap &pixmap, const QString &toolTip, QWidget *parent = nullptr);
    // The pixmap from the file, scaled to one and a half text lines.
    DragSpot(int supportedActions, const QString &pixmapFile, const QString &toolTip, QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    void setUp(const QString &toolTip);

    QByteArray m_data;
    int m_supportedActions;
    QList<QUrl> m_urls;
};

} // namespace qtx
