#pragma once
// Follows a log file that a child process writes and hands on every complete
// line.  Polls every 100 ms while the process runs, and once more after it
// stopped, so nothing written before the end is missed.  Each pass reads at
// most what the file held when it began, and once the process has stopped,
// what it held at the first pass after that: a writer that goes on never
// holds a pass.

#include <QObject>
#include <QProcess>
#include <QString>

#include <memory>

class QFile;
class QTextDecoder;
class QTimer;

class CSetupLogEcho : public QObject
{
    Q_OBJECT
public:
    CSetupLogEcho();
    ~CSetupLogEcho() override;

    // Creates the file, or empties it, and follows it from its start.
    void openLog(const QString &path);

signals:
    // One or more complete lines without the last line break, or a failure text.
    void lines(QString);

protected slots:
    void readLogStream();
    void handleLogTimer(QProcess::ProcessState newState);

private:
    QFile *file;
    QTimer *timer;
    bool processRunning = false;
    // Set once the process has stopped; the first pass after that takes the
    // file's size as the end of what is read.
    bool processEnded = false;
    qint64 endSize = -1;
    QString pendingText;
    // Keeps a character whose bytes arrive in two reads whole.
    std::unique_ptr<QTextDecoder> decoder;
};
