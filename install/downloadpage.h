#pragma once
// The page of template "downloads": fetches, one file at a time, the package
// files of the chosen components (Setup) or the bundles and restore packages
// of an update task list, with a table of progress bars, or without a window
// as rows of "|" on the console.

#include "core/pageinterfaces.h"
#include "install/presentfiles.h"
#include "qtx/downloadmanager.h"

#include <QList>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVector>

class QLabel;
class QProgressBar;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;
class CChunkData;
class CUpdateItem;

class CDownloadPage : public CSetupDnlPage
{
    Q_OBJECT
public:
    explicit CDownloadPage(int *runMode, QObject *parent = nullptr);
    ~CDownloadPage() override;

    void buildPage() override;
    bool readXml(const QDomElement &pageElement) override;

    void setTaskUrl(const QUrl &url) override;
    void setDownloadDir(const QString &directory) override;
    void fillComponentTable(const QList<CCompData *> &components) override;
    void fillUpdateTable(CUpdateData *taskList) override;
    void startDownload(QLabel *statusLabel, qtx::DownloadManager *manager) override;
    void stopDownload() override;
    bool isComplete() const override;

    void setStatusText(const QString &text);
    void finishDownload(const QString &text, bool failed);

    QString downloadDir() const { return downloadDirectory; }
    bool advancesByItself() const { return autoAdvance; }
    QTreeWidget *tableWidget() const { return table; }
    // The tests of the files already in the download folder.
    const CPresentFiles &presentFileTests() const { return presentFiles; }

public slots:
    void startNextChunk();
    void downloadProgress(qtx::DownloadData dnlData);

private slots:
    void fileTested(int index);

private:
    // Hands every file of the run, in run order, to the present-file tests.
    void startFileTests();
    void endFileTests();
    // The current file's number among those tested, or -1.
    int currentFileNumber() const;
    // The verdict on the current file; Pending: the run waits for tested().
    CPresentFiles::Verdict currentVerdict();
    // Acts on the verdict of the current file, or waits for it.
    void decideFile();
    void decideUpdateRecord();
    void nextComponentStep();
    void nextUpdateStep();
    void startComponent();
    void testFile();
    void startUpdateRecord();
    void finishUpdateList();
    void queueStep();
    // Queues url on the manager, unless it would be fetched onto the very file
    // it is to replace (a local distribution folder used as download folder).
    void fetch(const QUrl &url, const QString &name);
    QUrl fileUrl(const QString &name) const;
    // Where the manager writes what url brings.
    QString localPath(const QUrl &url) const;
    bool consoleMode() const;
    // The program's name in messages: "Update" in an update run, else "Setup".
    QString programWord() const;
    static void printConsole(const QByteArray &text);
    bool hasWidget() const { return table != nullptr; }
    void prepareTable(const QString &firstHeader);
    void finishTable();
    // A row with its download cell in italics.
    QTreeWidgetItem *addRow(const QString &name, const QString &size, const QString &download);
    QProgressBar *newBar();
    QProgressBar *placeBar(QTreeWidgetItem *row, QProgressBar *bar);
    void passRow(QTreeWidgetItem *row);
    int perMille(qint64 done, qint64 total) const;
    const CChunkData *currentFile() const;
    bool verifyDownload(const qtx::DownloadData &dnlData);

    qtx::DownloadManager *downloadManager = nullptr;
    QString downloadDirectory;
    QUrl taskUrl;
    QVBoxLayout *layout = nullptr;
    QLabel *titleLabel = nullptr;
    QTreeWidget *table = nullptr;
    QLabel *statusLabel = nullptr;
    QList<CCompData *> componentRows;
    QList<CUpdateItem *> updateRows;
    CUpdateData *taskList = nullptr;
    bool autoAdvance = false;
    QProgressBar *currentBar = nullptr;
    int tickCount = 0;
    int rowIndex = -1;
    int fileIndex = -1;
    qint64 rowTotal = 0;
    qint64 rowDone = 0;
    qint64 grandTotal = 0;
    qint64 grandDone = 0;
    qint64 lastRateUpdate = 0;
    // The pending step of a run; a stop cancels it, so a stopped run never
    // goes on by itself.
    QTimer stepTimer;
    bool running = false;
    CPresentFiles presentFiles;
    // Per row, the number of its first file among the files tested.
    QVector<int> firstFileOfRow;
    // The file whose verdict the run waits for, or -1.
    int awaitedFile = -1;
};
