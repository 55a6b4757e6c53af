// The registry stand-in: two INI files, one per view, with key paths as groups.
#include "testmain.h"

#include "platform/registry.h"

#include <QSettings>
#include <QTemporaryDir>

using platform::RegistryView;

// Writes, reads and removes values through the platform functions and checks both the answers and
// the INI files behind them. The hive at the start of a key picks the view and so the file:
// HKEY_CURRENT_USER leads to the user file, HKEY_LOCAL_MACHINE to the machine file, and other
// hives are refused. init() points QSettings at two unused folders before each test, so no test
// sees values stored by another.
class TestRegistry : public QObject
{
    Q_OBJECT

    QTemporaryDir root;
    // The folder given to QSettings; the file itself lies below it, at vorn/registry.ini.
    QString userDir;
    QString machineDir;

    static QString readFile(const QString &path)
    {
        QFile file(path);
        // The marker makes a file that was never written show up in the failure message, instead
        // of looking like an empty one.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
    }

private slots:
    void init()
    {
        QVERIFY(root.isValid());
        // Static, so the number grows over all tests: the first gets "user1" and "machine1", the
        // next "user2" and "machine2".
        static int round = 0;
        ++round;
        userDir = root.filePath(QStringLiteral("user%1").arg(round));
        machineDir = root.filePath(QStringLiteral("machine%1").arg(round));
        // Applies to the whole process, but only to QSettings objects made afterwards. One kept
        // alive from an earlier test would go on using its old file.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, userDir);
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, machineDir);
    }

    void viewsLiveInTheirOwnFiles()
    {
        QCOMPARE(platform::registryFile(RegistryView::User), userDir + QStringLiteral("/vorn/registry.ini"));
        QCOMPARE(platform::registryFile(RegistryView::Machine), machineDir + QStringLiteral("/vorn/registry.ini"));

        const QString userKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\VORN-9");
        const QString machineKey = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\VORN-9");
        QVERIFY(platform::writeRegistryValue(userKey, QStringLiteral("InstallDir"), QStringLiteral("/home/u/VORN-9")));
        QVERIFY(platform::writeRegistryValue(machineKey, QStringLiteral("InstallDir"), QStringLiteral("/opt/VORN-9")));

        QCOMPARE(platform::readRegistryValue(userKey, QStringLiteral("InstallDir")).toString(),
                 QStringLiteral("/home/u/VORN-9"));
        QCOMPARE(platform::readRegistryValue(machineKey, QStringLiteral("InstallDir")).toString(),
                 QStringLiteral("/opt/VORN-9"));

        // Written at once, and each file holds only its own hive.
        const QString userText = readFile(platform::registryFile(RegistryView::User));
        // Reads the file directly, so a value that still waited in the memory of a QSettings
        // object would be missing here.
        const QString machineText = readFile(platform::registryFile(RegistryView::Machine));
        QVERIFY2(userText.contains(QStringLiteral("HKEY_CURRENT_USER")), qPrintable(userText));
        QVERIFY2(!userText.contains(QStringLiteral("HKEY_LOCAL_MACHINE")), qPrintable(userText));
        QVERIFY2(machineText.contains(QStringLiteral("WOW6432Node")), qPrintable(machineText));
        QVERIFY2(!machineText.contains(QStringLiteral("HKEY_CURRENT_USER")), qPrintable(machineText));
    }

    void userViewDoesNotFallBackOnTheMachine()
    {
        // The same key path under both hives: QSettings would let the user
        // scope see the system file when nothing is set for the user.
        QVERIFY(platform::writeRegistryValue(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\K"), QStringLiteral("V"), 1));
        QVERIFY(!platform::readRegistryValue(QStringLiteral("HKEY_CURRENT_USER\\Software\\K"), QStringLiteral("V"))
                     .isValid());
        // Opens the user file behind the back of the platform functions and plants a machine key
        // in it. The organisation and application names have to give the same vorn/registry.ini.
        QSettings raw(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("vorn"), QStringLiteral("registry"));
        raw.setValue(QStringLiteral("HKEY_LOCAL_MACHINE/Software/K/V"), 2);
        // Puts the value on disk, so that the read below could really find it.
        raw.sync();
        // The planted 2 must lose to the 1 written above: the machine view reads just its own
        // file, whatever the user file holds under the same path.
        QCOMPARE(platform::readRegistryValue(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\K"), QStringLiteral("V")).toInt(),
                 1);
    }

    void namesWithBlanksAndRemoval()
    {
        const QString key = QStringLiteral(
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders");
        // The percent signs are part of the value. It must come back as written, with the variable
        // not expanded.
        QVERIFY(platform::writeRegistryValue(key, QStringLiteral("Common Programs"), QStringLiteral("%ProgramData%\\P")));
        QVERIFY(platform::writeRegistryValue(key, QStringLiteral("Common Desktop"), QStringLiteral("%PUBLIC%\\Desktop")));
        QCOMPARE(platform::readRegistryValue(key, QStringLiteral("Common Programs")).toString(),
                 QStringLiteral("%ProgramData%\\P"));
        QVERIFY(platform::removeRegistryValue(key, QStringLiteral("Common Programs")));
        // The third argument is the default, returned because the value is gone.
        QCOMPARE(platform::readRegistryValue(key, QStringLiteral("Common Programs"), QStringLiteral("none")).toString(),
                 QStringLiteral("none"));
        // Removing one value must leave its neighbour in the same key alone.
        QCOMPARE(platform::readRegistryValue(key, QStringLiteral("Common Desktop")).toString(),
                 QStringLiteral("%PUBLIC%\\Desktop"));
        // Forward slashes name the same key.
        QCOMPARE(platform::readRegistryValue(QString(key).replace(QLatin1Char('\\'), QLatin1Char('/')),
                                             QStringLiteral("Common Desktop"))
                     .toString(),
                 QStringLiteral("%PUBLIC%\\Desktop"));
    }

    void unknownHivesAndEmptyNamesAreRefused()
    {
        // Starts as the other view, so that the User found below must have been set by the call.
        RegistryView view = RegistryView::Machine;
        QVERIFY(platform::registryViewOf(QStringLiteral("HKEY_CURRENT_USER\\Software"), &view));
        QCOMPARE(view, RegistryView::User);
        QVERIFY(!platform::registryViewOf(QStringLiteral("HKEY_CLASSES_ROOT\\x"), &view));
        QVERIFY(!platform::registryViewOf(QString(), &view));
        QVERIFY(!platform::writeRegistryValue(QStringLiteral("HKEY_USERS\\x"), QStringLiteral("v"), 1));
        // The hive is a good one here, so the empty value name alone is the reason for the
        // refusal.
        QVERIFY(!platform::writeRegistryValue(QStringLiteral("HKEY_CURRENT_USER\\x"), QString(), 1));
        // Reading from an unknown hive gives the caller's default and not an error.
        QCOMPARE(platform::readRegistryValue(QStringLiteral("HKEY_USERS\\x"), QStringLiteral("v"), 7).toInt(), 7);
        // A refused write must not even create the file. This relies on the unused folder from
        // init().
        QVERIFY(!QFileInfo::exists(platform::registryFile(RegistryView::User)));
    }

    void unwritableStoreReportsFailure()
    {
        // A file where the folder should be stops even root.
        QFile blocker(root.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The machine file would now lie below a regular file, where no folder can be made. The
        // next init() sets the path anew.
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, blocker.fileName());
        QVERIFY(!platform::writeRegistryValue(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\K"), QStringLiteral("V"), 1));
        // Removal has to report the failure as well, although there is no such value to remove.
        QVERIFY(!platform::removeRegistryValue(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\K"), QStringLiteral("V")));
    }
};

VORN_TEST_CORE_MAIN(TestRegistry)
#include "tst_registry.moc"
