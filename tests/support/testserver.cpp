/*
 * Drives a Python HTTP server as a child process, with files as the link between the two. Each
 * change to the rules rewrites the rules file from the map in memory, and the answer functions
 * differ only in the rule text they compose. What the server received is read back from its two
 * logs on each query. start() has to succeed before url() gives a usable address, while files and
 * rules may be set up earlier.
 */
#include "testserver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorntest {

namespace {

// Rule fields are separated by blanks, so free text is percent-encoded: "a b=c" becomes
// "a%20b%3Dc".
QString encoded(const QByteArray &value)
{
    return QString::fromLatin1(value.toPercentEncoding());
}

QString encoded(const QString &value)
{
    return encoded(value.toUtf8());
}

} // namespace

TestServer::TestServer(const QString &root)
    : m_work(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/vorn-httpserver-XXXXXX")))
    , m_root(root)
{
    // Only a directory made here is owned and later removed; a root given by the caller is left in
    // place.
    if (m_root.isEmpty()) {
        m_ownRoot.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/vorn-www-XXXXXX")));
        m_root = m_ownRoot->path();
    }
    // The port arrives on stdout; whatever the server says on stderr reaches the test log.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

TestServer::~TestServer()
{
    stop();
}

QString TestServer::rulesFile() const
{
    return m_work->filePath(QStringLiteral("rules"));
}

QString TestServer::headerLogFile() const
{
    return m_work->filePath(QStringLiteral("headers.log"));
}

QString TestServer::logFile() const
{
    return m_work->filePath(QStringLiteral("requests.log"));
}

bool TestServer::start()
{
    if (isRunning())
        return true;
    m_error.clear();
    if (!m_work->isValid()) {
        m_error = QStringLiteral("cannot create a temporary directory");
        return false;
    }
    // Written before the launch so that the file exists from the beginning, with the rules set
    // before start().
    writeRules();
    QStringList args{QStringLiteral(VORN_TEST_SERVER_SCRIPT),
                     QStringLiteral("--root"), m_root,
                     QStringLiteral("--print-port"),
                     QStringLiteral("--log"), logFile(),
                     QStringLiteral("--header-log"), headerLogFile(),
                     QStringLiteral("--rules"), rulesFile(),
                     QStringLiteral("--exit-on-stdin-eof")};
    if (qEnvironmentVariableIsSet("VORN_TEST_SERVER_VERBOSE"))
        args << QStringLiteral("--verbose");
    m_process.start(QStringLiteral("python3"), args);
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("python3 did not start: ") + m_process.errorString();
        return false;
    }
    QByteArray line;
    // One limit of 20 s covers the whole wait. It is spent in slices of at most 500 ms, and the
    // loop also ends when the child exits.
    QDeadlineTimer deadline(20000);
    while (!line.endsWith('\n') && !deadline.hasExpired()
           && m_process.state() == QProcess::Running) {
        if (m_process.bytesAvailable() == 0)
            m_process.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 500)));
        // readLine() may return only part of a line, so the pieces are joined until the newline
        // arrives.
        line += m_process.readLine();
    }
    bool ok = false;
    const uint port = line.trimmed().toUInt(&ok);
    // The text must be a whole number from 1 to 65535: "43121\n" passes once trimmed, while
    // "70000" parses but is refused.
    if (!ok || port == 0 || port > 65535) {
        m_error = QStringLiteral("the test server did not report its port");
        stop();
        return false;
    }
    m_port = quint16(port);
    return true;
}

void TestServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // End of stdin asks the server to finish; signals only if it does not.
    m_process.closeWriteChannel();
    // Three waits of 3 s bound the whole shutdown to about 9 s.
    if (!m_process.waitForFinished(3000)) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

bool TestServer::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

QString TestServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QUrl TestServer::url(const QString &path) const
{
    return QUrl(baseUrl() + path);
}

