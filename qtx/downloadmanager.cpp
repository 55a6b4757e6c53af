#include "qtx/downloadmanager.h"

#include "qtx/contentdecoder.h"
#include "qtx/md5worker.h"

#include <QAuthenticator>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTime>
#include <QTimer>

#include <cerrno>
#include <climits>
#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qtx {

namespace {
// Small pieces keep the hash close behind the transfer: it starts on a file
// once the first piece is in, and waits less for each next one.
const qint64 ReadBufferSize = 512 << 10;

// Opens path to be written from its start, without ever writing through a
// link or opening anything but a regular file: a file of one name is emptied
// in place (it grows again as the download arrives); whatever else stands
// there (a link, which is not followed, a pipe, a device, a further name of a
// file kept elsewhere) is removed and a file created fresh.  A folder is left
// alone and fails the open.  The descriptor, or -1 with errno set.
int openForDownload(const QByteArray &path)
{
    // A name that keeps being replaced while we look is given up on.
    for (int attempt = 0; attempt < 8; ++attempt) {
        struct stat found;
        if (::lstat(path.constData(), &found) == 0) {
            if (S_ISDIR(found.st_mode)) {
                errno = EISDIR;
                return -1;
            }
            if (S_ISREG(found.st_mode) && found.st_nlink == 1) {
                // Not blocking, and checked once open: the name may have
                // been replaced since it was looked at.
                const int fd = ::open(path.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) {
                    if (errno != ELOOP && errno != ENXIO && errno != ENOENT)
                        return -1;
                    continue;
                }
                struct stat opened;
                if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_dev == found.st_dev
                    && opened.st_ino == found.st_ino && opened.st_nlink == 1) {
                    if (::ftruncate(fd, 0) == 0)
                        return fd;
                    const int error = errno;
                    ::close(fd);
                    errno = error;
                    return -1;
                }
                ::close(fd);
                continue;
            }
            if (::unlink(path.constData()) != 0 && errno != ENOENT)
                return -1;
        } else if (errno != ENOENT) {
            return -1;
        }
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EBUSY;
    return -1;
}
}

void DownloadData::reset()
{
    status = -1;
    completed = 0;
    total = 0;
    bytesReceived = 0;
    bytesTotal = 0;
    speed = 0;
    error = 0;
    url.clear();
    outputFile.clear();
    errorString.clear();
    md5.clear();
    connectionFailure = false;
}

DownloadManager::DownloadManager(QObject *parent)
    : QObject(parent)
    , m_hash(new Md5Worker)
{
    qRegisterMetaType<qtx::DownloadData>("qtx::DownloadData");
    m_data.reset();
    connect(&m_manager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &DownloadManager::proxyAuthenticationRequired, Qt::DirectConnection);
    connect(&m_manager, &QNetworkAccessManager::authenticationRequired, this,
            &DownloadManager::authenticationRequired, Qt::DirectConnection);
    m_stallTimer.setSingleShot(true);
    connect(&m_stallTimer, &QTimer::timeout, this, &DownloadManager::stalled);
}

DownloadManager::~DownloadManager()
{
    // The reply would otherwise die with the access manager, after the members
    // its signals write to.
    if (m_reply) {
        m_reply->disconnect(this);
        delete m_reply;
    }
}

void DownloadManager::scheduleStart()
{
    // One start at a time: a second request beside a running one would share
    // its file and MD5.  URLs appended meanwhile wait in the queue.
    if (m_reply || m_startPending)
        return;
    m_startPending = true;
    const unsigned generation = m_queueGeneration;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == m_queueGeneration)
            startNextDownload();
    });
}

void DownloadManager::clearQueue()
{
    m_queue.clear();
    if (m_startPending) {
        m_startPending = false;
        ++m_queueGeneration;
    }
}

void DownloadManager::append(const QUrl &url)
{
    scheduleStart();
    m_queue.enqueue(url);
    ++m_appendedCount;
}

void DownloadManager::append(const QStringList &urls)
{
    for (const QString &text : urls)
        append(QUrl::fromEncoded(text.toLocal8Bit(), QUrl::TolerantMode));
    if (m_queue.isEmpty())
        QTimer::singleShot(0, this, &DownloadManager::finished);
}

