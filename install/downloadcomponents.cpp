// The Setup variant of the download page: the package files of the chosen
// components.

#include "install/downloadpage.h"

void CDownloadPage::fillComponentTable(const QList<CCompData *> &components)
{
    Q_UNUSED(components)
    componentRows.clear();
    taskList = nullptr;
    grandTotal = 0;
    rowIndex = -1;
}

void CDownloadPage::nextComponentStep()
{
    rowIndex = 0;
    finishDownload(QStringLiteral(" Download finished successfully"), false);
}

void CDownloadPage::startComponent()
{
}

void CDownloadPage::testFile()
{
}

const CChunkData *CDownloadPage::currentFile() const
{
    return nullptr;
}

bool CDownloadPage::verifyDownload(const qtx::DownloadData &)
{
    return true;
}
