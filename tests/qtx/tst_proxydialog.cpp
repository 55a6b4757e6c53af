// The proxy dialog driven as a user drives it: typing, clicking, and the
// application proxy that results.
#include "testmain.h"
#include "connectwarnings.h"

#include "qtx/proxydialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

namespace {

// The dialog as the user sees it.
struct Form
{
    // Looks the widgets up by object name, which ties these tests to the names set in the dialog.
    // findChild() gives null for a name or type that does not match, and complete() tells whether
    // all were found. Only a reference and plain pointers are kept, so the dialog must outlive the
    // form.
    explicit Form(qtx::ProxyDialog &d)
        : dialog(d)
        , type(d.findChild<QComboBox *>("proxyType"))
        , host(d.findChild<QLineEdit *>("proxyHost"))
        , port(d.findChild<QSpinBox *>("proxyPort"))
        , user(d.findChild<QLineEdit *>("proxyUser"))
        , password(d.findChild<QLineEdit *>("proxyPassword"))
        , authentication(d.findChild<QCheckBox *>("proxyAuthentication"))
        , apply(d.findChild<QPushButton *>("apply"))
        , cancel(d.findChild<QPushButton *>("cancel"))
    {
    }

    bool complete() const { return type && host && port && user && password && authentication && apply && cancel; }

    // Replaces the host key by key, so the dialog reacts to each change as it does for a user. The
    // explicit Delete clears the old text even when the new text is empty.
    void typeHost(const QString &text)
    {
        host->selectAll();
        QTest::keyClick(host, Qt::Key_Delete);
        QTest::keyClicks(host, text);
    }
    // The first typed digit replaces the selected value. Each key passes the spin box's own
    // validation, so a digit that would leave the range is refused and the earlier ones stay.
    void typePort(const QString &text)
    {
        port->selectAll();
        QTest::keyClicks(port, text);
    }
    // isVisible() is true only if the parents are shown too, so the dialog must be shown before
    // this is asked. The name has to be one of the dialog's widgets, as the found pointer is used
    // directly.
    bool visible(const char *name) const { return dialog.findChild<QWidget *>(name)->isVisible(); }

    qtx::ProxyDialog &dialog;
    QComboBox *type;
    QLineEdit *host;
    QSpinBox *port;
    QLineEdit *user;
    QLineEdit *password;
    QCheckBox *authentication;
    QPushButton *apply;
    QPushButton *cancel;
};

// Shown for every proxy type the tests select and hidden for a direct connection.
const char *const serverWidgets[] = {"proxyHostLabel", "proxyPortLabel", "proxySchemeLabel", "proxyHost",
                                     "proxyPort", "proxyAuthentication"};
// Shown only while the authentication box is checked and the type is not a direct connection.
const char *const loginWidgets[] = {"proxyUserLabel", "proxyPasswordLabel", "proxyUser", "proxyPassword"};

} // namespace