void DownloadManager::setOutputDirectory(const QString &directory)
{
    m_outputDirectory = directory;
    if (!m_outputDirectory.isEmpty() && !m_outputDirectory.endsWith(QLatin1Char('/')))
        m_outputDirectory += QLatin1Char('/');
}

void DownloadManager::setOverwrite(bool overwrite)
{
    m_overwrite = overwrite;
}

void DownloadManager::setInMemory(int mode)
{
    m_storageMode = mode;
}

void DownloadManager::setStallTimeout(int milliseconds)
{
    m_stallTimeout = qMax(0, milliseconds);
}

void DownloadManager::stalled()
{
    if (!m_reply)
        return;
    // The reply reports its end from inside abort(); downloadFinished tells
    // a stall from a cancelled download by this flag.
    m_stalled = true;
    m_reply->abort();
}

bool DownloadManager::report()
{
    const unsigned aborts = m_abortCount;
    if (m_data.status != DownloadData::Aborted) {
        m_data.connectionFailure = m_data.error == QNetworkReply::ConnectionRefusedError
                                   || m_data.error == QNetworkReply::HostNotFoundError
                                   || m_data.error == QNetworkReply::TimeoutError;
    }
    const DownloadData copy = m_data;
    emit progress(copy);
    return m_abortCount == aborts;
}

void DownloadManager::startNextDownload()
{
    m_startPending = false;
    if (m_reply)
        return;

    if (m_queue.isEmpty()) {
        m_data.status = DownloadData::QueueEmpty;
        m_data.completed = m_completedCount;
        m_data.total = m_appendedCount;
        if (report())
            emit finished();
        return;
    }

    const QUrl url = m_queue.dequeue();
    const QString encodedUrl = QString::fromLatin1(url.toEncoded(QUrl::FullyEncoded));
    m_hash->reset();
    m_data.md5.clear();
    m_writeError.clear();
    m_bodyBytes = 0;
    m_decoder.reset();
    m_codingKnown = false;
    m_damaged = false;
    m_stalled = false;

    if (inFileMode()) {
        const QString path = outputFileName(url);
        m_outputPath = path;
        const int fd = path.isEmpty() ? -1 : openForDownload(QFile::encodeName(path));
        const int openError = errno;
        // Unbuffered, so a failing write shows at once and not at close.
        if (fd < 0
            || !m_output.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            m_data.status = DownloadData::FileError;
            m_data.url = encodedUrl;
            if (path.isEmpty()) {
                m_data.outputFile = m_outputDirectory + QFileInfo(url.path(QUrl::FullyDecoded)).fileName();
                m_data.errorString = QStringLiteral("The address names no plain file name");
            } else {
                m_data.outputFile = path;
                m_data.errorString = fd < 0 ? qt_error_string(openError) : m_output.errorString();
                if (fd >= 0)
                    ::close(fd);
            }
            report();
            return;
        }
    }

    downloadedData.clear();

    QNetworkRequest request(url);
    // Asked for uncompressed: Qt inflates a compressed body itself and drops
    // its length, so a body cut short would look whole.  As it is, the length
    // counts the bytes that arrive.
    request.setRawHeader("Accept-Encoding", "identity");
    m_reply = m_manager.get(request);
    // Without a limit the network thread buffers as fast as the socket delivers,
    // so a file larger than the hashing and writing can follow piles up in memory.
    m_reply->setReadBufferSize(ReadBufferSize);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &DownloadManager::downloadProgress);
    connect(m_reply, &QNetworkReply::finished, this, &DownloadManager::downloadFinished);
    connect(m_reply, &QNetworkReply::readyRead, this, &DownloadManager::downloadReadyRead);
    // Covers the host lookup and the connection as well as the body.
    if (m_stallTimeout > 0)
        m_stallTimer.start(m_stallTimeout);

    m_data.status = DownloadData::Started;
    m_data.url = encodedUrl;
    m_data.error = m_reply->error();
    if (report())
        m_clock.start();
}

