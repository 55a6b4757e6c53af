// Draws the two compiled-in images: the product logo and the tick mark of
// installed updates.  Run by hand when the pictures change; the PNG files it
// writes are committed under resources/images/.
//   drawimages <output directory>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QLinearGradient>

#include <cstdio>

namespace {

// A new QImage holds undefined pixels, so the fill must come before any painting; what the
// drawings leave free stays transparent.
QImage transparentCanvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// A blue disc with two orbits and a broad "V".
QImage drawLogo()
{
    QImage image = transparentCanvas(544, 538);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(272, 269);
    const qreal radius = 252;

    // The gradient starts up and to the left of the centre, at (202, 189), so the disc looks lit
    // from there.
    QRadialGradient disc(centre - QPointF(70, 80), radius * 1.4);
    disc.setColorAt(0.0, QColor(64, 170, 230));
    disc.setColorAt(0.55, QColor(22, 92, 170));
    disc.setColorAt(1.0, QColor(8, 36, 92));
    // The 6 pixel pen straddles the outline, so the disc reaches 252 + 3 = 255 from the centre and
    // leaves 14 pixels free above and below.
    p.setPen(QPen(QColor(6, 28, 70, 200), 6));
    p.setBrush(disc);
    p.drawEllipse(centre, radius, radius);

    p.save();
    p.translate(centre);
    for (qreal angle : {-32.0, 32.0}) {
        // Paired with the restore below, this undoes the turn; without it the second angle would
        // add to the first, -32 + 32 = 0.
        p.save();
        p.rotate(angle);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(255, 255, 255, 110), 9));
        p.drawEllipse(QPointF(0, 0), 215, 78);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 214, 90));
        p.drawEllipse(QPointF(215, 0), 17, 17);
        p.restore();
    }
    p.restore();

    QPainterPath v;
    v.moveTo(138, 128);
    v.lineTo(214, 128);
    v.lineTo(272, 316);
    v.lineTo(330, 128);
    v.lineTo(406, 128);
    v.lineTo(306, 418);
    v.lineTo(238, 418);
    v.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 70));
    // The shadow goes first so that the face covers it; translated() returns a moved copy, and v
    // itself stays in place.
    p.drawPath(v.translated(8, 10));
    QLinearGradient face(0, 128, 0, 418);
    face.setColorAt(0.0, QColor(255, 255, 255));
    face.setColorAt(1.0, QColor(214, 232, 248));
    p.setBrush(face);
    p.drawPath(v);
    p.end();
    return image;
}

// A green tick with a darker rim.
QImage drawTick()
{
    QImage image = transparentCanvas(144, 144);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath tick;
    tick.moveTo(26, 78);
    tick.lineTo(58, 110);
    tick.lineTo(118, 36);
    p.setBrush(Qt::NoBrush);
    // The same path is stroked twice, 26 and then 16 wide, which leaves a rim of (26 - 16) / 2 = 5
    // pixels.
    p.setPen(QPen(QColor(22, 110, 40), 26, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tick);
    p.setPen(QPen(QColor(60, 190, 80), 16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tick);
    p.end();
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // The tick is not drawn when the logo cannot be saved. The folder must exist already, as
    // save() does not make it.
    if (!drawLogo().save(out.filePath("vornsetup.png"), "PNG", 9)
        || !drawTick().save(out.filePath("tick.png"), "PNG", 9)) {
        std::fprintf(stderr, "cannot write the images into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
