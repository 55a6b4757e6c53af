// Steps the real wizard window through every page of the example suite and
// saves a picture of each: the Setup road against BASE/dist into the folder
// the directory page proposes to a user, $HOME/VORN-9, then, from a copy of
// itself inside the installed suite (update runs need their program there),
// the update road against BASE/updates.  HOME is VORN_SCREENSHOT_HOME, else
// a temporary folder; scripts/run-example.sh --screenshot runs it under
// xvfb-run with a fixed one, so the pictures name the same folder each time.
//
//   vorn_example_screenshots BASE_URL OUT_DIR
#include "core/pageinterfaces.h"
#include "core/setupwindow.h"
#include "core/types.h"
#include "install/installpages.h"
#include "platform/admin.h"
#include "update/updatepages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

QString outDir;

bool waitFor(const std::function<bool()> &condition, int ms = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return true;
}

// Lets the window settle (layouts, progress bars), then saves it.
bool shoot(const CSetupWindow &window, const char *name)
{
    waitFor([] { return false; }, 400);
    const QString file = outDir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
    if (!window.topWidget()->grab().save(file)) {
        std::fprintf(stderr, "cannot save %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

bool fail(const char *what, const CSetupWindow *window = nullptr)
{
    std::fprintf(stderr, "vorn_example_screenshots: %s%s%s\n", what, window ? "; status: " : "",
                 window ? qPrintable(window->statusLabel->text()) : "");
    return false;
}

// Answers the dialogs a user would: the folder-deletion list with its
// Continue, a message box with its Ok or Yes.
void answerModals()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal)
        return;
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        std::fprintf(stderr, "message: %s %s\n", qPrintable(box->text()), qPrintable(box->informativeText()));
        QAbstractButton *button = box->button(QMessageBox::Ok);
        if (!button)
            button = box->button(QMessageBox::Yes);
        if (button)
            button->click();
        else
            box->reject();
    } else if (modal->metaObject()->indexOfSlot("deleteClicked()") >= 0) {
        QMetaObject::invokeMethod(modal, "deleteClicked");
    }
}

bool setupRoad(const QString &base, QString *installPath)
{
    CSetupWindow window(true, QStringLiteral("lin64"), Setup, false, QString(), nullptr);
    window.showMainWidget();
    window.setTaskUrl(QUrl(base + QStringLiteral("/dist")));
    if (!waitFor([&] { return window.instPage || !window.errorText.isEmpty(); }) || !window.errorText.isEmpty())
        return fail("the task file was not read", &window);
    if (!shoot(window, "1-title"))
        return false;

    window.nextButton->click();
    auto *pathEdit = window.dirPage->pageWidget(nullptr)->findChild<QLineEdit *>();
    if (!pathEdit)
        return fail("no directory page");
    *installPath = pathEdit->text();
    if (*installPath != QDir::homePath() + QStringLiteral("/VORN-9"))
        return fail("the directory page proposes another folder than $HOME/VORN-9");
    if (!shoot(window, "2-directories"))
        return false;

    window.nextButton->click();
    auto *tree = window.selPage->pageWidget(nullptr)->findChild<QTreeWidget *>();
    if (!tree || window.currentPage() != static_cast<CSetupPage *>(window.selPage))
        return fail("the selection page did not come", &window);
    const QList<QTreeWidgetItem *> rows = tree->findItems(QStringLiteral("Examples"),
                                                         Qt::MatchExactly | Qt::MatchRecursive, 3);
    if (!rows.isEmpty())
        rows.first()->setCheckState(3, Qt::Checked);
    if (!shoot(window, "3-selection"))
        return false;

    window.nextButton->click();
    if (window.currentPage() != static_cast<CSetupPage *>(window.dnlPage))
        return fail("the download page did not come", &window);
    window.downloadButton->click();
    if (!waitFor([&] { return window.dnlPage->isComplete(); }))
        return fail("the download did not end", &window);
    if (!shoot(window, "4-downloads"))
        return false;

    window.nextButton->click();
    if (window.currentPage() != static_cast<CSetupPage *>(window.instPage))
        return fail("the installation page did not come", &window);
    window.installButton->click();
    if (!waitFor([&] { return window.finishButton->isVisible(); }))
        return fail("the installation did not end", &window);
    return shoot(window, "5-installation");
}

