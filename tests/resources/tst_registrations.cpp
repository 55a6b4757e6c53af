// The registration functions themselves, and the plugin stand-in.
#include "testmain.h"

#include "resources/registrations.h"

class TestRegistrations : public QObject
{
    Q_OBJECT
private slots:
    void unregisterAndRegisterAgain()
    {
        const QString tick = QStringLiteral(":/images/tick.png");
        QCOMPARE(cleanupResources(), 1);
        QVERIFY(!QFile::exists(tick));
        QCOMPARE(initResources(), 1);
        QVERIFY(QFile::exists(tick));
        QVERIFY(QFile::exists(QStringLiteral(":/images/vornsetup.png")));
    }

    // Stands in for the static image-format plugins of other builds.
    void imageFormatPluginsInstalled()
    {
        importStaticPlugins();
        QCOMPARE(missingImageFormats(), QStringList());
    }
};

VORN_TEST_CORE_MAIN(TestRegistrations)
#include "tst_registrations.moc"
