/*
 * Checks how a setup run loads, uses, saves and repairs its network proxy settings. Type, host,
 * port and scrambled user name live in the user's QSettings, while the password belongs in a
 * credential store, here one kept in memory. A local test server plays the proxy: the task address
 * itself cannot be reached, so a task page that arrives must have come through that server. Tests
 * of loading and saving need just a CSetupBase, while those that follow a request start a whole
 * run and wait for its pages. Settings, application proxy and credential store are shared by the
 * whole process, so they are set afresh before each test.
 */
#include "core/credentialstore.h"
#include "core/helpers.h"
#include "core/setupwindow.h"
#include "core/startpage.h"

#include "modalanswerer.h"
#include "runhelpers.h"
#include "stdoutcapture.h"
#include "testmain.h"
#include "testserver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QtTest>

namespace {

// The entry under which the proxy password is looked up and saved in the credential store.
const char passwordKey[] = "duraza/proxy";
// The task server as seen through a proxy: 0.0.0.0 reaches this machine
// without counting as loopback, which would bypass any proxy, and nothing
// listens on the port, so a request that does not take the proxy is refused.
QString taskHost()
{
    // Tests call this once to start the run and again to build the expected request line, so
    // closedPort() has to give the same port each time.
    return QStringLiteral("http://0.0.0.0:%1").arg(vorntest::TestServer::closedPort());
}
// One page is enough: together with the start page it makes the two pages that the tests wait for
// as the sign of a finished download.
const char task[] = R"(<task><page template="title"><next>1</next></page></task>)";

QSettings storedSettings()
{
    // QSettings cannot be copied, so this return relies on C++17 building the object directly in
    // the caller. Objects opened on the same names in one process see each other's changes at
    // once.
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("VORN"), QStringLiteral("duraza"));
}

void storeProxy(int type, const QString &host, int port, const QString &user)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("VORN"), QStringLiteral("duraza"));
    settings.setValue(QStringLiteral("ptype"), type);
    settings.setValue(QStringLiteral("proxy"), host);
    settings.setValue(QStringLiteral("port"), port);
    // Just the user name is scrambled. No password is written here; a test that needs one puts it
    // in the store or under pxw itself.
    settings.setValue(QStringLiteral("pxu"), scrambleSetting(user));
}

// Fills the proxy dialog with an HTTP proxy and applies it.
void applyProxy(QWidget *modal, quint16 port)
{
    auto *dialog = qobject_cast<QDialog *>(modal);
    // A failing QVERIFY leaves only this helper and marks the test as failed; the calling test
    // goes on.
    QVERIFY(dialog);
    auto *type = dialog->findChild<QComboBox *>();
    // The entry is chosen by the proxy type attached to it, so neither its position nor its label
    // matters.
    type->setCurrentIndex(type->findData(int(QNetworkProxy::HttpProxy)));
    // The first line edit found is taken to be the host field, which ties this helper to the order
    // of the fields in the dialog.
    dialog->findChildren<QLineEdit *>().first()->setText(QStringLiteral("127.0.0.1"));
    dialog->findChild<QSpinBox *>()->setValue(port);
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text() == QLatin1String("apply"))
            button->click();
    }
    // If applying did not close the dialog, it is rejected here, since a modal dialog left open
    // would keep the run waiting.
    if (dialog->isVisible())
        dialog->reject();
}

} // namespace

class TestProxySettings : public QObject
{
    Q_OBJECT

    std::unique_ptr<MemoryCredentialStore> store;
    std::unique_ptr<CSetupWindow> window;
    std::unique_ptr<vorntest::TestServer> server;

private slots:
    void init()
    {
        clearSettings();
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        store = std::make_unique<MemoryCredentialStore>(true);
        // The test keeps ownership and hands over a bare pointer, so the store has to live until
        // cleanup() has withdrawn it.
        setCredentialStore(store.get());
        server = std::make_unique<vorntest::TestServer>();
        QVERIFY2(server->start(), qPrintable(server->errorString()));
        server->addFile(QStringLiteral("sm_task.xml"), task);
    }
    void cleanup()
    {
        // The order counts: the run ends while its server and store still exist, and the global
        // store pointer is cleared before the object behind it is destroyed.
        endRun(window);
        server.reset();
        setCredentialStore(nullptr);
        store.reset();
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
    }

