#pragma once
// A real HTTP/1.1 server process on 127.0.0.1 for tests: tests/support/httpserver.py,
// started as a child of the test, serving a directory at a free port, recording
// the request lines it receives and misbehaving per path on demand.  Rules take
// effect with the next request; the child is stopped (and only it) when the
// object goes, and it also exits by itself when the test process dies.

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace vorntest {

class TestServer
{
public:
    // Serves root; an empty root means a fresh temporary directory (see root()).
    explicit TestServer(const QString &root = QString());
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    // Starts the child and waits until it listens; false with errorString() set
    // when it does not come up.
    bool start();
    void stop();
    bool isRunning() const;
    QString errorString() const { return m_error; }

    quint16 port() const { return m_port; }
    QString root() const { return m_root; }
    QString baseUrl() const;                 // "http://127.0.0.1:PORT"
    QUrl url(const QString &path) const;     // path starts with "/", may carry a query

    // Writes a file below the served directory (folders are created); returns its path.
    QString addFile(const QString &relativePath, const QByteArray &content);

    // Per-path behaviour.  path is the request path without query, or "*" for
    // every path without a rule of its own; a new rule replaces the old one.
    void answerStatus(const QString &path, int code, const QByteArray &body = QByteArray());
    void answerRedirect(const QString &path, const QString &location, int code = 302,
                        const QByteArray &body = QByteArray());
    // Announces announcedBytes (default: the file's size) and sends sentBytes,
    // then closes cleanly (FIN, never a reset).
    void answerTruncated(const QString &path, qint64 sentBytes, qint64 announcedBytes = -1);
    // Serves the file encoded with coding ("gzip", "deflate", "rawdeflate" for
    // deflate without its zlib wrapping, or "identity") whether or not the
    // request accepts it (with onlyWhenAccepted, only when it does), framed by
    // its length, in chunks or by the close; with sentBytes >= 0 only that many
    // bytes of the encoded body (and no final chunk) go out before a clean close.
    // A label, when given, is sent as the Content-Encoding in place of coding.
    enum class Framing { Length, Chunked, Close };
    void answerEncoded(const QString &path, const QString &coding, Framing framing, qint64 sentBytes = -1,
                       bool onlyWhenAccepted = false, const QString &label = QString());
    // Sends nothing (StallBeforeHeaders), the headers (0) or the headers and that
    // many body bytes, then holds the connection until the client gives up.
    enum { StallBeforeHeaders = -1 };
    void answerStalled(const QString &path, qint64 bodyBytes = 0);
    // Sends the headers and that many body bytes, and the rest once the rule
    // is cleared (clearRule, clearRules): a transfer that goes on exactly
    // when the test lets it.
    void answerHeld(const QString &path, qint64 bodyBytes);
    // 401 (or 407 as a proxy) with a Basic challenge; with a user, the file is
    // served to a request carrying user:password.
    void answerAuthChallenge(const QString &path, const QString &realm = QStringLiteral("vorntest"),
                             const QString &user = QString(), const QString &password = QString());
    void answerProxyChallenge(const QString &path, const QString &realm = QStringLiteral("vorntest"),
                              const QString &user = QString(), const QString &password = QString());
    void answerClose(const QString &path);
    void answerSlowly(const QString &path, qint64 bytesPerSecond);
    void answerDelayed(const QString &path, int milliseconds);
    void clearRule(const QString &path);
    void clearRules();

    // Request lines received so far, oldest first, e.g. "GET /a.zip?x=1 HTTP/1.1".
    QStringList requests() const;
    void clearRequests();
    // Waits, processing events, until at least count request lines arrived.
    bool waitForRequests(int count, int timeoutMs = 10000) const;

    // Per request so far, oldest first, the value of the named request header
    // ("" where it was not sent).
    QStringList requestHeader(const QByteArray &name) const;

    QString rulesFile() const;
    QString logFile() const;
    QString headerLogFile() const;

    // A port on 127.0.0.1 that refuses connections for the life of the process.
    static quint16 closedPort();

private:
    void setRule(const QString &path, const QString &rule);
    void writeRules();

    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<QTemporaryDir> m_ownRoot;
    QString m_root;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
    QMap<QString, QString> m_rules;
};

} // namespace vorntest
