// The Setup variant of the download page: the package files of the chosen
// components, each tested before it is fetched and checked after.

#include "install/downloadpage.h"

#include "core/helpers.h"
#include "install/compdata.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QProgressBar>
#include <QTreeWidget>

namespace {

// The name of the component whose package also carries `comp`, as the table
// shows it.
QString includingComponent(const CCompData *comp, const QList<CCompData *> &components)
{
    // The first component in list order with a matching pattern wins, so a package referred to
    // from several places is shown under one name.
    for (const CCompData *other : components) {
        for (const CPatternData *pattern : other->patterns) {
            if (pattern->refs.contains(comp->ref))
                return other->name;
        }
    }
    return QStringLiteral("another package");
}

} // namespace

void CDownloadPage::fillComponentTable(const QList<CCompData *> &components)
{
    componentRows.clear();
    if (hasWidget())
        prepareTable(QStringLiteral("Component"));
    // A null taskList sends the shared steps down the component branch; fillUpdateTable puts its
    // own list there instead.
    taskList = nullptr;
    grandTotal = 0;
    currentBar = nullptr;
    for (CCompData *comp : components) {
        // Handles of an earlier fill point at rows and bars that are gone.
        comp->downloadRow = nullptr;
        comp->downloadBar = nullptr;
        // Components that are not chosen or are already installed get no row, and their handles
        // stay null from the reset above.
        if (comp->state <= 0 || comp->installed)
            continue;
        const CPatternData *pattern = comp->pattern;
        QTreeWidgetItem *row = nullptr;
        comp->downloadBar = nullptr;
        if (hasWidget()) {
            if (pattern && pattern->phony) {
                row = addRow(comp->name, QStringLiteral("  "),
                             QStringLiteral("Included in ") + includingComponent(comp, components));
            } else {
                row = addRow(comp->name, sizeText(pattern ? pattern->totalSize : 0), QStringLiteral(" "));
                comp->downloadBar = newBar();
            }
        }
        comp->downloadRow = row;
        grandTotal += pattern ? pattern->totalSize : 0;
        // The rows are the caller's own objects, not copies, so the components must outlive the
        // run.
        componentRows.append(comp);
    }
    if (hasWidget())
        finishTable();
}

const CChunkData *CDownloadPage::currentFile() const
{
    // rowIndex is -1 before the first step and equals the row count after the last, and fileIndex
    // is -1 for a package without files. Each of these yields null instead of an access out of
    // range.
    if (rowIndex < 0 || rowIndex >= componentRows.size())
        return nullptr;
    const CPatternData *pattern = componentRows.at(rowIndex)->pattern;
    if (!pattern || fileIndex < 0 || fileIndex >= pattern->files.size())
        return nullptr;
    return pattern->files.at(fileIndex);
}

void CDownloadPage::nextComponentStep()
{
    // startDownload leaves rowIndex at -1, so the first step only opens the first row; there is no
    // finished file to count yet.
    if (rowIndex < 0) {
        rowIndex = 0;
        fileIndex = 0;
        rowDone = 0;
        grandDone = 0;
        if (componentRows.isEmpty())
            finishDownload(QStringLiteral(" Download finished successfully"), false);
        else
            startComponent();
        return;
    }

    // From the second step on, a call means that the current file is done, whether fetched or
    // found good. With files of 300 and 700 bytes, rowDone is 300 while the second one is handled.
    if (const CChunkData *file = currentFile()) {
        rowDone += file->size;
        grandDone += file->size;
    }
    ++fileIndex;
    const CPatternData *pattern = componentRows.at(rowIndex)->pattern;
    if (pattern && fileIndex < pattern->files.size()) {
        testFile();
        return;
    }

    rowDone = 0;
    CCompData *comp = componentRows.at(rowIndex);
    // passRow takes the bar out of its cell, so the component's handle to it has to go as well.
    // fileIndex must be 0 again before startComponent, which tests the file at that index.
    passRow(comp->downloadRow);
    comp->downloadBar = nullptr;
    fileIndex = 0;
    ++rowIndex;
    if (rowIndex >= componentRows.size())
        finishDownload(QStringLiteral(" Download finished successfully"), false);
    else
        startComponent();
}

