// The credential store behind the proxy password: the in-memory store that
// tests install, the seam that installs it, and the keychain store on a
// machine where no secret service answers.
#include "testmain.h"

#include "core/credentialstore.h"
#include "core/keychainstore.h"

#include "privatebus.h"

#include <QProcess>

// Exercises the credential store contract twice: on the in-memory store and on the keychain store,
// with and without a bus to talk to. The contract is that calls answer true or false, and that a
// failed read leaves the caller's string alone. Tests that swap the process-wide store put it back
// themselves. The keychain cases with a bus start this same program again as a child, and the
// parent judges the child by its exit code and output.
class TestCredentialStore : public QObject
{
    Q_OBJECT
private slots:
    void memoryStoreKeepsWhatWasWritten()
    {
        MemoryCredentialStore store;
        QVERIFY(store.available());
        QString pw = QStringLiteral("untouched");
        // The string is filled beforehand so that a read that fails but still clears or overwrites
        // its output is noticed.
        QVERIFY(!store.readPassword("proxy", &pw));
        QCOMPARE(pw, QStringLiteral("untouched"));

        QVERIFY(store.writePassword("proxy", "s3cr3t äö"));
        // An empty password counts as an entry. Reading "other" must return true and replace the
        // earlier value in pw with an empty string, while an absent key returns false.
        QVERIFY(store.writePassword("other", ""));
        QVERIFY(store.readPassword("proxy", &pw));
        QCOMPARE(pw, QStringLiteral("s3cr3t äö"));
        QVERIFY(store.readPassword("other", &pw));
        QCOMPARE(pw, QString());

        // A second write to the same key replaces the value without a removal first.
        QVERIFY(store.writePassword("proxy", "second"));
        QVERIFY(store.readPassword("proxy", &pw));
        QCOMPARE(pw, QStringLiteral("second"));

        QVERIFY(store.removePassword("proxy"));
        QVERIFY(!store.readPassword("proxy", &pw));
        // Removing a key that was never written still succeeds, so callers need not check for it
        // first. Only "other" is left afterwards, which also shows that removing "proxy" touched
        // no other key.
        QVERIFY(store.removePassword("never-written"));
        QCOMPARE(store.entries().keys(), QStringList{"other"});
    }

    // Being unavailable differs from being empty: here even the removal of an absent key is
    // refused, which an available store grants.
    void unavailableMemoryStoreRefusesEverything()
    {
        MemoryCredentialStore store(false);
        QVERIFY(!store.available());
        QVERIFY(!store.writePassword("proxy", "x"));
        QString pw;
        QVERIFY(!store.readPassword("proxy", &pw));
        QVERIFY(!store.removePassword("proxy"));
        QVERIFY(store.entries().isEmpty());

        store.setAvailable(true);
        QVERIFY(store.writePassword("proxy", "x"));
        // The entry has just been written, so the failing read below comes from the switch and not
        // from a missing key.
        store.setAvailable(false);
        QVERIFY(!store.readPassword("proxy", &pw));
    }

    void seamReplacesAndRestoresTheProcessStore()
    {
        // The pointer is kept for the last check: passing nullptr to the seam must bring back this
        // very object, not a new one. The local store must be uninstalled before it goes out of
        // scope.
        CredentialStore *process = credentialStore();
        QVERIFY(process);
        MemoryCredentialStore memory;
        setCredentialStore(&memory);
        QCOMPARE(credentialStore(), static_cast<CredentialStore *>(&memory));
        QVERIFY(credentialStore()->writePassword("proxy", "pw"));
        QCOMPARE(memory.entries().value("proxy"), QStringLiteral("pw"));
        setCredentialStore(nullptr);
        QCOMPARE(credentialStore(), process);
    }

