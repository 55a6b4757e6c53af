/*
 * Lets the user replace the process-wide application proxy. The constructor builds the form, loads
 * the current type, host and port, connects the signals and then calls both display slots once
 * itself. Afterwards a change of type, host or port goes through proxy_changed(), which decides
 * what is shown and whether apply is enabled. apply() turns the widgets into a proxy and installs
 * it; cancelling leaves the current one in force.
 */
#include "qtx/proxydialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <initializer_list>

namespace qtx {

void useSystemProxy()
{
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

namespace {

QLabel *blank()
{
    return new QLabel(QStringLiteral(" "));
}

// The stretches share out spare width among the three columns: with 1, 10 and 100 the last takes
// about nine tenths of it, so the fields before it stay narrow.
QGridLayout *grid(int stretch0, int stretch1, int stretch2)
{
    auto *layout = new QGridLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setColumnStretch(0, stretch0);
    layout->setColumnStretch(1, stretch1);
    layout->setColumnStretch(2, stretch2);
    return layout;
}

void setShown(std::initializer_list<QWidget *> widgets, bool shown)
{
    for (QWidget *w : widgets)
        w->setVisible(shown);
}

// Casts back the enum value stored as item data, so the result does not depend on the order or
// wording of the entries.
QNetworkProxy::ProxyType selectedType(const QComboBox *combo)
{
    return static_cast<QNetworkProxy::ProxyType>(combo->currentData().toInt());
}

} // namespace

ProxyDialog::ProxyDialog(QWidget *parent)
    : QDialog(parent)
    , m_hostLabel(new QLabel(QStringLiteral("Proxy host")))
    , m_portLabel(new QLabel(QStringLiteral("Port")))
    , m_schemeLabel(new QLabel(QStringLiteral("<i>http://</i>")))
    , m_userLabel(new QLabel(QStringLiteral("User Id")))
    , m_passwordLabel(new QLabel(QStringLiteral("Password")))
    , m_type(new QComboBox)
    , m_host(new QLineEdit)
    , m_port(new QSpinBox)
    , m_user(new QLineEdit)
    , m_password(new QLineEdit)
    , m_authentication(new QCheckBox(QStringLiteral("requires user autentification")))
    , m_apply(new QPushButton(QStringLiteral("apply")))
    , m_cancel(new QPushButton(QStringLiteral("cancel")))
{
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint);

    // Names for tests and accessibility tools.
    m_type->setObjectName(QStringLiteral("proxyType"));
    m_host->setObjectName(QStringLiteral("proxyHost"));
    m_port->setObjectName(QStringLiteral("proxyPort"));
    m_user->setObjectName(QStringLiteral("proxyUser"));
    m_password->setObjectName(QStringLiteral("proxyPassword"));
    m_authentication->setObjectName(QStringLiteral("proxyAuthentication"));
    m_apply->setObjectName(QStringLiteral("apply"));
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_hostLabel->setObjectName(QStringLiteral("proxyHostLabel"));
    m_portLabel->setObjectName(QStringLiteral("proxyPortLabel"));
    m_schemeLabel->setObjectName(QStringLiteral("proxySchemeLabel"));
    m_userLabel->setObjectName(QStringLiteral("proxyUserLabel"));
    m_passwordLabel->setObjectName(QStringLiteral("proxyPasswordLabel"));

    // The direct connection has to stay at index 0, because the preselection below treats that
    // index like a type it cannot find.
    m_type->addItem(QStringLiteral("No proxy (direct connection)"), int(QNetworkProxy::NoProxy));
    m_type->addItem(QStringLiteral("HTTP proxy"), int(QNetworkProxy::HttpProxy));
    m_type->addItem(QStringLiteral("HTTP caching proxy"), int(QNetworkProxy::HttpCachingProxy));
    m_type->addItem(QStringLiteral("SOCKS5 proxy"), int(QNetworkProxy::Socks5Proxy));

    m_password->setEchoMode(QLineEdit::Password);
    m_schemeLabel->setTextFormat(Qt::RichText);
    m_schemeLabel->setAlignment(Qt::AlignRight | Qt::AlignCenter);
    // Every TCP port; a narrower range would reject valid proxies and clip a
    // stored port.
    m_port->setRange(0, 65535);
    m_port->setAlignment(Qt::AlignRight);

    auto *frame = new QFrame;
    frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    frame->setLineWidth(2);
    auto *frameLayout = new QVBoxLayout(frame);

    QGridLayout *server = grid(0, 100, 1);
    server->addWidget(new QLabel(QStringLiteral("Proxy type")), 0, 0);
    server->addWidget(m_type, 0, 1);
    server->addWidget(blank(), 0, 2);
    server->addWidget(blank(), 1, 0);
    server->addWidget(m_hostLabel, 1, 1);
    server->addWidget(m_portLabel, 1, 2);
    server->addWidget(m_schemeLabel, 2, 0);
    server->addWidget(m_host, 2, 1);
    server->addWidget(m_port, 2, 2);
    frameLayout->addLayout(server);
    frameLayout->addSpacing(20);

    QGridLayout *login = grid(1, 10, 100);
    login->addWidget(m_authentication, 0, 0, 1, 2);
    login->addWidget(blank(), 0, 2);
    login->addWidget(m_userLabel, 1, 0);
    login->addWidget(m_user, 1, 1);
    login->addWidget(blank(), 1, 2);
    login->addWidget(m_passwordLabel, 2, 0);
    login->addWidget(m_password, 2, 1);
    login->addWidget(blank(), 2, 2);
    frameLayout->addLayout(login);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(blank(), 100);
    buttons->addWidget(m_apply, 1);
    buttons->addWidget(m_cancel, 1);
    buttons->addWidget(blank(), 100);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(frame);
    layout->addLayout(buttons);

    // A stored user name or password is never shown.
    const QNetworkProxy current = QNetworkProxy::applicationProxy();
    m_host->setText(current.hostName());
    m_port->setValue(current.port());
    // findData() gives -1 for a type not listed, such as DefaultProxy, and 0 for NoProxy. Both
    // become 1, so the dialog then opens on the HTTP proxy with its host fields visible; SOCKS5 at
    // index 3 stays 3.
    const int index = m_type->findData(int(current.type()));
    m_type->setCurrentIndex(index < 1 ? 1 : index);

    // Connected only after the stored values are in, so that filling the fields does not run the
    // slots on a half-loaded form.
    bool connected = connect(m_authentication, SIGNAL(clicked()), this, SLOT(show_authentification()));
    connected &= bool(connect(m_apply, SIGNAL(clicked()), this, SLOT(apply())));
    connected &= bool(connect(m_cancel, SIGNAL(clicked()), this, SLOT(reject())));
    // The slot's default argument makes moc register a form without parameters too, which this
    // connection needs because the signal carries a string.
    connected &= bool(connect(m_host, SIGNAL(textChanged(QString)), this, SLOT(proxy_changed())));
    connected &= bool(connect(m_port, SIGNAL(valueChanged(int)), this, SLOT(proxy_changed(int))));
    connected &= bool(connect(m_type, SIGNAL(currentIndexChanged(int)), this, SLOT(proxy_changed(int))));
    Q_ASSERT(connected);
    Q_UNUSED(connected);

    // Has to follow the layouts: they gave the widgets their parents, and showing a widget without
    // one would open it as a window of its own.
    show_authentification();
    proxy_changed();

    setMinimumWidth(400);
    setWindowTitle(QStringLiteral("Proxy settings"));
}

void ProxyDialog::apply()
{
    const QNetworkProxy::ProxyType type = selectedType(m_type);
    QNetworkProxy proxy(type);
    if (type != QNetworkProxy::NoProxy) {
        proxy.setHostName(m_host->text());
        proxy.setPort(quint16(m_port->value()));
        // Without the tick the new proxy carries no credentials, even if some were typed before
        // the box was cleared.
        if (m_authentication->isChecked()) {
            proxy.setUser(m_user->text());
            proxy.setPassword(m_password->text());
        }
    }
    // Installed before accept() reports success, so whoever reacts to that already finds the new
    // proxy in force.
    QNetworkProxy::setApplicationProxy(proxy);
    accept();
}

void ProxyDialog::show_authentification()
{
    setShown({m_userLabel, m_passwordLabel, m_user, m_password}, m_authentication->isChecked());
}

// The argument is a port from one signal and a list index from another, so it is ignored and the
// widgets are read instead.
void ProxyDialog::proxy_changed(int)
{
    // Surrounding blanks do not count towards the three characters a host needs: "ab" with a blank
    // on either side is refused, "a.b" with port 8080 passes.
    const bool direct = selectedType(m_type) == QNetworkProxy::NoProxy;
    // A direct connection needs no host, so it can always be applied.
    m_apply->setEnabled(direct || (m_host->text().simplified().length() > 2 && m_port->value() > 0));

    setShown({m_hostLabel, m_portLabel, m_schemeLabel, m_host, m_port, m_authentication}, !direct);
    // The tick survives while its box is hidden, so the login fields are hidden here whatever it
    // says; going back to a proxy type shows them again if it is still set.
    if (direct)
        setShown({m_userLabel, m_passwordLabel, m_user, m_password}, false);
    else
        show_authentification();
}

} // namespace qtx