    void storedProxyCarriesTheFirstRequest()
    {
        storeProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server->port(), QStringLiteral("ann"));
        store->writePassword(passwordKey, QStringLiteral("s3cret"));
        window = startRun(true, Setup, QUrl(taskHost()));
        // Read straight after the start and before any waiting: the proxy must be in place by
        // then, with its password joined from the store to the values from the settings.
        const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
        QCOMPARE(proxy.type(), QNetworkProxy::HttpProxy);
        QCOMPARE(proxy.port(), server->port());
        QCOMPARE(proxy.user(), QStringLiteral("ann"));
        QCOMPARE(proxy.password(), QStringLiteral("s3cret"));
        QTRY_VERIFY_WITH_TIMEOUT(window->pages.size() == 2, 10000);
        // A client names the full address in the request line only when it talks to a proxy; asked
        // directly, the server would see just "GET /sm_task.xml". The list also shows that a
        // single request was made.
        QCOMPARE(server->requests(),
                 QStringList{QStringLiteral("GET %1/sm_task.xml HTTP/1.1").arg(taskHost())});
    }

    void incompleteStoredProxyIsNotApplied_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("user");
        QTest::newRow("no user") << int(QNetworkProxy::HttpProxy) << "127.0.0.1" << 8080 << "";
        QTest::newRow("no host") << int(QNetworkProxy::HttpProxy) << "" << 8080 << "ann";
        QTest::newRow("no port") << int(QNetworkProxy::HttpProxy) << "127.0.0.1" << 0 << "ann";
        // The value is 73616. Cut down to 16 bits it would turn into 8080, a usable port, so the
        // range must be checked before the conversion.
        QTest::newRow("port beyond range") << int(QNetworkProxy::HttpProxy) << "127.0.0.1" << 65536 + 8080 << "ann";
        QTest::newRow("no proxy") << int(QNetworkProxy::NoProxy) << "127.0.0.1" << 8080 << "ann";
        // A password kept for one run only is gone in the next one.
        QTest::newRow("user without a password anywhere") << int(QNetworkProxy::HttpProxy) << "127.0.0.1" << 8080
                                                          << "ann";
    }
    void incompleteStoredProxyIsNotApplied()
    {
        QFETCH(int, type);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, user);
        storeProxy(type, host, port, user);
        // Constructing the base object is enough to have the stored settings read; no window or
        // request is needed.
        CSetupBase base(Setup, false, QString());
        // Nothing applied: the reset of init() reads back as no proxy.
        QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);
        QCOMPARE(QNetworkProxy::applicationProxy().hostName(), QString());
    }

    void passwordLeftInTheSettingsMovesToTheStore()
    {
        storeProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.invalid"), 3128, QStringLiteral("ann"));
        // Puts the password where it is expected to be found and moved from: scrambled, in the
        // settings, next to the user name.
        storedSettings().setValue(QStringLiteral("pxw"), scrambleSetting(QStringLiteral("old pass")));
        {
            CSetupBase base(Setup, false, QString());
            QCOMPARE(QNetworkProxy::applicationProxy().password(), QStringLiteral("old pass"));
        }
        QCOMPARE(store->entries().value(passwordKey), QStringLiteral("old pass"));
        QVERIFY(!storedSettings().contains(QStringLiteral("pxw")));
        QCOMPARE(unscrambleSetting(storedSettings().value(QStringLiteral("pxu")).toString()), QStringLiteral("ann"));

        // With the proxy reset and pxw gone from the settings, the second object can get the
        // password only from the store.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        CSetupBase again(Setup, false, QString());
        QCOMPARE(QNetworkProxy::applicationProxy().password(), QStringLiteral("old pass"));
    }

    void withoutAStoreTheOldPasswordStaysWhereItIs()
    {
        store->setAvailable(false);
        storeProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.invalid"), 3128, QStringLiteral("ann"));
        const QString scrambled = scrambleSetting(QStringLiteral("old pass"));
        storedSettings().setValue(QStringLiteral("pxw"), scrambled);
        CSetupBase base(Setup, false, QString());
        QCOMPARE(QNetworkProxy::applicationProxy().password(), QStringLiteral("old pass"));
        // The entry must be unchanged to the letter: with no store to take the password, deleting
        // it would lose the only copy.
        QCOMPARE(storedSettings().value(QStringLiteral("pxw")).toString(), scrambled);
    }

    void savedPasswordNeverGoesToTheSettings_data()
    {
        QTest::addColumn<bool>("storeAnswers");
        QTest::newRow("store") << true;
        QTest::newRow("no store") << false;
    }
    void savedPasswordNeverGoesToTheSettings()
    {
        QFETCH(bool, storeAnswers);
        store->setAvailable(storeAnswers);
        CSetupBase base(Setup, false, QString());
        // Saving takes its values from the application proxy, so setting that is all the input the
        // test needs.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.invalid"),
                                                         3128, QStringLiteral("bob"), QStringLiteral("pw 1")));
        vorntest::StdoutCapture out;
        base.saveProxySettings();
        // The second call is there for the count below: without a store the notice must appear for
        // the first save and not again.
        base.saveProxySettings();
        const QByteArray printed = out.finish();
        QSettings settings = storedSettings();
        QCOMPARE(settings.value(QStringLiteral("ptype")).toInt(), int(QNetworkProxy::HttpProxy));
        QCOMPARE(settings.value(QStringLiteral("proxy")).toString(), QStringLiteral("proxy.invalid"));
        QCOMPARE(settings.value(QStringLiteral("port")).toInt(), 3128);
        QCOMPARE(unscrambleSetting(settings.value(QStringLiteral("pxu")).toString()), QStringLiteral("bob"));
        // Holds for both rows: a store that does not answer is no reason to fall back on the
        // settings.
        QVERIFY(!settings.contains(QStringLiteral("pxw")));
        if (storeAnswers) {
            QCOMPARE(store->entries().value(passwordKey), QStringLiteral("pw 1"));
            QVERIFY(printed.isEmpty());
        } else {
            // Said once, on the console since this run has no window.
            QCOMPARE(printed.count("kept for this run only"), 1);
            QVERIFY(!printed.contains("pw 1"));
        }
    }

    void refusedProxyAsksAndRetriesWithANewOne()
    {
        storeProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), vorntest::TestServer::closedPort(),
                   QStringLiteral("ann"));
        vorntest::ModalAnswerer answerer;
        answerer.queueButton(QMessageBox::Yes);
        const quint16 workingPort = server->port();
        // Answers are used in the order they were queued, first the Yes to the question and then
        // this one for the dialog. The port is captured by value because the function runs later,
        // from within the run.
        answerer.queue([workingPort](QWidget *modal) { applyProxy(modal, workingPort); });
        window = startRun(true, Setup, QUrl(taskHost()));
        QTRY_VERIFY_WITH_TIMEOUT(window->pages.size() == 2, 15000);
        QCOMPARE(answerer.count(), 2);
        const vorntest::SeenModal question = answerer.seen().first();
        QCOMPARE(question.text, QStringLiteral("Connection error"));
        // Beginning and end are compared separately, which leaves the wording of the network error
        // between them open.
        QVERIFY2(question.informativeText.startsWith(
                     "Setup has encountered a network problem that may relate to proxy settings:<h3><i>"),
                 qPrintable(question.informativeText));
        QVERIFY(question.informativeText.endsWith(
            " </i></h3>Would you like to revise your network<br>proxy settings now?"));
        QCOMPARE(answerer.seen().at(1).className, QStringLiteral("qtx::ProxyDialog"));
        // The server sees one request, the retry made after the dialog pointed the proxy at it.
        QCOMPARE(server->requests(),
                 QStringList{QStringLiteral("GET %1/sm_task.xml HTTP/1.1").arg(taskHost())});
        // The new proxy is not just used for this run but also replaces the stored port.
        QCOMPARE(storedSettings().value(QStringLiteral("port")).toInt(), int(workingPort));
        QCOMPARE(storedSettings().value(QStringLiteral("proxy")).toString(), QStringLiteral("127.0.0.1"));
        QVERIFY(window->errorText.isEmpty());
    }

    // A proxy that wants other credentials (407) gets the same question and
    // retry as one that cannot be reached.
    void proxyAskingForCredentialsAsksAndRetries()
    {
        server->answerProxyChallenge(QStringLiteral("/sm_task.xml"), QStringLiteral("vorntest"), QStringLiteral("ann"),
                                     QStringLiteral("right"));
        // Host, port and user are already right here, so the password "wrong" from the store is
        // the one thing the dialog has to correct.
        storeProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server->port(), QStringLiteral("ann"));
        store->writePassword(passwordKey, QStringLiteral("wrong"));
        vorntest::ModalAnswerer answerer;
        answerer.queueButton(QMessageBox::Yes);
        const quint16 port = server->port();
        answerer.queue([port](QWidget *modal) {
            auto *dialog = qobject_cast<QDialog *>(modal);
            QVERIFY(dialog);
            dialog->findChild<QCheckBox *>()->setChecked(true);
            QList<QLineEdit *> fields; // host, user, password: the port's own field left out
            for (QLineEdit *field : dialog->findChildren<QLineEdit *>()) {
                // A spin box contains a line edit of its own, and findChildren() searches all
                // levels, so it turns up in the list. Left in, it would make four fields and could
                // shift the positions used below.
                if (!qobject_cast<QSpinBox *>(field->parentWidget()))
                    fields << field;
            }
            QCOMPARE(fields.size(), 3);
            fields.at(1)->setText(QStringLiteral("ann"));
            fields.at(2)->setText(QStringLiteral("right"));
            // Comes last because it presses apply; user name and password must be in their fields
            // by then.
            applyProxy(modal, port);
        });
        window = startRun(true, Setup, QUrl(taskHost()));
        QTRY_VERIFY_WITH_TIMEOUT(window->pages.size() == 2, 15000);
        QCOMPARE(answerer.count(), 2);
        QCOMPARE(answerer.seen().first().text, QStringLiteral("Connection error"));
        QVERIFY(answerer.seen().first().informativeText.contains("may relate to proxy settings"));
        QCOMPARE(answerer.seen().at(1).className, QStringLiteral("qtx::ProxyDialog"));
        // The password from the dialog has taken the place of the rejected one in the store.
        QCOMPARE(store->entries().value(passwordKey), QStringLiteral("right"));
        QVERIFY(window->errorText.isEmpty());
    }

    void declinedQuestionLeavesTheErrorOnTheStartPage()
    {
        vorntest::ModalAnswerer answerer;
        answerer.queueButton(QMessageBox::No);
        // No proxy is stored in this test, so the request goes directly to the closed port and
        // fails; the question is asked all the same.
        window = startRun(true, Setup, QUrl(taskHost()));
        QTRY_COMPARE_WITH_TIMEOUT(window->startPage->statusLabel->text(),
                                  QStringLiteral("<h3><i>Error: cannot download data from server</i></h3>"), 15000);
        // One modal means that the proxy dialog did not open after the No. The run stays on its
        // start page with the window still visible, and closeStatus is 1.
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(window->pages.size(), 1);
        QCOMPARE(window->closeStatus, 1);
        QVERIFY(window->topWidget()->isVisible());
    }
};

VORN_TEST_MAIN(TestProxySettings)
#include "tst_proxysettings.moc"