    void keychainWithoutSessionBusAnswersNo()
    {
        // The suite's runtime folder holds no bus socket.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        // This is checked first because the refusals below are only meaningful when there really
        // is no bus in reach.
        QVERIFY(KeychainCredentialStore::sessionBusMissing());
        KeychainCredentialStore store("VORN test");
        QVERIFY(!store.available());
        QVERIFY(!store.writePassword("proxy", "pw"));
        QString pw = "kept";
        QVERIFY(!store.readPassword("proxy", &pw));
        QCOMPARE(pw, QStringLiteral("kept"));
        QVERIFY(!store.removePassword("proxy"));
        // The process-wide store is the keychain one, and says the same.
        QVERIFY(!credentialStore()->available());
    }

    // Both the bus connection and the secret-service client are per process,
    // so each case runs keychainChild in a process of its own.
    void keychainOnPrivateBus_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("expect");
        QTest::newRow("secret service answers") << "keyring" << "answers";
        QTest::newRow("bus without secret service") << "none" << "silent";
        QTest::newRow("bus address leads nowhere") << "dead" << "silent";
    }
    // The address of the bus goes to the child through its environment, set before it starts, so
    // this process never connects itself. A missing daemon skips the row instead of failing it.
    void keychainOnPrivateBus()
    {
        QFETCH(QString, service);
        QFETCH(QString, expect);
        vorntest::PrivateBus bus;
        QString address;
        // No daemon is needed here: the address is well formed but names a socket that does not
        // exist. The child therefore sees an address set, yet gets no connection.
        if (service == "dead") {
            address = "unix:path=" + bus.path("no-such-socket");
        } else {
            if (!bus.start())
                QSKIP("dbus-daemon is not installed");
            if (service == "keyring" && !bus.startKeyring())
                QSKIP("gnome-keyring-daemon is not installed or did not come up");
            address = bus.address();
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", address);
        // This variable does two jobs: it allows keychainChild to run at all, and it tells it
        // which answers to expect.
        env.insert("VORN_KEYCHAIN_CHILD", expect);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Qt Test takes a function name as an argument and then runs just that test, so the child
        // does not start children of its own.
        child.start(QCoreApplication::applicationFilePath(), {"keychainChild"});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray out = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, out.constData());
        // A skipped test also exits with 0. Without this check a child that tested nothing would
        // pass; the merged channels put its whole output into the text searched here.
        QVERIFY2(!out.contains("SKIP"), out.constData());
    }

    void keychainChild()
    {
        const QByteArray expect = qgetenv("VORN_KEYCHAIN_CHILD");
        if (expect.isEmpty())
            QSKIP("runs only as the child of keychainOnPrivateBus");
        KeychainCredentialStore store("VORN test", 3000, 5000);
        // An address is set in all three rows, even the dead one, so the bus does not count as
        // missing. What differs is whether the store is available.
        QVERIFY(!KeychainCredentialStore::sessionBusMissing());
        QString pw = "kept";
        if (expect == "answers") {
            QVERIFY(store.available());
            // The keyring must start without this entry, so the reads further down can only find
            // what this test wrote.
            QVERIFY(!store.readPassword("proxy", &pw));
            QVERIFY(store.writePassword("proxy", "first"));
            QVERIFY(store.writePassword("proxy", "s3cr3t äö"));
            QVERIFY(store.readPassword("proxy", &pw));
            QCOMPARE(pw, QStringLiteral("s3cr3t äö"));
            // Another store object reaches the same entry.
            KeychainCredentialStore again("VORN test");
            QVERIFY(again.readPassword("proxy", &pw));
            QCOMPARE(pw, QStringLiteral("s3cr3t äö"));
            QVERIFY(store.removePassword("proxy"));
            QVERIFY(!store.readPassword("proxy", &pw));
        } else {
            QVERIFY(!store.available());
            QVERIFY(!store.writePassword("proxy", "pw"));
            QVERIFY(!store.readPassword("proxy", &pw));
            QCOMPARE(pw, QStringLiteral("kept"));
        }
    }
};

VORN_TEST_CORE_MAIN(TestCredentialStore)
#include "tst_credentialstore.moc"
