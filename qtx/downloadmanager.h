#pragma once
// Sequential HTTP(S) downloader: a queue of URLs fetched one after the other
// into files of an output directory or into one byte array, with the MD5 of
// each download.  Every change of state goes out through progress() with a
// copy of the record; whoever starts a batch connects its own receiver first.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaType>
#include <QNetworkAccessManager>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <memory>

class QAuthenticator;
class QNetworkProxy;
class QNetworkReply;

namespace qtx {

class ContentDecoder;
class Md5Worker;

class DownloadData
{
public:
    enum Status {
        Started = 0,      // a request has just been issued
        FileError = 1,    // the output file cannot be opened; the manager stops
        Progress = 2,     // the reply reported progress
        QueueEmpty = 3,   // end of a batch; finished() follows
        NetworkError = 4, // the reply finished with a network or HTTP error
        Done = 5,         // the reply finished without error
        Aborted = 6       // the caller aborted
    };

    void reset();

    int status = -1;
    int completed = 0;          // downloads without error, as of the last end of a batch
    int total = 0;              // URLs appended, as of the last end of a batch
    qint64 bytesReceived = 0;
    qint64 bytesTotal = 0;      // -1 when the reply announces no size
    double speed = 0;           // bytes per second
    int error = 0;              // QNetworkReply::NetworkError of the current download
    QString url;                // fully encoded
    QString outputFile;         // set only when it cannot be opened
    QString errorString;        // of the last failure, kept across later successes
    QString md5;                // upper-case hex of the bytes received
    bool connectionFailure = false;
};

class DownloadManager : public QObject
{
    Q_OBJECT

public:
    explicit DownloadManager(QObject *parent = nullptr);
    ~DownloadManager() override;

    void append(const QUrl &url);
    void append(const QStringList &urls);
    void setOutputDirectory(const QString &directory);
    void setOverwrite(bool overwrite);
    // 0 writes files, anything else fills downloadedData; not to be changed while a download runs.
    void setInMemory(int mode);
    void abort();
    // A download that receives nothing for this long (from its request on)
    // ends as a network error of a time-out, a connection failure; 0 or
    // less (the default) waits as long as the server keeps the connection.
    void setStallTimeout(int milliseconds);
    // Drops the URLs not started yet, and a start already scheduled for
    // them: nothing is reported for them.
    void clearQueue();

    static QString speedText(double bytesPerSecond, qint64 remainingBytes);
    // The name a download of url gets in the output directory: the last part
    // of its decoded path, "download" when that is empty.  Empty when that
    // part is no plain file name ("." or "..", a backslash, a NUL), which
    // would name the directory, its parent or a place beyond them; such a URL
    // is refused with status 1.
    static QString storedName(const QUrl &url);

    // The bytes of the current download in memory mode.
    QByteArray downloadedData;
    // The most a download keeps in memory: a longer body (a compressed one of
    // a megabyte may inflate to a gigabyte) ends as a network error, well
    // before the array could no longer grow and the program would end.
    static constexpr int MemoryLimit = 1 << 30;

signals:
    void finished();
    void progress(qtx::DownloadData dnlData);

private slots:
    void startNextDownload();
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void downloadFinished();
    void downloadReadyRead();
    void proxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);
    void authenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void stalled();

private:
    QString outputFileName(const QUrl &url) const;
    QString md5Hex() const;
    void scheduleStart();
    // false when the receiver aborted from inside the report
    bool report();
    bool inFileMode() const { return m_storageMode == 0; }
    // Hashes the chunk and writes or keeps it; false when it cannot be written.
    bool store(QByteArray chunk);
    bool writeAll(const QByteArray &chunk);
    bool bodyCutShort() const;

    QNetworkAccessManager m_manager;
    // Hashes on a thread of its own while this one receives and writes.
    std::unique_ptr<Md5Worker> m_hash;
    QQueue<QUrl> m_queue;
    QNetworkReply *m_reply = nullptr;
    QFile m_output;
    QString m_outputPath;
    QElapsedTimer m_clock;
    QString m_outputDirectory;
    int m_storageMode = 0;
    DownloadData m_data;
    bool m_overwrite = true;
    int m_completedCount = 0;
    int m_appendedCount = 0;
    bool m_startPending = false;
    // Tells a scheduled start that clearQueue() has called it off.
    unsigned m_queueGeneration = 0;
    QString m_writeError;
    qint64 m_bodyBytes = 0;      // as they arrive, before any inflating
    // Set for a body that a server compressed although asked not to.
    std::unique_ptr<ContentDecoder> m_decoder;
    bool m_codingKnown = false;
    bool m_damaged = false;      // the compressed body does not inflate
    unsigned m_abortCount = 0;
    int m_stallTimeout = 0;
    // Restarted whenever bytes arrive; its end gives the download up.
    QTimer m_stallTimer;
    bool m_stalled = false;
};

} // namespace qtx

Q_DECLARE_METATYPE(qtx::DownloadData)
