/*
 * Fills a table with update records or component packages and downloads their files one after the
 * other. startDownload hands the files over for testing and queues a step; each step passes the
 * current file and turns to the next. A file that tests good is skipped, another goes to the
 * manager, whose reports arrive in downloadProgress and queue the next step. taskList selects the
 * update or component branch, rowIndex and fileIndex hold the position, and running decides
 * whether signals still count. The folder, the base URL and the table must be set before
 * startDownload.
 */
#include "install/downloadpage.h"

#include "core/checkedconnect.h"
#include "core/helpers.h"
#include "install/compdata.h"
#include "qtx/connectionerror.h"
#include "qtx/xmlhelpers.h"
#include "update/updatedata.h"

#include <QDir>
#include <QDomElement>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <ctime>

namespace {

const char successText[] = " Download finished successfully";

} // namespace

CDownloadPage::CDownloadPage(int *runMode, QObject *parent)
    : CSetupDnlPage(runMode, parent)
{
    // Starting from the present second means that the first speed text appears in the next clock
    // second at the earliest.
    lastRateUpdate = qint64(std::time(nullptr));
    stepTimer.setSingleShot(true);
    // With a zero interval a step runs from the event loop, after the handler that queued it has
    // returned. Starting the timer again before it fires still gives a single step.
    stepTimer.setInterval(0);
    checkedConnect(&stepTimer, SIGNAL(timeout()), this, SLOT(startNextChunk()));
    checkedConnect(&presentFiles, SIGNAL(tested(int)), this, SLOT(fileTested(int)));
}

CDownloadPage::~CDownloadPage() = default;

void CDownloadPage::buildPage()
{
    CSetupPage::buildPage();
    // The label belongs to the caller and is known only from startDownload on; until then
    // setStatusText does nothing.
    statusLabel = nullptr;
    if (!pageFrame)
        return;
    titleLabel = new QLabel;
    table = new QTreeWidget;
    layout = new QVBoxLayout;
    layout->addWidget(titleLabel, 0);
    layout->addWidget(table, 100);
    // Installing the layout makes the label and the table children of pageFrame, which then owns
    // them. The stretch factors above give spare height to the table.
    pageFrame->setLayout(layout);
}

bool CDownloadPage::readXml(const QDomElement &pageElement)
{
    // The buttons are read even without a frame; only the title needs a widget.
    readButtons(pageElement);
    if (!pageFrame)
        return true;
    bool ok = true;
    const QString title =
        qtx::readXmlString(pageElement, QStringLiteral("title"), QStringLiteral("Start download"), &ok).simplified();
    if (!ok) {
        titleLabel->setText(QStringLiteral("XML error"));
        return false;
    }
    titleLabel->setText(qtx::unescapeBraces(title));
    // A hidden Next button means that the page moves on by itself after a completed run. The state
    // is read before the next line hides the button for the time of the download.
    autoAdvance = nextButtonState() == Hidden;
    showNextButton(false);
    return true;
}

void CDownloadPage::setTaskUrl(const QUrl &url)
{
    taskUrl = url;
}

void CDownloadPage::setDownloadDir(const QString &directory)
{
    downloadDirectory = directory.isEmpty() ? applicationFile(QStringLiteral("tmp")) : directory;
    if (!QDir(downloadDirectory).exists())
        QDir().mkpath(downloadDirectory);
    // Paths are built by plain concatenation, so the folder must end in a slash: "/data/pkg"
    // becomes "/data/pkg/".
    if (!downloadDirectory.endsWith(QLatin1Char('/')))
        downloadDirectory += QLatin1Char('/');
}

bool CDownloadPage::isComplete() const
{
    const int rows = taskList ? updateRows.size() : componentRows.size();
    // With three rows this holds once rowIndex is 3. An empty table is complete after the first
    // step has set rowIndex to 0, but not at -1.
    return rowIndex >= rows;
}

void CDownloadPage::setStatusText(const QString &text)
{
    if (statusLabel && pageFrame)
        statusLabel->setText(text);
}

void CDownloadPage::printConsole(const QByteArray &text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    // Progress marks are written without a line end, so without the flush they could stay in the
    // buffer until the record is over.
    std::fflush(stdout);
}

QString CDownloadPage::programWord() const
{
    return taskList ? QStringLiteral("Update") : QStringLiteral("Setup");
}

