// The compiled-in images are there from the start, with no GUI application.
// The suite links them only through vorn_core, as the program does, and
// refers to none of their symbols: a linker that dropped the unreferenced
// registration objects would fail it.
#include "testmain.h"

#include <QGuiApplication>
#include <QImage>
#include <QResource>

class TestImages : public QObject
{
    Q_OBJECT
private slots:
    void readableUnderCoreApplication_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        QTest::newRow("logo") << ":/images/vornsetup.png" << QSize(544, 538);
        QTest::newRow("tick") << ":/images/tick.png" << QSize(144, 144);
    }

    void readableUnderCoreApplication()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        QVERIFY(!qobject_cast<QGuiApplication *>(QCoreApplication::instance()));
        const QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
        QCOMPARE(image.size(), size);
        QVERIFY(image.hasAlphaChannel());
        // The alpha channel is used: clear background, opaque picture.
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        int lowest = 255, highest = 0;
        for (int y = 0; y < argb.height(); ++y) {
            for (int x = 0; x < argb.width(); ++x) {
                const int a = qAlpha(argb.pixel(x, y));
                lowest = qMin(lowest, a);
                highest = qMax(highest, a);
            }
        }
        QCOMPARE(lowest, 0);
        QCOMPARE(highest, 255);
        QCOMPARE(QResource(path).compressionAlgorithm(), QResource::NoCompression);
    }
};

VORN_TEST_CORE_MAIN(TestImages)
#include "tst_images.moc"