QString TestServer::addFile(const QString &relativePath, const QByteArray &content)
{
    // relativePath must not start with "/", since QDir::filePath() returns an absolute path
    // unchanged and the file would land outside the root.
    const QString path = QDir(m_root).filePath(relativePath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed setup ends the test program here, so callers have no error to check.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("TestServer: cannot write %s", qPrintable(path));
    return path;
}

void TestServer::setRule(const QString &path, const QString &rule)
{
    // In the rules file a blank separates the path from its rule and a newline ends the entry, so
    // neither may occur in a path.
    if (path.isEmpty() || path.contains(QRegularExpression(QStringLiteral("[\\s#]"))))
        qFatal("TestServer: a rule path needs no blank and no '#': %s", qPrintable(path));
    m_rules.insert(path, rule);
    writeRules();
}

void TestServer::answerStatus(const QString &path, int code, const QByteArray &body)
{
    QString rule = QStringLiteral("status %1").arg(code);
    // A null body leaves the field out, while an empty but non-null one still writes "body=". Code
    // 404 with body "no such" gives "status 404 body=no%20such".
    if (!body.isNull())
        rule += QStringLiteral(" body=") + encoded(body);
    setRule(path, rule);
}

void TestServer::answerRedirect(const QString &path, const QString &location, int code,
                                const QByteArray &body)
{
    // The code is filled in first: the encoded location can hold sequences such as "%20", which a
    // later arg() would take for a place marker.
    QString rule = QStringLiteral("redirect %1 location=%2").arg(code).arg(encoded(location));
    if (!body.isNull())
        rule += QStringLiteral(" body=") + encoded(body);
    setRule(path, rule);
}

void TestServer::answerTruncated(const QString &path, qint64 sentBytes, qint64 announcedBytes)
{
    QString rule = QStringLiteral("truncate sent=%1").arg(sentBytes);
    // Zero is a real length and is written out; only a negative value leaves the field away.
    // Sending 1000 of 5000 bytes gives "truncate sent=1000 length=5000".
    if (announcedBytes >= 0)
        rule += QStringLiteral(" length=%1").arg(announcedBytes);
    setRule(path, rule);
}

void TestServer::answerEncoded(const QString &path, const QString &coding, Framing framing, qint64 sentBytes,
                               bool onlyWhenAccepted, const QString &label)
{
    // Indexed by the value of Framing, so the order must match the enum: Chunked is 1 and selects
    // "chunked".
    static const char *const framings[] = {"length", "chunked", "close"};
    QString rule = QStringLiteral("encode coding=%1 framing=%2").arg(coding, QLatin1String(framings[int(framing)]));
    if (sentBytes >= 0)
        rule += QStringLiteral(" sent=%1").arg(sentBytes);
    if (onlyWhenAccepted)
        rule += QStringLiteral(" when=accepted");
    if (!label.isEmpty())
        rule += QStringLiteral(" label=") + encoded(label);
    setRule(path, rule);
}

void TestServer::answerStalled(const QString &path, qint64 bodyBytes)
{
    // -1 becomes "none", 0 becomes "headers", and 100 stays "100".
    const QString after = bodyBytes < 0 ? QStringLiteral("none")
                          : bodyBytes == 0 ? QStringLiteral("headers")
                                           : QString::number(bodyBytes);
    setRule(path, QStringLiteral("stall after=") + after);
}

void TestServer::answerHeld(const QString &path, qint64 bodyBytes)
{
    setRule(path, QStringLiteral("hold after=%1").arg(bodyBytes));
}

namespace {

QString authRule(const char *action, const QString &realm, const QString &user,
                        const QString &password)
{
    // Both values go through a single arg() call, which does not search inserted text again.
    // Chained calls could mistake the "%20" of an encoded realm for a marker. The same holds for
    // user and password below.
    QString rule = QStringLiteral("%1 realm=%2").arg(QLatin1String(action), encoded(realm));
    // Without a user the password is dropped too, and the rule carries only the realm.
    if (!user.isEmpty())
        rule += QStringLiteral(" user=%1 password=%2").arg(encoded(user), encoded(password));
    return rule;
}

} // namespace

void TestServer::answerAuthChallenge(const QString &path, const QString &realm, const QString &user,
                                     const QString &password)
{
    setRule(path, authRule("auth", realm, user, password));
}

void TestServer::answerProxyChallenge(const QString &path, const QString &realm, const QString &user,
                                      const QString &password)
{
    setRule(path, authRule("proxyauth", realm, user, password));
}

void TestServer::answerClose(const QString &path)
{
    setRule(path, QStringLiteral("close"));
}

void TestServer::answerSlowly(const QString &path, qint64 bytesPerSecond)
{
    setRule(path, QStringLiteral("slow rate=%1").arg(bytesPerSecond));
}

void TestServer::answerDelayed(const QString &path, int milliseconds)
{
    setRule(path, QStringLiteral("delay ms=%1").arg(milliseconds));
}

void TestServer::clearRule(const QString &path)
{
    // Removing a path that has no rule is harmless. For a held path, the rewritten file is the
    // signal to send the rest.
    m_rules.remove(path);
    writeRules();
}

void TestServer::clearRules()
{
    m_rules.clear();
    writeRules();
}

void TestServer::writeRules()
{
    QByteArray text;
    // One line per path, such as "/a.zip slow rate=1000", in the map's sorted order and not in the
    // order the rules were set.
    for (auto it = m_rules.cbegin(); it != m_rules.cend(); ++it)
        text += it.key().toUtf8() + ' ' + it.value().toUtf8() + '\n';
    // Replaced as a whole, so the server never reads half a file.
    QSaveFile file(rulesFile());
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        qFatal("TestServer: cannot write the rules file %s", qPrintable(rulesFile()));
}

QStringList TestServer::requests() const
{
    QFile file(logFile());
    // A log that does not exist yet counts as no requests, which lets waitForRequests() poll from
    // the start.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    const QList<QByteArray> raw = file.readAll().split('\n');
    for (const QByteArray &line : raw)
        if (!line.isEmpty())
            lines << QString::fromUtf8(line);
    return lines;
}

void TestServer::clearRequests()
{
    // Both logs go together, so that positions in requests() and requestHeader() keep referring to
    // the same request.
    QFile::remove(logFile());
    QFile::remove(headerLogFile());
}

QStringList TestServer::requestHeader(const QByteArray &name) const
{
    QFile file(headerLogFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList values;
    // Names are compared in lower case, so "User-Agent" looks for "user-agent: ", but the value
    // keeps its original case.
    const QByteArray prefix = name.toLower() + ": ";
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        QString value;
        // Each log line is one request with its fields separated by tabs. If a header occurs
        // twice, the last one wins.
        for (const QByteArray &field : line.split('\t')) {
            if (field.toLower().startsWith(prefix))
                value = QString::fromUtf8(field.mid(prefix.size()));
        }
        // Added even when the header was absent, so that the index in the list stays the index of
        // the request.
        values << value;
    }
    return values;
}

bool TestServer::waitForRequests(int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (requests().size() < count) {
        if (deadline.hasExpired())
            return false;
        // Lets a client living in this thread make progress; with sleeping alone its request might
        // never be sent.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

quint16 TestServer::closedPort()
{
    // Bound and never listening: connecting is refused, and no other process
    // can take the port while this one holds it.
    static const quint16 port = [] {
        // Port 0 lets the kernel choose, and getsockname() tells which port it took. The
        // descriptor is deliberately left open, and the static makes every call return the same
        // port.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t len = sizeof addr;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            qFatal("TestServer: cannot bind a socket on 127.0.0.1");
        return quint16(ntohs(addr.sin_port));
    }();
    return port;
}

} // namespace vorntest