bool CDownloadPage::consoleMode() const
{
    // Auto counts as console mode even when the page has a widget. The mode is read through the
    // pointer at each call, so a change made elsewhere takes effect at once.
    return *runMode == Auto || !hasWidget();
}

// --- the table

void CDownloadPage::prepareTable(const QString &firstHeader)
{
    // Bars made for rows that never started are still the table's own children.
    const QList<QProgressBar *> unplaced = table->findChildren<QProgressBar *>(QString(), Qt::FindDirectChildrenOnly);
    // Placed bars are children of the table's viewport, not of the table, so this removes only the
    // ones that never reached a cell; the loop below deals with the others.
    qDeleteAll(unplaced);
    for (int i = 0; i < table->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = table->topLevelItem(i);
        if (QWidget *shown = table->itemWidget(row, 2)) {
            table->removeItemWidget(row, 2);
            delete shown;
        }
    }
    // The same table is filled repeatedly, so connections from it to this page are dropped along
    // with the old rows.
    table->disconnect(this);
    table->clear();
    table->setColumnCount(3);
    table->setHeaderLabels({firstHeader, QStringLiteral("Size"), QStringLiteral("Download")});
}

void CDownloadPage::finishTable()
{
    // The widths follow the contents, so this has to come after the last row has been added.
    for (int column = 0; column < 3; ++column)
        table->resizeColumnToContents(column);
    showStopDownloadButton(false);
    showNextButton(false);
    enableBackButton(true);
    enableCancelButton(true);
    setStatusText(QStringLiteral(" "));
}

QTreeWidgetItem *CDownloadPage::addRow(const QString &name, const QString &size, const QString &download)
{
    // Constructing the item with the table as parent appends it and gives the table ownership.
    auto *row = new QTreeWidgetItem(table);
    row->setText(0, name);
    row->setText(1, size);
    row->setText(2, download);
    QFont italic = row->font(2);
    italic.setItalic(true);
    row->setFont(2, italic);
    return row;
}

QProgressBar *CDownloadPage::newBar()
{
    // Parented to the table until it is placed in its cell, so a bar whose row
    // never starts goes with the table.
    auto *bar = new QProgressBar(table);
    // A visible child without a cell would be drawn over the table's corner.
    bar->hide();
    bar->setRange(0, 1000);
    bar->setValue(0);
    bar->setTextVisible(true);
    return bar;
}

QProgressBar *CDownloadPage::placeBar(QTreeWidgetItem *row, QProgressBar *bar)
{
    // After an interrupted run the cell may still hold its bar, and that one is used again. A row
    // that was passed has lost its bar and its handle, so a repeated run makes a new one.
    if (auto *shown = qobject_cast<QProgressBar *>(table->itemWidget(row, 2)))
        bar = shown;
    else {
        if (!bar)
            bar = newBar();
        table->setItemWidget(row, 2, bar);
    }
    // A reused bar still shows the progress of the earlier run and has to be rewound.
    bar->reset();
    bar->show();
    bar->setRange(0, 1000);
    bar->setTextVisible(true);
    // The range is in thousandths but the text is a percentage: a value of 456 reads as 45%.
    bar->setFormat(QStringLiteral("%p%"));
    return bar;
}

void CDownloadPage::passRow(QTreeWidgetItem *row)
{
    if (!hasWidget() || !row)
        return;
    // The cell text becomes visible once the bar above it is removed.
    row->setText(2, QStringLiteral("Completed"));
    if (table->itemWidget(row, 2))
        table->removeItemWidget(row, 2);
    // The pointer would refer to a bar that is no longer in use; downloadProgress checks for null
    // before it moves the bar.
    currentBar = nullptr;
}

int CDownloadPage::perMille(qint64 done, qint64 total) const
{
    // An empty package or a record of size 0 is complete at once.
    if (total <= 0)
        return 1000;
    // 1536 of 4096 bytes gives 375. Working in double keeps the multiplication by 1000 from
    // overflowing for huge sizes.
    return int(double(done) * 1000.0 / double(total));
}

