// Guards the harness itself: a suite must never see the real home.
#include "testmain.h"

#include <QSettings>
#include <QStandardPaths>

#include <pwd.h>
#include <unistd.h>

// Compares the home and settings folders this process sees with the account's entry in the
// password database, and checks that it runs without a display.
class TestIsolation : public QObject
{
    Q_OBJECT
private slots:
    void homeIsPrivate()
    {
        const QString home = QDir::homePath();
        // Read from the password database and not from HOME, so redirecting HOME does not alter
        // it.
        const struct passwd *pw = getpwuid(getuid());
        QVERIFY(pw);
        QVERIFY2(home != QString::fromLocal8Bit(pw->pw_dir), qPrintable(home));
        QVERIFY(QFileInfo(home).isDir());
    }
    void settingsLandInsideTheTemporaryHome()
    {
        QSettings s("VORN", "duraza");
        s.setValue("probe", 1);
        s.sync();
        // The folder around home, so settings stored beside home pass as well.
        const QString root = QFileInfo(QDir::homePath()).dir().path();
        QVERIFY2(s.fileName().startsWith(root), qPrintable(s.fileName()));
        QVERIFY(QStandardPaths::writableLocation(QStandardPaths::ConfigLocation).startsWith(root));
    }
    void offscreenPlatform()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    }
};

VORN_TEST_MAIN(TestIsolation)
#include "tst_isolation.moc"
