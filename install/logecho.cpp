#include "install/logecho.h"

#include "core/checkedconnect.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextCodec>
#include <QTimer>

CSetupLogEcho::CSetupLogEcho()
    : file(new QFile)
    , timer(new QTimer)
    , decoder(QTextCodec::codecForName("UTF-8")->makeDecoder())
{
    timer->setInterval(100);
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
    decoder.reset(QTextCodec::codecForName("UTF-8")->makeDecoder());
    if (!file->open(QIODevice::WriteOnly | QIODevice::Text)) {
        emit lines(QStringLiteral("Failed to open log-file for writing."));
        return;
    }
    file->close();
    if (!file->open(QIODevice::ReadOnly | QIODevice::Text))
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
        timer->start();
        break;
    case QProcess::NotRunning:
        // The timer runs on: its next pass reads what was written last.
        processRunning = false;
        processEnded = true;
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
        end = qMin(end, endSize);
    }
    while (file->isOpen() && file->pos() < end) {
        QByteArray bytes = file->read(end - file->pos());
        if (bytes.isEmpty())
            break;
        const int nul = bytes.indexOf('\0');
        if (nul >= 0)
            bytes.truncate(nul);
        pendingText += decoder->toUnicode(bytes);
        const int p = pendingText.lastIndexOf(QLatin1Char('\n'));
        if (p >= 0) {
            const QString complete = pendingText.left(p);
            pendingText.remove(0, p + 1);
            emit lines(complete);
        }
        // Keeps the window alive; the process-state slots run here too.
        QCoreApplication::processEvents();
    }
    if (processRunning)
        timer->start();
}