bool updateRoad(const QString &base)
{
    CSetupWindow window(true, QStringLiteral("lin64"), CheckActive, false, QString(), nullptr);
    window.expertMode = true;
    window.setTaskUrl(QUrl(base + QStringLiteral("/updates")));
    if (!waitFor([&] { return window.ulistPage && window.topWidget()->isVisible(); }))
        return fail("the update list did not come", &window);
    auto *table = window.ulistPage->pageWidget(nullptr)->findChild<QTableWidget *>();
    if (!table || table->rowCount() < 2)
        return fail("the update list is short", &window);
    // The two released updates; the newest row, on hold, stays unchecked.
    table->item(1, 0)->setCheckState(Qt::Checked);
    if (!shoot(window, "6-update-list"))
        return false;

    window.nextButton->click();
    if (!waitFor([&] { return window.currentPage() == static_cast<CSetupPage *>(window.updatePage); }))
        return fail("the update page did not come", &window);
    window.applyButton->click();
    if (!waitFor([&] { return window.finishButton->isVisible(); }))
        return fail("the update did not end", &window);
    if (QWidget *top = window.topWidget())
        top->activateWindow();
    return shoot(window, "7-update");
}

} // namespace

int main(int argc, char **argv)
{
    // The installation, settings, registry stand-in and shortcut folders of
    // these runs stay out of the user's home; the update run inherits the
    // Setup run's.
    std::unique_ptr<QTemporaryDir> temporaryHome;
    if (qEnvironmentVariableIsEmpty("VORN_SCREENSHOT_HOME")) {
        temporaryHome = std::make_unique<QTemporaryDir>();
        qputenv("VORN_SCREENSHOT_HOME", temporaryHome->path().toUtf8());
    }
    const QByteArray home = qgetenv("VORN_SCREENSHOT_HOME");
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    qputenv("XDG_DATA_HOME", home + "/.local/share");
    qputenv("XDG_CACHE_HOME", home + "/.cache");
    qputenv("XDG_RUNTIME_DIR", home + "/.runtime");
    QDir().mkpath(QString::fromLocal8Bit(home + "/.runtime"));
    QFile::setPermissions(QString::fromLocal8Bit(home + "/.runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // An installation named there would take the directory page's place.
    qunsetenv("VORN");
    // As a user, even when run as root: nothing is written outside the home.
    platform::setAdminProbe([] { return false; });
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool updateChild = args.size() == 4 && args.at(1) == QLatin1String("--update");
    if (args.size() != 3 && !updateChild) {
        std::fprintf(stderr, "usage: %s BASE_URL OUT_DIR\n", argv[0]);
        return 2;
    }
    const QString base = args.at(updateChild ? 2 : 1);
    outDir = QFileInfo(args.at(updateChild ? 3 : 2)).absoluteFilePath();
    QDir().mkpath(outDir);
    registerInstallPages();
    registerUpdatePages();
    QTimer modals;
    QObject::connect(&modals, &QTimer::timeout, &answerModals);
    modals.start(100);

    if (updateChild)
        return updateRoad(base) ? 0 : 1;

    QString installPath;
    if (!setupRoad(base, &installPath))
        return 1;
    const QString child = installPath + QStringLiteral("/VORN/bin/vorn-example-screenshots");
    if (!QFile::copy(QCoreApplication::applicationFilePath(), child))
        return fail("cannot copy the driver into the installed suite"), 1;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(child, {QStringLiteral("--update"), base, outDir});
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return fail("the update road did not end"), 1;
    return process.exitCode();
}
