#pragma once
// nginx from the system's package, started by a test as its own child on a free
// port of 127.0.0.1 with a configuration, prefix and logs of its own below a
// temporary directory: a distribution served the way users meet it.  Nothing
// outside that directory is read or written besides the served root, and only
// this child is ever stopped.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace vorntest {

class NginxServer
{
public:
    explicit NginxServer(const QString &root);
    ~NginxServer();
    NginxServer(const NginxServer &) = delete;
    NginxServer &operator=(const NginxServer &) = delete;

    // The nginx program, or empty when it is not installed.
    static QString program();

    // Serves as user and group 65534 (through setpriv), as a web server
    // of another user does: it reads only what others may read.  Only for a
    // test that runs as root (vorntest::canDropPrivileges); before start().
    void setUnprivileged(bool unprivileged) { m_unprivileged = unprivileged; }

    // Starts nginx and waits until it answers; false with errorString() set
    // when it does not come up.
    bool start();
    void stop();
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    QString errorString() const { return m_error; }

    quint16 port() const { return m_port; }
    QString root() const { return m_root; }
    QString baseUrl() const;             // "http://127.0.0.1:PORT"
    QUrl url(const QString &path) const; // path starts with "/"
    // Request lines nginx logged so far, e.g. "GET /sm_task.xml?x=1 HTTP/1.1".
    QStringList requests() const;

private:
    bool startOnce(quint16 port);

    std::unique_ptr<QTemporaryDir> m_work;
    QString m_root;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
    bool m_unprivileged = false;
};

} // namespace vorntest
