/*
 * Reads a growing log in timed passes and emits its text as signals. Each pass takes one piece of
 * bytes, cuts it at a line feed, decodes it and appends it to pendingText, from which complete
 * lines are emitted. The process-state slot starts the passes and marks the end, after which each
 * pass decides whether another follows. openLog resets the end marks, so it has to run before the
 * process it follows reports its states.
 */
#include "install/logecho.h"

#include "core/checkedconnect.h"
#include "core/helpers.h"

#include <QFile>
#include <QTextCodec>
#include <QTimer>

namespace {

const int pollMs = 100;

std::unique_ptr<QTextDecoder> utf8Decoder()
{
    return std::unique_ptr<QTextDecoder>(QTextCodec::codecForName("UTF-8")->makeDecoder());
}

} // namespace

CSetupLogEcho::CSetupLogEcho()
    : file(new QFile)
    , timer(new QTimer)
    , decoder(utf8Decoder())
{
    // The timer fires once per start, so readLogStream chooses the next delay itself: 0 while more
    // is waiting, pollMs while the process merely runs.
    timer->setSingleShot(true);
    timer->setInterval(pollMs);
    checkedConnect(timer, SIGNAL(timeout()), this, SLOT(readLogStream()));
}

CSetupLogEcho::~CSetupLogEcho()
{
    file->close();
    delete file;
    delete timer;
}

void CSetupLogEcho::openLog(const QString &path)
{
    file->close();
    file->setFileName(path);
    processEnded = false;
    endSize = -1;
    drainedSent = false;
    skippingToLineStart = false;
    decoder = utf8Decoder();
    if (!file->open(QIODevice::WriteOnly | QIODevice::Text)) {
        emit lines(QStringLiteral("Failed to open log-file for writing."));
        return;
    }
    file->close();
    // Carriage returns are dropped as the pieces are read: a piece ends
    // where the file says, which text mode would blur.
    if (!file->open(QIODevice::ReadOnly))
        emit lines(QStringLiteral("Failed to open log-file for reading."));
}

void CSetupLogEcho::handleLogTimer(QProcess::ProcessState newState)
{
    switch (newState) {
    case QProcess::Starting:
        emit lines(QStringLiteral("Process starting"));
        break;
    case QProcess::Running:
        processRunning = true;
        processEnded = false;
        endSize = -1;
        drainedSent = false;
        timer->start(pollMs);
        break;
    case QProcess::NotRunning:
        // The next pass reads what was written last, at the next turn.
        processRunning = false;
        processEnded = true;
        timer->start(0);
        break;
    }
}

void CSetupLogEcho::readLogStream()
{
    timer->stop();
    qint64 end = file->isOpen() ? file->size() : 0;
    if (processEnded) {
        if (endSize < 0)
            endSize = end;
        // Text appended after the size was taken is ignored; if the file has shrunk since, the
        // smaller size counts.
        end = qMin(end, endSize);
    }
    bool more = false;
    if (file->isOpen() && file->pos() < end) {
        skipBacklog(end);
        // A read that yields nothing leaves this false, so a failing file is not retried at zero
        // delay.
        more = readPiece(end) && file->pos() < end;
    }
    // The event loop turns between two pieces: the window stays alive and
    // the process-state slots run there.
    if (more)
        timer->start(0);
    else if (processRunning)
        timer->start(pollMs);
    else if (processEnded && !drainedSent) {
        drainedSent = true;
        emit drained();
    }
}

void CSetupLogEcho::skipBacklog(qint64 end)
{
    if (backlogLimit <= 0 || end - file->pos() <= backlogLimit)
        return;
    // With a limit of 1000, position 200 and end 5000, 4800 bytes wait: 3800 are skipped and
    // reading goes on at 4000.
    const qint64 skipped = end - backlogLimit - file->pos();
    if (!file->seek(end - backlogLimit))
        return;
    // The half line and any half-decoded character belong to bytes before the gap and must not be
    // joined to what follows it.
    pendingText.clear();
    decoder = utf8Decoder();
    skippingToLineStart = true;
    emit lines(QStringLiteral("# ... %1 of the log left out here; %2 holds all of it")
                   .arg(sizeText(skipped), file->fileName()));
}

bool CSetupLogEcho::readPiece(qint64 end)
{
    const qint64 start = file->pos();
    QByteArray bytes = file->read(qMin(end - start, pieceBytes));
    if (bytes.isEmpty())
        return false;
    int cut = -1;
    for (int n = 0; n < pieceLines; ++n) {
        // Ends at the last line feed allowed in this piece, or at -1 when there are fewer, in
        // which case the whole piece is kept.
        cut = bytes.indexOf('\n', cut + 1);
        if (cut < 0)
            break;
    }
    // The lines after the last one of this piece are read again next time.
    if (cut >= 0 && cut + 1 < bytes.size()) {
        bytes.truncate(cut + 1);
        // The offset counts from the bytes as read, so this has to come before anything is removed
        // from their front.
        file->seek(start + cut + 1);
    }
    if (skippingToLineStart) {
        const int lineEnd = bytes.indexOf('\n');
        bytes.remove(0, lineEnd < 0 ? bytes.size() : lineEnd + 1);
        skippingToLineStart = lineEnd < 0;
    }
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    bytes.replace('\r', QByteArray());
    pendingText += decoder->toUnicode(bytes);
    handOnLines();
    return true;
}

void CSetupLogEcho::handOnLines()
{
    const int p = pendingText.lastIndexOf(QLatin1Char('\n'));
    if (p >= 0) {
        // From "a\nb\nc" this emits "a\nb" in one signal and keeps "c" until its line feed
        // arrives.
        const QString complete = pendingText.left(p);
        pendingText.remove(0, p + 1);
        emit lines(complete);
    }
    // A line without end never fills the memory: it is handed on in pieces.
    while (pendingText.size() >= pieceBytes) {
        const QString part = pendingText.left(int(pieceBytes));
        pendingText.remove(0, int(pieceBytes));
        emit lines(part);
    }
}
