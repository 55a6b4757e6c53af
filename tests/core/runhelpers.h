#pragma once
// Starting and ending a run of the window inside a test: the task file lies in
// a local folder that is given as the task location, as "-uri" does.

#include "core/setupwindow.h"
#include "core/setuppage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <memory>

class TaskFolder
{
public:
    TaskFolder() = default;
    QString path() const { return m_dir.path(); }
    QUrl url() const { return QUrl::fromLocalFile(m_dir.path()); }
    void write(const QString &name, const QByteArray &content)
    {
        const QString file = m_dir.filePath(name);
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        if (out.open(QIODevice::WriteOnly))
            out.write(content);
    }

private:
    QTemporaryDir m_dir;
};

// A window as the runner makes it: shown in Setup runs.
inline std::unique_ptr<CSetupWindow> startRun(bool withGui, int mode, const QUrl &taskUrl,
                                              const QString &stamp = QString(), bool downloadOnly = false)
{
    auto window = std::make_unique<CSetupWindow>(withGui, QStringLiteral("win64"), mode, downloadOnly, stamp, nullptr);
    if (withGui && mode < CheckSilent)
        window->showMainWidget();
    if (!taskUrl.isEmpty())
        window->setTaskUrl(taskUrl);
    return window;
}

// Destroys the window and, since they outlive it by design, its main widget
// and pages.
inline void endRun(std::unique_ptr<CSetupWindow> &window)
{
    if (!window)
        return;
    QWidget *top = window->topWidget();
    const QList<CSetupPage *> pages = window->pages;
    window.reset();
    delete top;
    qDeleteAll(pages);
}

inline void clearSettings()
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("VORN"), QStringLiteral("duraza"));
    settings.clear();
    settings.sync();
}

// Runs the application's event loop as the runner does, until the run quits
// (its result) or limitMs pass (99).
inline int runEventLoop(int limitMs = 15000)
{
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(limitMs);
    return QCoreApplication::exec();
}

// The suite folder that these programs run from (…/VORN/), set up as an
// installation with a restore directory.
inline QString prepareSuite()
{
    const QString root = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/..")) + QLatin1Char('/');
    QDir().mkpath(root + QStringLiteral("restore"));
    return root;
}
