/*
 * Runs a dbus-daemon from a configuration written into a temporary directory and, on request, a
 * gnome-keyring-daemon attached to it. start() has to succeed before startKeyring(), because the
 * address the bus prints is what the keyring receives in its environment.
 */
#include "privatebus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

namespace vorntest {

PrivateBus::PrivateBus() = default;

PrivateBus::~PrivateBus()
{
    // The keyring goes first, while the bus it is connected to still runs. Each has three seconds
    // to end on its own before it is killed.
    for (QProcess *p : {&m_keyring, &m_bus}) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(3000))
                p->kill();
            p->waitForFinished(3000);
        }
    }
}

bool PrivateBus::start()
{
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty() || !m_dir.isValid())
        return false;
    QFile config(m_dir.filePath("bus.conf"));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    // With unix:dir= the daemon chooses the socket name itself, so the address has to be read back
    // from its output.
    config.write("<busconfig><type>session</type><listen>unix:dir=" + m_dir.path().toUtf8()
                 + "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                   "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                   "<allow own=\"*\"/></policy></busconfig>");
    config.close();
    m_bus.start("dbus-daemon", {"--config-file=" + config.fileName(), "--nofork", "--print-address"});
    if (!m_bus.waitForStarted(5000))
        return false;
    while (!m_bus.canReadLine() && m_bus.waitForReadyRead(5000)) {
    }
    m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
    return !m_address.isEmpty();
}

bool PrivateBus::startKeyring()
{
    if (m_address.isEmpty() || QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty())
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", m_address);
    m_keyring.setProcessEnvironment(env);
    m_keyring.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
    if (!m_keyring.waitForStarted(5000))
        return false;
    // With --unlock the daemon reads the password from stdin up to its end, so the channel must be
    // closed after the write.
    m_keyring.write("suite-password");
    m_keyring.waitForBytesWritten(3000); // no event loop runs here to flush it
    m_keyring.closeWriteChannel();
    bool up = false;
    {
        QDBusConnection conn = QDBusConnection::connectToBus(m_address, "vorn-test-watch");
        // At most 200 waits of 25 ms, about 5 s, and fewer when the daemon exits early.
        for (int i = 0; i < 200 && !up && m_keyring.state() == QProcess::Running; ++i) {
            up = conn.isConnected() && conn.interface()->isServiceRegistered("org.freedesktop.secrets");
            if (!up)
                QThread::msleep(25);
        }
    }
    QDBusConnection::disconnectFromBus("vorn-test-watch");
    return up;
}

} // namespace vorntest