void CDownloadPage::fillUpdateTable(CUpdateData *list)
{
    updateRows.clear();
    if (hasWidget())
        prepareTable(QStringLiteral("Update"));
    // Apart from naming the list, a non-null taskList is the switch for the update branch in the
    // steps, the tests, the completion check and the messages.
    taskList = list;
    grandTotal = 0;
    currentBar = nullptr;
    const QList<CUpdateItem *> items = list ? list->items : QList<CUpdateItem *>();
    for (CUpdateItem *item : items) {
        // Handles of an earlier fill point at rows and bars that are gone.
        item->treeItem = nullptr;
        item->progressBar = nullptr;
        // Only marked records get a row; the others keep the null handles set above and add
        // nothing to grandTotal.
        if (item->mark <= 0)
            continue;
        QTreeWidgetItem *row = nullptr;
        if (hasWidget()) {
            row = addRow(item->id, sizeText(item->size), QStringLiteral(" "));
            item->progressBar = newBar();
        }
        item->treeItem = row;
        grandTotal += item->size;
        // The items are held by pointer, so the list must stay alive for as long as the page may
        // run through it.
        updateRows.append(item);
    }
    if (hasWidget())
        finishTable();
}

// --- a run

void CDownloadPage::startDownload(QLabel *label, qtx::DownloadManager *manager)
{
    // This also matters when the same manager is passed again: without it each report would arrive
    // twice after a second start.
    if (downloadManager)
        downloadManager->disconnect(this);
    downloadManager = manager;
    checkedConnect(downloadManager, SIGNAL(progress(qtx::DownloadData)), this,
                   SLOT(downloadProgress(qtx::DownloadData)));
    downloadManager->setInMemory(0);
    statusLabel = label;
    // The value -1 makes the first step open row 0 instead of counting a finished file, so a
    // restart always goes through the whole table again.
    rowIndex = -1;
    fileIndex = -1;
    grandDone = 0;
    running = true;
    // The tests take their paths from downloadDirectory and the filled rows, so both must be final
    // by now.
    startFileTests();
    if (*runMode <= CheckActive && hasWidget()) {
        showDownloadButton(false);
        showBackButton(false);
        showNextButton(false);
        showCancelButton(false);
        showStopDownloadButton(true);
        enableStopDownloadButton(true);
        setStatusText(QStringLiteral(" "));
    }
    queueStep();
}

void CDownloadPage::queueStep()
{
    stepTimer.start();
}

void CDownloadPage::startFileTests()
{
    QVector<CPresentFiles::File> files;
    firstFileOfRow.clear();
    awaitedFile = -1;
    if (taskList) {
        for (const CUpdateItem *item : qAsConst(updateRows)) {
            // One flat list covers the whole table, and this records where each row begins in it.
            // Each update record contributes exactly one file.
            firstFileOfRow.append(files.size());
            files.append({downloadDirectory + item->id, item->size, item->checksum});
        }
    } else {
        for (const CCompData *comp : qAsConst(componentRows)) {
            // A row without files to test still gets an entry, so that the list stays aligned with
            // rowIndex. Packages with two files, none and three files give 0, 2 and 2.
            firstFileOfRow.append(files.size());
            const CPatternData *pattern = comp->pattern;
            if (!pattern || pattern->phony)
                continue;
            for (const CChunkData *file : pattern->files)
                files.append({downloadDirectory + storedFileName(file->name), file->size, file->md5});
        }
    }
    presentFiles.start(files);
}

void CDownloadPage::endFileTests()
{
    // With no file awaited, a test result that is still on its way matches nothing in fileTested.
    awaitedFile = -1;
    presentFiles.stop();
}

int CDownloadPage::currentFileNumber() const
{
    if (rowIndex < 0 || rowIndex >= firstFileOfRow.size())
        return -1;
    // The second file of a row that begins at 2 has number 3. A fileIndex of -1 is treated as 0 so
    // that the number never falls into the row before.
    return firstFileOfRow.at(rowIndex) + qMax(fileIndex, 0);
}

CPresentFiles::Verdict CDownloadPage::currentVerdict()
{
    const int index = currentFileNumber();
    const CPresentFiles::Verdict verdict = presentFiles.take(index);
    // Only a pending file is remembered; it is the one whose result has to resume the run.
    awaitedFile = verdict == CPresentFiles::Pending ? index : -1;
    return verdict;
}

void CDownloadPage::fileTested(int index)
{
    // Tests may end for files the run has not reached. If number 4 is ready while 2 is awaited,
    // nothing happens here; currentVerdict asks for 4 when its turn comes.
    if (!running || index != awaitedFile)
        return;
    if (taskList)
        decideUpdateRecord();
    else
        decideFile();
}

void CDownloadPage::startNextChunk()
{
    if (!running)
        return;
    if (taskList)
        nextUpdateStep();
    else
        nextComponentStep();
}