void DownloadManager::downloadReadyRead()
{
    if (m_reply && !m_codingKnown) {
        m_codingKnown = true;
        m_decoder = ContentDecoder::forEncoding(m_reply->rawHeader("Content-Encoding"));
    }
    while (m_reply) {
        const qint64 available = qMin<qint64>(m_reply->bytesAvailable(), ReadBufferSize);
        if (available <= 0)
            return;
        QByteArray chunk = m_hash->spareBuffer();
        chunk.resize(int(available));
        const qint64 got = m_reply->read(chunk.data(), available);
        if (got <= 0)
            return;
        m_bodyBytes += got;
        if (m_stallTimer.isActive())
            m_stallTimer.start();
        chunk.resize(int(got));
        bool stored;
        if (m_decoder) {
            m_damaged = !m_decoder->feed(chunk.constData(), got, [this](QByteArray piece) {
                return store(std::move(piece));
            });
            m_hash->recycle(std::move(chunk));
            stored = m_writeError.isEmpty() && !m_damaged;
        } else {
            stored = store(std::move(chunk));
        }
        if (!stored) {
            // A file shorter than its MD5 says must not pass as a good download.
            // The reply reports its end from inside abort(), which may start
            // the next URL: nothing of this one is touched afterwards.
            m_reply->abort();
            return;
        }
    }
}

bool DownloadManager::store(QByteArray chunk)
{
    // Hashed while it is written: the hash, the slower of the two, starts
    // one write earlier.  Only read from here on, so both share the buffer.
    m_hash->addData(chunk);
    bool written = true;
    if (!inFileMode()) {
        if (chunk.size() > MemoryLimit - downloadedData.size()) {
            m_writeError = QStringLiteral("The file is too large to be kept in memory");
            downloadedData.clear();
            written = false;
        } else {
            // Copied, not shared: the array would otherwise own the buffer once
            // the hash lets go of it and write into memory the hash thread has read.
            downloadedData.append(chunk.constData(), chunk.size());
        }
    } else if (m_output.isOpen() && m_writeError.isEmpty() && !writeAll(chunk)) {
        m_writeError = m_output.errorString();
        written = false;
    }
    m_hash->recycle(std::move(chunk));
    return written;
}

bool DownloadManager::bodyCutShort() const
{
    // The connection may close before the whole body has arrived, and the
    // reply does not always say so: a part of a file is no file.  The length
    // counts the bytes as they came, the identity encoding having been asked for.
    const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && m_bodyBytes < announced.toLongLong())
        return true;
    // Compressed all the same, with or without a length: whole once the
    // compressed stream has ended.
    return m_decoder && m_bodyBytes > 0 && !m_decoder->atEnd();
}

