#pragma once
// The page "update": carries out the marks of the update list.  Removals go
// first, newest first, through restore packages; then the new updates are
// applied oldest first from their downloaded bundles.  Every change of the
// restore list is written at once, and each run appends one entry to
// update.log.  In a run with a window and "-download-only" the work is handed
// to an outside applier through signal files in the download directory and
// its progress followed in update.log.

#include "core/pageinterfaces.h"
#include "update/loglinereader.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTextEdit>

class QFile;
class QLabel;
class QVBoxLayout;
class CSetupMsgDialog;
class CUpdateItem;
class LogCollector;

class CUpdatePage : public CSetupUpdatePage
{
    Q_OBJECT
public:
    explicit CUpdatePage(int *runMode, QObject *parent = nullptr);
    ~CUpdatePage() override;

    void buildPage() override;
    bool readXml(const QDomElement &pageElement) override;

    void setRestoreDirectory(const QString &directory) override;
    void setProgramDirectory(const QString &directory) override;
    void setTempDirectory(const QString &directory) override;
    void setUpdateLists(CUpdateData *serverData, CUpdateData *restoreData) override;
    void start(QLabel *statusLabel) override;
    void stopUpdate() override;

    void setStatusText(const QString &text);
    // The value handed to an outside applier: how many updates the
    // installation holds once the marks are carried out.
    int targetUpdateCount() const;

    // How much of update.log one poll reads.
    static constexpr qint64 logReadChunk = 256 * 1024;

    QString tempDirectory() const { return m_tempDirectory; }
    QString restoreDirectory() const { return m_restoreDirectory; }
    QTextEdit *logView() const { return m_logView; }
    CSetupMsgDialog *noticeDialog() const { return m_noticeDialog; }
    // Also an error that the run reported and went on after (the release
    // step's): it did not complete normally either.
    bool hadErrors() const override { return m_hadErrors || m_reportedError; }
    bool isRunning() const override { return m_running; }
    bool isInterrupted() const override { return m_interrupted; }

public slots:
    void startUpdate();
    void waitForUpdateApplied();

private:
    void runInProcess(bool verbose);
    QString removeUpdate(CUpdateItem *record, bool restoreData, bool verbose);
    QString releaseOnHold(bool restoreData);
    QString installUpdate(CUpdateItem *record, bool restoreData, bool verbose);
    // Writes update.pending for the update a step is about to carry out;
    // refused while it names another one, which must be taken out first.
    QString beginStep(const QString &id);
    // Appends a copy of record to the restore list and writes it; on failure
    // the list in memory is as the file.
    QString recordInstalled(const CUpdateItem *record);
    // Drops the record of id from the restore list and writes it; on failure
    // the list in memory is as the file.
    QString dropRecord(const QString &id);
    // What an attempt to apply a bundle found and did before it failed.
    struct Attempt
    {
        bool packageExisted = false;
        // The server's restore package was moved into the restore folder.
        bool packagePlaced = false;
    };
    // After a failed bundle: takes the update back out whole, or keeps its
    // record, its package and update.pending for the next run.
    void rollBack(CUpdateItem *record, bool restoreData, const Attempt &attempt, bool verbose);
    // Error text when the tree cannot be flushed to disk.
    QString syncTree() const;
    void addNotice(const CUpdateItem *record);
    void showErrors(const QString &error);
    void handOff();
    // Takes out, in process, the recorded update that a run left half done
    // (and any recorded after it); error text, empty on success.  tookOut
    // tells whether there was one.
    QString takeOutHalfDone(bool *tookOut);
    void failureAdvice(const QString &text);
    // Reads a piece of what the applier appended to update.log and shows its
    // complete lines; false when nothing new was there.
    bool readAppliedLog();
    // Appends the run's entry to update.log, unless the page writes none.
    void writeLog();
    void appendLogEntry();
    void finishUpdate();
    // The end of a run that the user stopped with marks left to carry out.
    void endInterrupted();
    bool workLeft() const;
    void printText(const QString &text);
    void attachLog(CUpdateData *list);
    QString installRoot() const;
    bool isAuto() const;

    CSetupMsgDialog *m_noticeDialog = nullptr;
    CUpdateData *m_serverData = nullptr;
    CUpdateData *m_restoreData = nullptr;
    QString m_tempDirectory;
    QString m_programDirectory;
    QString m_restoreDirectory;
    QString m_noticeText;
    QVBoxLayout *m_layout = nullptr;
    QLabel *m_titleLabel = nullptr;
    // Guarded: the window may delete its widgets before its pages.
    QPointer<QTextEdit> m_logView;
    QPointer<QLabel> m_statusLabel;
    QFile *m_logFile = nullptr;
    // What the applier wrote after the last line feed of update.log.
    LogLineReader m_logLines;
    // Without a window the run's lines and notices are kept here, so that an
    // automatic run logs and shows them too.
    LogCollector *m_collector = nullptr;
    QStringList m_notices;
    bool m_logSaved = true;
    bool m_hadErrors = false;
    bool m_reportedError = false;
    bool m_stopRequested = false;
    bool m_stopSignalled = false;
    // From start() to the end of the run (the hand-off's included).
    bool m_running = false;
    bool m_interrupted = false;
};