QUrl CDownloadPage::fileUrl(const QString &name) const
{
    QUrl url;
    // A name that is already a full URL of this kind is taken as it is. Other names are appended
    // to the task URL, whose trailing slash is stripped first so that exactly one separates the
    // two.
    if (name.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
        url.setUrl(name);
    else
        url.setUrl(taskUrl.toString(QUrl::StripTrailingSlash) + QLatin1Char('/') + name);
    return url;
}

void CDownloadPage::fetch(const QUrl &url, const QString &name)
{
    // With a local distribution folder as download folder the source is the
    // target: opening the target for writing would truncate the only copy.
    if (url.isLocalFile()) {
        const QString target = localPath(url);
        const QString sourceDir = QFileInfo(url.toLocalFile()).absolutePath();
        const QString targetDir = QFileInfo(target).absolutePath();
        // The canonical form resolves symbolic links, so two spellings of one folder compare
        // equal. It is empty for a folder that does not exist, and then the cleaned paths are
        // compared as text.
        const QString sourceCanonical = QDir(sourceDir).canonicalPath();
        const bool sameDir = sourceCanonical.isEmpty() ? QDir::cleanPath(sourceDir) == QDir::cleanPath(targetDir)
                                                       : sourceCanonical == QDir(targetDir).canonicalPath();
        // The same folder alone does no harm; only an equal file name as well makes source and
        // target one file.
        if (sameDir && QFileInfo(url.toLocalFile()).fileName() == QFileInfo(target).fileName()) {
            showMessage(pageFrame, Critical, QStringLiteral("Download error"),
                        QStringLiteral("The file %1 in the local distribution folder<br>%2<br>is missing or "
                                       "damaged, and %3 cannot fetch it from anywhere else.")
                            .arg(name.toHtmlEscaped(), downloadDirectory.toHtmlEscaped(), programWord()));
            finishDownload(QStringLiteral("<font color=\"red\">Missing or damaged file: %1</font>")
                               .arg(name.toHtmlEscaped()),
                           true);
            return;
        }
    }
    downloadManager->setOutputDirectory(downloadDirectory);
    // A file that failed its test may still lie in the folder and has to be replaced. Folder and
    // overwrite mode are set before the URL is appended, so that they apply to it.
    downloadManager->setOverwrite(true);
    downloadManager->append(url);
}

// --- update variant

void CDownloadPage::nextUpdateStep()
{
    // The first step opens row 0 without passing anything.
    if (rowIndex < 0) {
        rowIndex = 0;
        fileIndex = 0;
        rowDone = 0;
        grandDone = 0;
        if (updateRows.isEmpty())
            finishUpdateList();
        else
            startUpdateRecord();
        return;
    }
    if (consoleMode())
        printConsole("\n");
    CUpdateItem *item = updateRows.at(rowIndex);
    // A record is a single file, so each step passes a whole row. Its full size counts as done
    // whether it was fetched or already present.
    grandDone += item->size;
    passRow(item->treeItem);
    item->progressBar = nullptr;
    ++rowIndex;
    if (rowIndex >= updateRows.size())
        finishUpdateList();
    else
        startUpdateRecord();
}

void CDownloadPage::startUpdateRecord()
{
    CUpdateItem *item = updateRows.at(rowIndex);
    // Each record draws its own line of up to 50 marks, so the count starts over.
    tickCount = 0;
    if (!consoleMode()) {
        currentBar = placeBar(item->treeItem, item->progressBar);
        item->progressBar = currentBar;
    } else {
        printConsole("     " + item->id.toLatin1() + ": ");
    }
    rowTotal = item->size;
    rowDone = 0;
    decideUpdateRecord();
}

void CDownloadPage::decideUpdateRecord()
{
    const CPresentFiles::Verdict verdict = currentVerdict();
    // fileTested calls this method again when the awaited test ends; the row is already set up by
    // then and is not started twice.
    if (verdict == CPresentFiles::Pending)
        return;
    if (verdict == CPresentFiles::Good) {
        queueStep();
        return;
    }
    const QString name = updateRows.at(rowIndex)->id;
    fetch(fileUrl(name), name);
}

void CDownloadPage::finishUpdateList()
{
    if (consoleMode())
        printConsole("\n");
    finishDownload(QLatin1String(successText), false);
}

// --- reports of the manager

void CDownloadPage::downloadProgress(qtx::DownloadData dnlData)
{
    // The manager may still deliver reports after a stop or a failure; they must not move the bar
    // or queue a step.
    if (!running)
        return;
    switch (dnlData.status) {
    case qtx::DownloadData::Progress: {
        const double value = double(rowDone + dnlData.bytesReceived);
        if (*runMode == Auto) {
            // The marks are a share of 50: 500 of 2000 bytes gives 12. Only those beyond tickCount
            // are printed, so repeated reports extend the line instead of redrawing it.
            const int ticks = rowTotal > 0 ? int(value * 50.0 / double(rowTotal)) : 50;
            QByteArray row;
            while (tickCount < ticks && tickCount < 50) {
                ++tickCount;
                row += '|';
            }
            printConsole(row);
            return;
        }
        if (currentBar && hasWidget())
            currentBar->setValue(perMille(qint64(value), rowTotal));
        const qint64 now = qint64(std::time(nullptr));
        // The bar follows every report, but the speed text changes at most once per clock second.
        if (now <= lastRateUpdate)
            return;
        if (hasWidget()) {
            setStatusText(QStringLiteral("<font size=\"-1\">")
                          + qtx::DownloadManager::speedText(dnlData.speed,
                                                            grandTotal - grandDone - dnlData.bytesReceived)
                          + QStringLiteral("</font>"));
        }
        lastRateUpdate = now;
        return;
    }
    case qtx::DownloadData::FileError:
        showMessage(pageFrame, Critical, QStringLiteral("Write Error"),
                    programWord() + QStringLiteral(" is unable to write download data to temporary directory. Check that "
                                         "you have write permissions and that the disk is not full"));
        downloadManager->abort();
        finishDownload(QStringLiteral("Check write permissions and disk space"), true);
        return;
    case qtx::DownloadData::QueueEmpty:
        // fetch appends one URL at a time, so an empty queue means that the current file has
        // ended, with or without an error.
        if (dnlData.error != 0) {
            qtx::reportConnectionError(dnlData, pageFrame, programWord());
            finishDownload(QStringLiteral(" Unsuccessful download"), true);
            return;
        }
        // verifyDownload looks at the component rows and so is called only in that branch. When it
        // returns false it has already ended the run, and no step may follow.
        if (taskList || verifyDownload(dnlData))
            queueStep();
        return;
    default:
        return;
    }
}

void CDownloadPage::finishDownload(const QString &text, bool failed)
{
    // Cleared before anything else, because the message below can run an event loop in which
    // queued signals arrive.
    running = false;
    stepTimer.stop();
    endFileTests();
    // Auto mode touches no buttons; it reports the text and signals the end.
    if (*runMode == Auto) {
        showMessage(pageFrame, Information, QStringLiteral("Download finished"), text);
        emit downloadHasFinished();
        return;
    }
    if (hasWidget()) {
        setStatusText(text);
        showStopDownloadButton(false);
    }
    // True only when rowIndex has moved past the last row. A failure in the middle of the table
    // takes the other branch, which offers Back and Cancel but not Next.
    if (isComplete()) {
        if (hasWidget())
            showDownloadButton(failed);
        if (autoAdvance) {
            // The delay leaves the closing text readable for a second before the page changes.
            QTimer::singleShot(1000, this, SIGNAL(moveForward()));
        } else {
            showNextButton(!failed);
            enableNextButton(!failed);
            showBackButton(true);
            enableBackButton(true);
            showCancelButton(true);
            enableCancelButton(true);
        }
    } else if (hasWidget()) {
        showBackButton(true);
        enableBackButton(true);
        showCancelButton(true);
        enableCancelButton(true);
    }
    // Emitted last, so that receivers find the buttons in their final state.
    emit downloadHasFinished();
}

void CDownloadPage::stopDownload()
{
    // Clearing the flag first makes downloadProgress ignore whatever abort reports below. Unlike
    // finishDownload, this method does not emit downloadHasFinished.
    running = false;
    stepTimer.stop();
    endFileTests();
    // Stop can be called before any run has supplied a manager.
    if (downloadManager) {
        // A file handed over but not started yet must not start after Stop.
        downloadManager->clearQueue();
        downloadManager->abort();
    }
    if (hasWidget()) {
        showStopDownloadButton(false);
        showNextButton(false);
        showBackButton(true);
        showCancelButton(true);
        enableDownloadButton(true);
        enableBackButton(true);
        enableCancelButton(true);
        // A later startDownload begins at the first row again, but files that test good are passed
        // without being fetched.
        setStatusText(QStringLiteral("Download interrupted."));
    }
}