bool DownloadManager::writeAll(const QByteArray &chunk)
{
    // A write cut short (the disk filled up) sets no error; writing the rest
    // again either finishes the chunk or fails with the reason.
    for (qint64 done = 0; done < chunk.size();) {
        const qint64 n = m_output.write(chunk.constData() + done, chunk.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

void DownloadManager::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    m_data.bytesReceived = bytesReceived;
    m_data.bytesTotal = bytesTotal;
    m_data.status = DownloadData::Progress;
    // At 0 ms no rate is known yet: 0 rather than an infinite or undefined value.
    const double elapsedMs = double(m_clock.elapsed());
    m_data.speed = elapsedMs > 0 ? double(bytesReceived) * 1000.0 / elapsedMs : 0.0;
    if (m_reply && m_data.error == 0)
        m_data.error = m_reply->error();
    report();
}

void DownloadManager::downloadFinished()
{
    m_stallTimer.stop();
    if (m_reply && m_reply->bytesAvailable() > 0)
        downloadReadyRead();

    if (inFileMode() && m_output.isOpen()) {
        m_output.close();
        if (m_writeError.isEmpty() && m_output.error() != QFileDevice::NoError)
            m_writeError = m_output.errorString();
    }

    if (m_reply) {
        const QNetworkReply::NetworkError replyError = m_reply->error();
        // Judged whether or not the reply noticed the close itself (it does not
        // always), so that a body cut short is reported the same every time.
        const bool cutShort = m_writeError.isEmpty() && !m_damaged
                              && (replyError == QNetworkReply::NoError
                                  || replyError == QNetworkReply::RemoteHostClosedError)
                              && bodyCutShort();
        if (replyError != QNetworkReply::NoError || !m_writeError.isEmpty() || m_damaged || cutShort) {
            m_data.status = DownloadData::NetworkError;
            if (!m_writeError.isEmpty()) {
                m_data.errorString = m_writeError;
            } else if (m_damaged) {
                m_data.errorString = QStringLiteral("The compressed data is damaged");
                m_data.error = QNetworkReply::ProtocolFailure;
            } else if (cutShort) {
                m_data.errorString = QStringLiteral("Connection closed before the whole file arrived");
                m_data.error = QNetworkReply::RemoteHostClosedError;
            } else if (m_stalled) {
                m_data.errorString = QStringLiteral("Nothing arrived from the server for %1 seconds")
                                         .arg(QString::number(m_stallTimeout / 1000.0));
                m_data.error = QNetworkReply::TimeoutError;
            } else {
                m_data.errorString = m_reply->errorString();
            }
        } else {
            ++m_completedCount;
            m_data.status = DownloadData::Done;
        }
        if (m_data.error == 0)
            m_data.error = m_reply->error();
        if (m_data.error == 0 && !m_writeError.isEmpty())
            m_data.error = QNetworkReply::UnknownContentError;
    }
    m_data.md5 = md5Hex();
    // An abort from inside the report has already let the reply go, and the
    // manager stays idle: the next URL waits for the next append.
    if (!report())
        return;

    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    startNextDownload();
}

void DownloadManager::abort()
{
    m_stallTimer.stop();
    if (m_reply) {
        // Disconnected first, so no signal of the dying reply reaches us even
        // when the caller aborts from inside one of its reports.
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    if (inFileMode() && m_output.isOpen()) {
        m_output.close();
        // The name only: what stands there is the file this download made.
        QFile::remove(m_outputPath);
    }
    ++m_abortCount;
    downloadedData.clear();
    m_data.status = DownloadData::Aborted;
    m_data.md5 = md5Hex();
    report();
}

QString DownloadManager::storedName(const QUrl &url)
{
    const QString name = QFileInfo(url.path(QUrl::FullyDecoded)).fileName();
    if (name.isEmpty())
        return QStringLiteral("download");
    if (name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('\\'))
        || name.contains(QChar(0)))
        return QString();
    return name;
}

QString DownloadManager::outputFileName(const QUrl &url) const
{
    const QString name = storedName(url);
    if (name.isEmpty())
        return QString();
    const QString path = m_outputDirectory + name;
    if (m_overwrite || !QFile::exists(path))
        return path;
    for (int n = 0;; ++n) {
        const QString candidate = path + QLatin1Char('.') + QString::number(n);
        if (!QFile::exists(candidate))
            return candidate;
    }
}

QString DownloadManager::md5Hex() const
{
    return QString::fromLatin1(m_hash->result().toHex().toUpper());
}

QString DownloadManager::speedText(double bytesPerSecond, qint64 remainingBytes)
{
    double scaled;
    QString unit;
    if (bytesPerSecond < 1024) {
        scaled = bytesPerSecond;
        unit = QStringLiteral("bytes/sec");
    } else if (bytesPerSecond < 1024 * 1024) {
        scaled = bytesPerSecond / 1024;
        unit = QStringLiteral("kB/s");
    } else {
        scaled = bytesPerSecond / (1024 * 1024);
        unit = QStringLiteral("MB/s");
    }
    const QString rate = QStringLiteral("%1 ").arg(scaled, 3, 'f', 1) + unit;

    if (remainingBytes >= 0 && bytesPerSecond > 0) {
        const double seconds = std::trunc(double(remainingBytes) / bytesPerSecond);
        // Beyond the int range no time is meaningful; the rate alone is shown.
        if (seconds <= double(INT_MAX)) {
            return QStringLiteral("time remaining: ")
                   + QTime(0, 0).addSecs(int(seconds)).toString(Qt::TextDate)
                   + QStringLiteral(" at ") + rate;
        }
    }
    return rate;
}

void DownloadManager::proxyAuthenticationRequired(const QNetworkProxy &proxy,
                                                  QAuthenticator *authenticator)
{
    authenticator->setUser(proxy.user());
    authenticator->setPassword(proxy.password());
}

void DownloadManager::authenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator)
{
    const QNetworkProxy proxy = reply->manager()->proxy();
    authenticator->setUser(proxy.user());
    authenticator->setPassword(proxy.password());
}

} // namespace qtx
