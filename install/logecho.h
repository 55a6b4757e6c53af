#pragma once
// Follows a log file that a child process writes and hands on every complete
// line.  Polls every 100 ms while the process runs, and after it stopped goes
// on until it has read what the file held then, so nothing written before
// the end is missed and a writer that goes on never holds it.
//
// It reads in bounded pieces, one per turn of the event loop: a log of any
// size never holds the window, and what is behind waits for the next turn.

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
    // At most this much of the file is read in one turn, as at most this
    // many lines; a line longer than a piece is handed on in pieces.
    static constexpr qint64 pieceBytes = 32 * 1024;
    static constexpr int pieceLines = 1000;

    CSetupLogEcho();
    ~CSetupLogEcho() override;

    // Creates the file, or empties it, and follows it from its start.
    void openLog(const QString &path);

    // When more than `bytes` of the file wait unread, the echo goes on with
    // the last `bytes` of them (from the start of a line) and says in a line
    // of its own how much it left out.  For a reader that keeps only the last
    // lines anyway; 0, the default, reads everything.
    void setBacklogLimit(qint64 bytes) { backlogLimit = bytes; }

    // True once the process has stopped and what the file held then has been
    // handed on (or could not be read).
    bool isDrained() const { return drainedSent; }

signals:
    // One or more complete lines without the last line break, or a failure text.
    void lines(QString);
    // The process has stopped and its log has been read to where it stood.
    void drained();

protected slots:
    void readLogStream();
    void handleLogTimer(QProcess::ProcessState newState);

private:
    // Goes on with the last `backlogLimit` bytes before `end`.
    void skipBacklog(qint64 end);
    // Reads one piece up to `end`; false when nothing could be read.
    bool readPiece(qint64 end);
    void handOnLines();

    QFile *file;
    QTimer *timer;
    bool processRunning = false;
    // Set once the process has stopped; the first pass after that takes the
    // file's size as the end of what is read.
    bool processEnded = false;
    qint64 endSize = -1;
    bool drainedSent = false;
    qint64 backlogLimit = 0;
    // After a skip, what comes before the next line feed is the rest of a
    // line that was left out.
    bool skippingToLineStart = false;
    QString pendingText;
    // Keeps a character whose bytes arrive in two reads whole.
    std::unique_ptr<QTextDecoder> decoder;
};
