/*
 * Builds a throwaway directory tree, points HOME and the XDG variables at its subfolders, and
 * removes the tree on destruction. The variables keep their values afterwards, so the object has
 * to outlive whatever uses those folders.
 */
#include "testmain.h"

#include <QDir>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace vorntest {

IsolatedHome::IsolatedHome()
{
    // No Qt file classes yet: there is no application object.
    const char *tmp = std::getenv("TMPDIR");
    // mkdtemp() replaces the six X in place, so it needs this writable buffer.
    QByteArray templ = QByteArray(tmp && *tmp ? tmp : "/tmp") + "/vorntest-XXXXXX";
    char *made = mkdtemp(templ.data());
    if (!made)
        std::abort();
    m_root = made;
    const char *subs[][2] = {
        {"HOME", "/home"},
        {"XDG_CONFIG_HOME", "/config"},
        {"XDG_DATA_HOME", "/data"},
        {"XDG_CACHE_HOME", "/cache"},
        {"XDG_RUNTIME_DIR", "/runtime"},
    };
    for (auto &s : subs) {
        QByteArray dir = m_root + s[1];
        QDir().mkpath(QString::fromLocal8Bit(dir));
        qputenv(s[0], dir);
    }
    QFile::setPermissions(QString::fromLocal8Bit(m_root + "/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

IsolatedHome::~IsolatedHome()
{
    QDir(QString::fromLocal8Bit(m_root)).removeRecursively();
}

} // namespace vorntest
