#pragma once
// A D-Bus session bus of the test's own that activates nothing, so no secret
// service answers on it unless the test starts one: gnome-keyring with a
// freshly unlocked login keyring below the suite's XDG_DATA_HOME.  Both
// daemons are children of the test and end with the object.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace vorntest {

class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    // False when dbus-daemon is not installed or does not come up.
    bool start();
    // False when gnome-keyring-daemon is not installed or does not register.
    bool startKeyring();

    QString address() const { return m_address; } // for DBUS_SESSION_BUS_ADDRESS
    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_keyring;
    QString m_address;
};

} // namespace vorntest