void CDownloadPage::startComponent()
{
    CCompData *comp = componentRows.at(rowIndex);
    const CPatternData *pattern = comp->pattern;
    if (!pattern || pattern->phony) {
        // Nothing is tested or fetched: the next step passes the package.
        fileIndex = pattern ? pattern->files.size() - 1 : -1;
        // With three files fileIndex is now 2; the queued step raises it to 3, finds no further
        // file and passes the row. Without a pattern it goes from -1 to 0 and the row is passed
        // too.
        queueStep();
        return;
    }
    if (hasWidget()) {
        currentBar = placeBar(comp->downloadRow, comp->downloadBar);
        comp->downloadBar = currentBar;
    }
    rowTotal = pattern->totalSize;
    rowDone = 0;
    if (pattern->files.isEmpty()) {
        // The queued step raises this to 0, which is not below a file count of 0, so the row is
        // passed at once.
        fileIndex = -1;
        queueStep();
        return;
    }
    testFile();
}

QString CDownloadPage::localPath(const QUrl &url) const
{
    const QString name = qtx::DownloadManager::storedName(url);
    // The manager refuses such a URL; nothing lies at an empty path.
    return name.isEmpty() ? QString() : downloadDirectory + name;
}

void CDownloadPage::testFile()
{
    setStatusText(QStringLiteral("<font size=\"-1\">Checking file ...</font>"));
    decideFile();
}

void CDownloadPage::decideFile()
{
    const CPresentFiles::Verdict verdict = currentVerdict();
    // Nothing is lost by returning: currentVerdict has noted the awaited number, and fileTested
    // calls this method again when that test ends.
    if (verdict == CPresentFiles::Pending)
        return;
    const CChunkData *file = currentFile();
    if (verdict == CPresentFiles::Good) {
        // A file already present counts as received: with rowDone 300, a size of 200 and rowTotal
        // 1000 the bar moves to 500.
        if (hasWidget() && currentBar)
            currentBar->setValue(perMille(rowDone + file->size, rowTotal));
        // Going through the timer instead of calling the next step keeps the call stack flat over
        // a long series of present files.
        queueStep();
        return;
    }
    fetch(fileUrl(file->name), file->name);
}

bool CDownloadPage::verifyDownload(const qtx::DownloadData &dnlData)
{
    const CChunkData *file = currentFile();
    if (!file)
        return true;
    // A listing without MD5 leaves the size as the only test.
    const bool md5Known = !file->md5.isEmpty();
    // Only the listing's sum is converted, so the comparison relies on the manager reporting its
    // sum in upper case.
    const bool good = md5Known ? dnlData.md5 == file->md5.toUpper()
                               : QFileInfo(localPath(fileUrl(file->name))).size() == file->size;
    if (good)
        return true;
    const QString what = md5Known ? QStringLiteral("MD5 sum mismatch") : QStringLiteral("size mismatch");
    // The run is ended before the message box opens, because the box runs its own event loop and
    // timer or test signals could arrive in it.
    finishDownload(QStringLiteral("<font color=\"red\">Download data is corrupt (%1); go back/cancel and retry</font>")
                       .arg(what),
                   true);
    if (hasWidget()) {
        QMessageBox::critical(pageFrame, QStringLiteral("Download error"),
                              QStringLiteral("Download data corrupt (%1)<p>Please go back or cancel and repeat "
                                             "installation")
                                  .arg(what),
                              QMessageBox::Ok);
    } else {
        printConsole(" +++ Download error: download data corrupt (" + what.toLatin1()
                     + ").\nPlease repeat installation");
    }
    return false;
}
