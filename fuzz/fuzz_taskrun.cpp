// The task file through a run without a window, as the server would send it:
// parsed, preprocessed as a Setup run does, then fetched from a task folder by
// a check run and an automatic run, which fetch its fetch list and build its
// pages with the real page creators.  The program lies in a suite folder of
// its own (see CMakeLists.txt), as update runs require.

#include "core/preprocess.h"
#include "core/setuppage.h"
#include "core/setupwindow.h"
#include "fuzz/fuzzsupport.h"
#include "install/installpages.h"
#include "qtx/xmlhelpers.h"
#include "update/updatepages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <memory>

namespace {

QString taskFolder()
{
    return vornfuzz::scratchPath() + QStringLiteral("/task");
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        vornfuzz::fail("cannot write the task folder", path);
}

// A run taken to its end, or cut off by libFuzzer's time-out.
void runTask(int mode)
{
    auto window = std::make_unique<CSetupWindow>(false, QStringLiteral("win64"), mode, false, QString(), nullptr);
    window->setTaskUrl(QUrl::fromLocalFile(taskFolder()));
    QCoreApplication::exec();
    const QList<CSetupPage *> pages = window->pages;
    window.reset();
    qDeleteAll(pages);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    vornfuzz::initialise(argc, argv);
    // The runs print their console messages; libFuzzer reports on stderr.
    if (qEnvironmentVariableIsEmpty("VORN_FUZZ_VERBOSE") && !std::freopen("/dev/null", "w", stdout))
        vornfuzz::fail("cannot silence standard output");
    QDir().mkpath(QCoreApplication::applicationDirPath() + QStringLiteral("/../restore"));
    QDir().mkpath(taskFolder());
    writeFile(taskFolder() + QStringLiteral("/listing.txt"),
              "-rw-r--r-- 1 vorn vorn 2048 Jan 1 2024 core-1.tgz\n"
              "0123456789abcdef0123456789abcdef 4096 doc-1.tgz\r\n"
              "d41d8cd98f00b204e9800998ecf8427e 0 empty.tgz\n");
    writeFile(taskFolder() + QStringLiteral("/updates.xml"),
              "<updates><version>v2</version><update><id>9.0-001</id><date>01.02.24</date>"
              "<description>d</description><size>10</size><fullsize>20</fullsize></update></updates>");
    registerInstallPages();
    registerUpdatePages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = vornfuzz::bytes(data, size);

    QDomDocument document;
    if (qtx::setXmlContent(&document, input)) {
        // The conditions are kept for the process; each input starts afresh.
        taskConditions.clear();
        suiteRootPath.clear();
        preprocessTask(size % 2 == 0, QStringLiteral("lin64"), document);
        document.toString(1);
    }

    writeFile(taskFolder() + QStringLiteral("/sm_task.xml"), input);
    runTask(size % 2 == 0 ? CheckSilent : Auto);
    return 0;
}
