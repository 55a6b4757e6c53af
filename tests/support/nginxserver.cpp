/*
 * Runs nginx as a child process for a test and reads its request log back. start() tries up to
 * five ports; for each one startOnce() writes a configuration into the work directory, launches
 * the child and connects until it answers. The port is stored only after that, so baseUrl() and
 * url() are of use once start() has returned true. Configuration and logs go with the object, so
 * requests() must be read before that.
 */
#include "nginxserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorntest {

namespace {

// A port the kernel just handed out; nginx binds it a moment later, so a
// start that loses the race is tried again with another one.
quint16 freePort()
{
    // Binding with sin_port left at zero lets the kernel choose, and getsockname() tells which
    // port it was. The socket is closed again so that nginx can bind the port. Any failure gives
    // 0, which start() skips.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

bool answers(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(200);
}

} // namespace

// The root is made absolute because nginx resolves a relative one against its prefix, here the
// work directory.
NginxServer::NginxServer(const QString &root)
    : m_work(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/vorn-nginx-XXXXXX")))
    , m_root(QDir(root).absolutePath())
{
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
}

NginxServer::~NginxServer()
{
    // Runs while m_process and m_work still exist, so the child is told to end before its
    // directory is removed.
    stop();
}

QString NginxServer::program()
{
    QString found = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return found;
}

bool NginxServer::start()
{
    if (isRunning())
        return true;
    m_error.clear();
    if (!m_work->isValid()) {
        m_error = QStringLiteral("cannot create a temporary directory");
        return false;
    }
    if (program().isEmpty()) {
        m_error = QStringLiteral("nginx is not installed");
        return false;
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        const quint16 port = freePort();
        if (port && startOnce(port)) {
            m_port = port;
            return true;
        }
    }
    // Still empty only when freePort() gave 0 on all five attempts, since each failure in
    // startOnce() sets its own text.
    if (m_error.isEmpty())
        m_error = QStringLiteral("nginx did not start");
    return false;
}

bool NginxServer::startOnce(quint16 port)
{
    const QString work = m_work->path();
    // nginx creates tmp/body and its siblings itself, but not their parent.
    QDir(work).mkpath(QStringLiteral("tmp"));
    // One process in the foreground: it runs as the test's own user (unless
    // set to run unprivileged), so it can read a served root that only that
    // user may read, and stopping it stops all.
    const QString conf = QStringLiteral(
        "daemon off;\n"
        "master_process off;\n"
        "worker_processes 1;\n"
        "error_log %1/error.log;\n"
        "pid %1/nginx.pid;\n"
        "events { worker_connections 256; }\n"
        "http {\n"
        "  access_log %1/access.log;\n"
        "  client_body_temp_path %1/tmp/body;\n"
        "  proxy_temp_path %1/tmp/proxy;\n"
        "  fastcgi_temp_path %1/tmp/fastcgi;\n"
        "  uwsgi_temp_path %1/tmp/uwsgi;\n"
        "  scgi_temp_path %1/tmp/scgi;\n"
        "  types { text/xml xml; text/plain txt; }\n"
        "  default_type application/octet-stream;\n"
        "  server {\n"
        "    listen 127.0.0.1:%2;\n"
        "    root \"%3\";\n"
        "  }\n"
        "}\n").arg(work).arg(port).arg(m_root);
    QFile file(work + QStringLiteral("/nginx.conf"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(conf.toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write the nginx configuration");
        return false;
    }
    file.close();
    // Lets requests() list only what this run served.
    QFile::remove(work + QStringLiteral("/access.log"));
    QStringList arguments{QStringLiteral("-p"), work, QStringLiteral("-c"), file.fileName(),
                          QStringLiteral("-e"), work + QStringLiteral("/error.log")};
    if (m_unprivileged) {
        // Its own folder (logs, pid, temporary files) becomes the user's.
        for (const QString &folder : {work, work + QStringLiteral("/tmp")}) {
            // QTemporaryDir opens its folder to the owner alone, so without this user 65534 could
            // not even enter it.
            if (::chown(QFile::encodeName(folder).constData(), 65534, 65534) != 0) {
                m_error = QStringLiteral("cannot hand the nginx folder to the unprivileged user");
                return false;
            }
        }
        // setpriv replaces itself with nginx, so signals from m_process still reach nginx.
        // Clearing the groups drops root's supplementary ones, which could otherwise grant reads.
        arguments = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                QStringLiteral("--clear-groups"), program()}
            + arguments;
    }
    m_process.start(m_unprivileged ? QStringLiteral("setpriv") : program(), arguments);
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("nginx did not start: ") + m_process.errorString();
        return false;
    }
    // A started process need not be listening yet, so this polls for up to ten more seconds.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        if (m_process.state() != QProcess::Running) {
            QFile log(work + QStringLiteral("/error.log"));
            m_error = QStringLiteral("nginx ended: ");
            if (log.open(QIODevice::ReadOnly))
                m_error += QString::fromUtf8(log.readAll()).trimmed();
            return false;
        }
        if (answers(port))
            return true;
        QThread::msleep(20);
    }
    m_error = QStringLiteral("nginx does not answer on port %1").arg(port);
    // The child must be gone before the next attempt, because QProcess refuses to start while one
    // is running.
    stop();
    return false;
}

void NginxServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate(); // SIGTERM: nginx's fast shutdown
    // Waiting also lets QProcess notice the end, so that a later start() finds it not running.
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

QString NginxServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QUrl NginxServer::url(const QString &path) const
{
    return QUrl(baseUrl() + path);
}

QStringList NginxServer::requests() const
{
    QStringList lines;
    QFile log(m_work->path() + QStringLiteral("/access.log"));
    if (!log.open(QIODevice::ReadOnly))
        return lines;
    // The combined format quotes the request line.
    for (const QByteArray &entry : log.readAll().split('\n')) {
        const int open = entry.indexOf('"');
        const int close = open < 0 ? -1 : entry.indexOf('"', open + 1);
        if (close > open)
            lines << QString::fromUtf8(entry.mid(open + 1, close - open - 1));
    }
    return lines;
}

} // namespace vorntest
