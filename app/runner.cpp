/*
 * Runs one session of the program: dispatchMode picks the kind of application by mode, and both
 * runners end in the shared run(), which owns that application. There the pages are registered and
 * the proxy is set before the window is built, the options are applied to the window, and the
 * event loop then runs until it quits.
 */
#include "app/runner.h"

#include "core/setupwindow.h"
#include "install/installpages.h"
#include "core/types.h"
#include "qtx/proxydialog.h"
#include "update/updatepages.h"

#include <QApplication>
#include <QCoreApplication>
#include <QString>
#include <QUrl>

#include <memory>

namespace {

int run(std::unique_ptr<QCoreApplication> app, bool withGui, int mode, bool expert, bool downloadOnly,
        const char *osKey, const char *checkFile, const char *uri, const char *stamp, int timeout,
        int stallTimeout)
{
    registerInstallPages();
    registerUpdatePages();
    // Before the window exists, so that a stored proxy can take its place.
    qtx::useSystemProxy();
    int exitCode = 0;
    {
        CSetupWindow window(withGui, QString::fromUtf8(osKey), mode, downloadOnly, QString::fromUtf8(stamp),
                            nullptr);
        window.expertMode = expert;
        if (!withGui)
            window.downloadManager.setStallTimeout(stallTimeout);
        // Modes from CheckSilent upwards start hidden, even when the application could show a
        // window.
        if (withGui && mode < CheckSilent)
            window.showMainWidget();
        window.setTimeout(timeout);
        if (uri)
            window.setTaskUrl(QString::fromUtf8(uri));
        exitCode = app->exec();
        // Called for every mode once the loop has ended, but inside the block, because it needs
        // the window; checkFile may be null.
        window.writeCheckResult(mode, checkFile, exitCode);
    }
    // The window is gone by now: widgets must be destroyed before their QApplication.
    app.reset();
    return exitCode;
}

} // namespace

int runWithGui(int argc, char **argv, int mode, bool expert, bool downloadOnly, const char *osKey,
               const char *checkFile, const char *uri, const char *stamp, int timeout)
{
    // The application keeps a reference to argc: it ends inside run().
    return run(std::make_unique<QApplication>(argc, argv), true, mode, expert, downloadOnly, osKey, checkFile,
               uri, stamp, timeout, 0);
}

int runWithoutGui(int argc, char **argv, int mode, bool expert, bool downloadOnly, const char *osKey,
                  const char *checkFile, const char *uri, const char *stamp, int timeout, int stallTimeout)
{
    return run(std::make_unique<QCoreApplication>(argc, argv), false, mode, expert, downloadOnly, osKey,
               checkFile, uri, stamp, timeout, stallTimeout);
}

int dispatchMode(int argc, char **argv, int mode, bool expert, bool downloadOnly, const char *osKey,
                 const char *checkFile, const char *uri, const char *stamp, int timeout, int stallTimeout)
{
    // Only the mode decides, not downloadOnly: `-download-only` alone leaves mode at -1 and gets
    // the graphical application, while adding -auto gives the one without a window.
    if (mode == CheckSilent || mode == Auto)
        return runWithoutGui(argc, argv, mode, expert, downloadOnly, osKey, checkFile, uri, stamp, timeout,
                             stallTimeout);
    return runWithGui(argc, argv, mode, expert, downloadOnly, osKey, checkFile, uri, stamp, timeout);
}
