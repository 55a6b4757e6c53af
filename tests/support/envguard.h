#pragma once
// Restores one environment variable, set or unset, when the scope ends.

#include <QByteArray>
#include <QtGlobal>

namespace vorntest {

class EnvGuard
{
public:
    explicit EnvGuard(const char *name)
        : m_name(name), m_was(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
    }
    ~EnvGuard()
    {
        if (m_was)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;

private:
    const char *m_name;
    bool m_was;
    QByteArray m_old;
};

} // namespace vorntest