// The application proxy is process-wide: the dialog takes its starting values from it and writes
// the result back on apply. The tests therefore prepare it before building a dialog and read it
// after closing one.
class TestProxyDialog : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and each data row, so a proxy applied by one
    // does not become the starting value of the next.
    void init()
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy());
    }

    void opensWithHttpWhenNoProxyIsSet()
    {
        // Must exist before the dialog, since the signal connections to be watched are made while
        // the dialog is constructed.
        vorntest::ConnectWarnings warnings;
        qtx::ProxyDialog dialog;
        QCOMPARE(warnings.messages(), QStringList());
        Form form(dialog);
        QVERIFY(form.complete());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        QCOMPARE(dialog.windowTitle(), QString("Proxy settings"));
        QCOMPARE(dialog.minimumWidth(), 400);
        QVERIFY(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(form.type->count(), 4);
        QCOMPARE(form.type->currentText(), QString("HTTP proxy"));
        QCOMPARE(form.host->text(), QString());
        // Port 0 stands for a port not yet given, and it keeps the apply button disabled.
        QCOMPARE(form.port->value(), 0);
        QVERIFY(!form.apply->isEnabled());
        QCOMPARE(form.password->echoMode(), QLineEdit::Password);
        for (const char *name : serverWidgets)
            QVERIFY2(form.visible(name), name);
        for (const char *name : loginWidgets)
            QVERIFY2(!form.visible(name), name);

        // Three characters are enough for the host, so here only the port still holds the button
        // back.
        form.typeHost("abc");
        QVERIFY(!form.apply->isEnabled());
        form.typePort("1");
        QVERIFY(form.apply->isEnabled());
        QTest::mouseClick(form.apply, Qt::LeftButton);

        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
        QCOMPARE(proxy.type(), QNetworkProxy::HttpProxy);
        QCOMPARE(proxy.hostName(), QString("abc"));
        QCOMPARE(proxy.port(), quint16(1));
        QCOMPARE(proxy.user(), QString());
        QCOMPARE(proxy.password(), QString());
    }

    void applyNeedsHostAndPort_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("portValue");
        // Blanks at the ends do not count: six characters are typed but only "ab" remains, one
        // short of the three needed.
        QTest::newRow("two letters in blanks") << "  ab  " << "8080" << false << 8080;
        // The inner run of blanks counts as one, so "a  b" measures as "a b", which is just three
        // characters.
        QTest::newRow("blanks between count once") << "a  b" << "8080" << true << 8080;
        QTest::newRow("port 0") << "proxy" << "0" << false << 0;
        QTest::newRow("highest port") << "proxy" << "65535" << true << 65535;
        // After 6553 the final 6 would make 65536, above the maximum, so that key is refused and
        // 6553 stays as a valid port.
        QTest::newRow("beyond the highest port") << "proxy" << "65536" << true << 6553;
    }

    void applyNeedsHostAndPort()
    {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(bool, enabled);
        QFETCH(int, portValue);
        qtx::ProxyDialog dialog;
        Form form(dialog);
        dialog.show();
        form.typeHost(host);
        form.typePort(port);
        QCOMPARE(form.port->value(), portValue);
        QCOMPARE(form.apply->isEnabled(), enabled);
        // A disabled button cannot apply anything, so these rows end here.
        if (!enabled)
            return;
        QTest::mouseClick(form.apply, Qt::LeftButton);
        // The host goes in as typed.
        QCOMPARE(QNetworkProxy::applicationProxy().hostName(), host);
        QCOMPARE(int(QNetworkProxy::applicationProxy().port()), portValue);
    }

    void storedProxyOpensWithoutCredentials()
    {
        // The stored proxy has a login, so the empty fields below show that the dialog leaves it
        // out rather than that there was none.
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::Socks5Proxy, "socks.lan", 50000, "alice", "secret"));
        qtx::ProxyDialog dialog;
        Form form(dialog);
        dialog.show();
        QCOMPARE(form.type->currentText(), QString("SOCKS5 proxy"));
        QCOMPARE(form.host->text(), QString("socks.lan"));
        QCOMPARE(form.port->value(), 50000);
        QVERIFY(!form.authentication->isChecked());
        QCOMPARE(form.user->text(), QString());
        QCOMPARE(form.password->text(), QString());
        for (const char *name : loginWidgets)
            QVERIFY2(!form.visible(name), name);
        QVERIFY(form.apply->isEnabled());

        // Applying with the box unchecked replaces the whole proxy, so the stored user and
        // password are dropped while type and port stay.
        QTest::mouseClick(form.apply, Qt::LeftButton);
        const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
        QCOMPARE(proxy.type(), QNetworkProxy::Socks5Proxy);
        QCOMPARE(proxy.port(), quint16(50000));
        QCOMPARE(proxy.user(), QString());
        QCOMPARE(proxy.password(), QString());
    }

    void checkBoxShowsAndAppliesCredentials()
    {
        qtx::ProxyDialog dialog;
        Form form(dialog);
        dialog.show();
        form.typeHost("cache.lan");
        form.typePort("3128");
        // One step down from the HTTP entry the dialog opens with.
        QTest::keyClick(form.type, Qt::Key_Down);
        QCOMPARE(form.type->currentText(), QString("HTTP caching proxy"));

        QTest::mouseClick(form.authentication, Qt::LeftButton);
        for (const char *name : loginWidgets)
            QVERIFY2(form.visible(name), name);
        // Unchecking must hide the fields again; the third click leaves the box checked so that
        // the login is applied.
        QTest::mouseClick(form.authentication, Qt::LeftButton);
        for (const char *name : loginWidgets)
            QVERIFY2(!form.visible(name), name);
        QTest::mouseClick(form.authentication, Qt::LeftButton);

        QTest::keyClicks(form.user, "bob");
        QTest::keyClicks(form.password, "p@ss word");
        QTest::mouseClick(form.apply, Qt::LeftButton);
        const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
        QCOMPARE(proxy.type(), QNetworkProxy::HttpCachingProxy);
        QCOMPARE(proxy.hostName(), QString("cache.lan"));
        QCOMPARE(proxy.port(), quint16(3128));
        QCOMPARE(proxy.user(), QString("bob"));
        QCOMPARE(proxy.password(), QString("p@ss word"));
    }

    void noProxyHidesEverythingAndAppliesDirect()
    {
        qtx::ProxyDialog dialog;
        Form form(dialog);
        dialog.show();
        // Checking the box and typing a user first gives the direct connection something to hide
        // and to discard.
        QTest::mouseClick(form.authentication, Qt::LeftButton);
        QTest::keyClicks(form.user, "bob");
        QTest::keyClick(form.type, Qt::Key_Up);
        QCOMPARE(form.type->currentText(), QString("No proxy (direct connection)"));
        for (const char *name : serverWidgets)
            QVERIFY2(!form.visible(name), name);
        for (const char *name : loginWidgets)
            QVERIFY2(!form.visible(name), name);
        // A direct connection needs no host or port.
        QVERIFY(form.apply->isEnabled());
        QTest::mouseClick(form.apply, Qt::LeftButton);
        const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
        QCOMPARE(proxy.type(), QNetworkProxy::NoProxy);
        QCOMPARE(proxy.hostName(), QString());
        QCOMPARE(proxy.user(), QString());

        // Back to a proxy type: the server fields return, the login stays
        // with the check box.
        qtx::ProxyDialog again;
        Form second(again);
        again.show();
        // An application proxy of type NoProxy opens the dialog on HTTP, just as when none was
        // set.
        QCOMPARE(second.type->currentText(), QString("HTTP proxy"));
        // The server fields are already visible at this point, so the type has to go to the direct
        // connection and back to show that they return.
        QTest::keyClick(second.type, Qt::Key_Up);
        QTest::keyClick(second.type, Qt::Key_Down);
        for (const char *name : serverWidgets)
            QVERIFY2(second.visible(name), name);
        for (const char *name : loginWidgets)
            QVERIFY2(!second.visible(name), name);
    }

    void cancelAndEscapeLeaveTheProxy_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("cancel") << false;
        QTest::newRow("escape") << true;
    }

    void cancelAndEscapeLeaveTheProxy()
    {
        QFETCH(bool, escape);
        const QNetworkProxy before(QNetworkProxy::HttpProxy, "keep.lan", 8080);
        QNetworkProxy::setApplicationProxy(before);
        qtx::ProxyDialog dialog;
        Form form(dialog);
        dialog.show();
        // The host now differs from the stored one, so a dialog that applied its fields on closing
        // would fail the comparison below.
        form.typeHost("other.lan");
        // A line edit does not handle Escape, so the key passes on to the dialog, which rejects.
        if (escape)
            QTest::keyClick(form.host, Qt::Key_Escape);
        else
            QTest::mouseClick(form.cancel, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(QNetworkProxy::applicationProxy(), before);
    }

    void execReturnsAcceptedOnApply()
    {
        qtx::ProxyDialog dialog;
        Form form(dialog);
        form.typeHost("modal.lan");
        form.typePort("81");
        // exec() blocks until the dialog closes, so the click is queued beforehand and runs once
        // the dialog's event loop has started. Capturing the form by reference is fine because
        // exec() returns within this scope.
        QTimer::singleShot(0, form.apply, [&] { QTest::mouseClick(form.apply, Qt::LeftButton); });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(QNetworkProxy::applicationProxy().hostName(), QString("modal.lan"));
    }

    void systemProxyIsSwitchedOn()
    {
        // Switched off first, so that the check below can pass only through the call under test.
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        qtx::useSystemProxy();
        QVERIFY(QNetworkProxyFactory::usesSystemConfiguration());
    }
};

VORN_TEST_MAIN(TestProxyDialog)
#include "tst_proxydialog.moc"
