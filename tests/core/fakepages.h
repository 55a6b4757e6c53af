/*
 * Gives tests six scripted pages and the functions that put them into the page factory in place of
 * real ones. A page built through createFake is remembered in its class's last pointer, through
 * which a test changes the answers or raises signals. Logged calls from all the pages go into one
 * shared list, so their order across pages can be checked. Starting a download or an update posts
 * the finish signal through a zero timer and therefore needs a running event loop. Nothing here
 * clears the log or the last pointers between tests.
 */
#pragma once
// Stand-ins for the pages that the installation and update libraries build:
// each records the window's calls in fakeLog and answers from plain fields,
// so tests can steer navigation and the automatic road.  They read their
// buttons from the task file like the real pages do.

#include "core/pagefactory.h"
#include "core/pageinterfaces.h"

#include <QDomElement>
#include <QLabel>
#include <QStringList>
#include <QTimer>
#include <QUrl>

// An inline variable is one object for the whole program, even when several source files include
// this header. Entries start with a page prefix such as "sel." or "dnl.", which keeps equal method
// names apart.
inline QStringList fakeLog;

// Makes a distinct pointer value from a number, for comparing and counting only. No object lies
// behind it, so it must never be dereferenced. fakeComponent(1) is address 16 and fakeComponent(2)
// is address 32; 0 would give null.
inline CCompData *fakeComponent(quintptr n)
{
    return reinterpret_cast<CCompData *>(n * 16);
}

// Works like fakeComponent for update lists. The numbers have fixed roles in the pages below: 1 is
// the server list, 2 the restore list and 3 the task list.
inline CUpdateData *fakeList(quintptr n)
{
    return reinterpret_cast<CUpdateData *>(n * 16);
}

class FakeSelPage : public CSetupSelPage
{
public:
    using CSetupSelPage::CSetupSelPage;
    // Set by createFake and not owning. It is not reset when the page is destroyed, so use it only
    // while that page exists. Each page class has its own.
    static inline FakeSelPage *last = nullptr;

    // Keeps the text for the test to inspect but does not parse it; components() answers from
    // comps whatever the listing says.
    bool readComponents(const QDomElement &element, const QString &text) override
    {
        listing = text;
        readButtons(element);
        return true;
    }
    QStringList requiredPrograms() const override { return required; }
    int checkPackages() override
    {
        fakeLog << QStringLiteral("sel.checkPackages");
        return packagesResult;
    }
    void markInstalled(const QString &dir) override { fakeLog << QStringLiteral("sel.markInstalled(%1)").arg(dir); }
    // Independent of comps: by default it answers 1 while components() returns two entries. A test
    // that changes one has to set the other as well if they should agree.
    int installCount() const override { return installs; }
    QList<CCompData *> components() const override { return comps; }

    QString listing;
    QStringList required;
    int packagesResult = 0;
    int installs = 1;
    QList<CCompData *> comps{fakeComponent(1), fakeComponent(2)};
};

class FakeDirPage : public CSetupDirPage
{
public:
    using CSetupDirPage::CSetupDirPage;
    static inline FakeDirPage *last = nullptr;

    bool readXml(const QDomElement &element) override
    {
        readButtons(element);
        return true;
    }
    // Logs before answering, as prepareDirectory does, so a refused step still shows up in the
    // log.
    bool checkPathCharacters() override
    {
        fakeLog << QStringLiteral("dir.checkPathCharacters");
        return charactersOk;
    }
    bool prepareDirectory() override
    {
        fakeLog << QStringLiteral("dir.prepareDirectory");
        return prepareOk;
    }
    // The fixed directories differ from one another, so a log entry such as
    // "inst.setTempDir(/inst/vornsm_tmp)" shows which of them was handed on.
    QString installDir() const override { return QStringLiteral("/inst/VORN"); }
    QString tempDir() const override { return QStringLiteral("/inst/vornsm_tmp"); }
    QString path() const override { return QStringLiteral("/inst"); }
    bool modifyRcFiles() const override { return false; }
    bool elevated() const override { return true; }
    QString productKey() const override { return QStringLiteral("VORN-9"); }

    bool charactersOk = true;
    bool prepareOk = true;
};

class FakeDnlPage : public CSetupDnlPage
{
public:
    using CSetupDnlPage::CSetupDnlPage;
    static inline FakeDnlPage *last = nullptr;

    bool readXml(const QDomElement &element) override
    {
        readButtons(element);
        return true;
    }
    void setTaskUrl(const QUrl &url) override { fakeLog << QStringLiteral("dnl.setTaskUrl(%1)").arg(url.toString()); }
    void setDownloadDir(const QString &dir) override { fakeLog << QStringLiteral("dnl.setDownloadDir(%1)").arg(dir); }
    // Logs only the number of components, so a different list of the same length gives the same
    // entry.
    void fillComponentTable(const QList<CCompData *> &list) override
    {
        fakeLog << QStringLiteral("dnl.fillComponentTable(%1)").arg(list.size());
    }
    // Recognises the list by its address: "task" appears only for fakeList(3), the value that
    // FakeUListPage::taskData() returns.
    void fillUpdateTable(CUpdateData *list) override
    {
        fakeLog << QStringLiteral("dnl.fillUpdateTable(%1)").arg(list == fakeList(3) ? "task" : "other");
    }
    void startDownload(QLabel *label, qtx::DownloadManager *manager) override
    {
        fakeLog << QStringLiteral("dnl.startDownload(%1,%2)").arg(label ? "label" : "none", manager ? "manager" : "none");
        // The zero timer emits the signal from the event loop, after the caller of startDownload
        // has returned, and not in the middle of its call. Passing this as context drops the
        // signal if the page is deleted first. With finishAtOnce off, the download stays open
        // until the test emits the signal itself.
        if (finishAtOnce)
            QTimer::singleShot(0, this, [this] { emit downloadHasFinished(); });
    }
    void stopDownload() override { fakeLog << QStringLiteral("dnl.stopDownload"); }
    bool isComplete() const override { return complete; }

    // What a new page answers to isComplete().
    static inline bool completeAtStart = true;
    // Copied from completeAtStart when the page is built. Set the static before the page is
    // created, or change this field through last afterwards. The static keeps its value for later
    // pages, so a test that alters it must set it back.
    bool complete = completeAtStart;
    bool finishAtOnce = true;
};

class FakeInstPage : public CSetupInstPage
{
public:
    using CSetupInstPage::CSetupInstPage;
    static inline FakeInstPage *last = nullptr;

    bool readXml(const QDomElement &element) override
    {
        readButtons(element);
        showInstallButton(true);
        return true;
    }
    void setInstallDir(const QString &dir) override { fakeLog << QStringLiteral("inst.setInstallDir(%1)").arg(dir); }
    void setModifyRcFiles(bool modify) override { fakeLog << QStringLiteral("inst.setModifyRcFiles(%1)").arg(modify); }
    QList<CCompData *> components() const override { return comps; }
    // The list is stored so that components() returns what was last set; before the first call it
    // is empty.
    void setComponents(const QList<CCompData *> &list) override
    {
        fakeLog << QStringLiteral("inst.setComponents(%1)").arg(list.size());
        comps = list;
    }
    void setTempDir(const QString &dir) override { fakeLog << QStringLiteral("inst.setTempDir(%1)").arg(dir); }
    void setInstallPath(const QString &path) override { fakeLog << QStringLiteral("inst.setInstallPath(%1)").arg(path); }
    void setElevated(bool on) override { fakeLog << QStringLiteral("inst.setElevated(%1)").arg(on); }
    void setProductKey(const QString &key) override { fakeLog << QStringLiteral("inst.setProductKey(%1)").arg(key); }
    void prepareInstallation() override { fakeLog << QStringLiteral("inst.prepareInstallation"); }
    void setUnpackScripts(bool writeFiles, const QMap<QString, QByteArray> &data,
                          const QMap<QString, QString> &paths) override
    {
        // QMap keeps its keys sorted, so the entry does not depend on insertion order: scripts
        // added as "b" then "a" are logged as "a+b". The paths are joined in the order of their
        // keys, and the script contents are not logged. The flag fills %1 first, then the
        // two-string arg() fills %2 and %3 in one pass, so a percent sign in a name is not
        // expanded.
        fakeLog << QStringLiteral("inst.setUnpackScripts(%1,%2,%3)")
                       .arg(writeFiles)
                       .arg(QStringList(data.keys()).join(QLatin1Char('+')), QStringList(paths.values()).join(QLatin1Char('+')));
    }
    // Only logs. Unlike the download and update pages it emits nothing, so the test has to raise
    // what should follow.
    void startInstallation(QLabel *label, bool expert, bool verbose) override
    {
        fakeLog << QStringLiteral("inst.startInstallation(%1,%2,%3)").arg(label ? "label" : "none").arg(expert).arg(verbose);
    }
    void interruptInstallation() override { fakeLog << QStringLiteral("inst.interruptInstallation"); }
    void removeTemporaryFiles(const QMap<QString, QString> &paths) override
    {
        fakeLog << QStringLiteral("inst.removeTemporaryFiles(%1)").arg(paths.size());
    }

    // This and the next two methods let a test send the page's signals at a moment of its
    // choosing.
    void announce(const QString &text) { emit setInstBtnText(text); }
    void announceVerbose(bool on) { emit activateVbCheckBox(on); }
    void announceClose(bool keep) { emit finishAsClose(keep); }

    QList<CCompData *> comps;
};

class FakeUListPage : public CSetupUListPage
{
public:
    using CSetupUListPage::CSetupUListPage;
    static inline FakeUListPage *last = nullptr;

    bool readXml(const QDomElement &element) override
    {
        readButtons(element);
        return true;
    }
    void setDirectories(const QString &program, const QString &restore) override
    {
        fakeLog << QStringLiteral("ulist.setDirectories(%1,%2)").arg(program, restore);
    }
    // The fetched list reads like "new=2 total=5 ids=101,102 fail=4".
    int setUpdateData(const QString &text, bool quiet) override
    {
        // For "new=2 total=5 ids=101,102 fail=4" this sets newCount to 2, totalCount to 5 and ids
        // to two entries, and returns 4. Words with other keys are ignored. Fields whose word is
        // absent keep their value, so a second list without "fail=" on the same page returns 4
        // again.
        serverText = text;
        fakeLog << QStringLiteral("ulist.setUpdateData(%1,%2)").arg(text.trimmed()).arg(quiet);
        for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QString key = word.section(QLatin1Char('='), 0, 0);
            // The text is split at spaces only, so a line break at its end sticks to the last
            // value and is trimmed here.
            const QString value = word.section(QLatin1Char('='), 1).trimmed();
            if (key == QLatin1String("new"))
                newCount = value.toInt();
            else if (key == QLatin1String("total"))
                totalCount = value.toInt();
            else if (key == QLatin1String("ids"))
                ids = value.split(QLatin1Char(','));
            else if (key == QLatin1String("fail"))
                updateDataResult = value.toInt();
            else if (key == QLatin1String("balance"))
                balance = value.toInt();
            else if (key == QLatin1String("notasks"))
                taskListNotEmpty = false;
        }
        return updateDataResult;
    }
    QString lastError() const override { return QStringLiteral("list failure"); }
    int newUpdateCount() const override { return newCount; }
    int updateCount() const override { return totalCount; }
    int markBalance() const override { return balance; }
    QStringList newUpdateIds() const override { return ids; }
    QString updateDescription(const QString &id) const override { return QStringLiteral("about ") + id; }
    // Answers with newCount, so "new=" in the fetched text steers this result and newUpdateCount()
    // together.
    int selectNewUpdates() override
    {
        fakeLog << QStringLiteral("ulist.selectNewUpdates");
        return newCount;
    }
    // True until a fetched text contains the word "notasks". No later text sets it back; the test
    // has to do that through taskListNotEmpty.
    bool makeTaskList() override
    {
        fakeLog << QStringLiteral("ulist.makeTaskList");
        return taskListNotEmpty;
    }
    CUpdateData *taskData() const override { return fakeList(3); }
    QString downloadDirectory() const override { return QStringLiteral("/suite/restore/tmp"); }
    CUpdateData *serverList() const override { return fakeList(1); }
    CUpdateData *restoreList() const override { return fakeList(2); }
    bool restoreListChanged() const override { return false; }

    QString serverText;
    int updateDataResult = 0;
    int newCount = 0;
    int totalCount = 0;
    int balance = 0;
    QStringList ids;
    bool taskListNotEmpty = true;
};

class FakeUpdatePage : public CSetupUpdatePage
{
public:
    using CSetupUpdatePage::CSetupUpdatePage;
    static inline FakeUpdatePage *last = nullptr;

    bool readXml(const QDomElement &element) override
    {
        readButtons(element);
        return true;
    }
    void setRestoreDirectory(const QString &dir) override { fakeLog << QStringLiteral("update.setRestoreDirectory(%1)").arg(dir); }
    void setProgramDirectory(const QString &dir) override { fakeLog << QStringLiteral("update.setProgramDirectory(%1)").arg(dir); }
    void setTempDirectory(const QString &dir) override { fakeLog << QStringLiteral("update.setTempDirectory(%1)").arg(dir); }
    // Checks each list against its role by address. Lists passed in swapped order are logged as
    // "update.setUpdateLists(?,?)".
    void setUpdateLists(CUpdateData *server, CUpdateData *restore) override
    {
        fakeLog << QStringLiteral("update.setUpdateLists(%1,%2)")
                       .arg(server == fakeList(1) ? "server" : "?", restore == fakeList(2) ? "restore" : "?");
    }
    void start(QLabel *label) override
    {
        fakeLog << QStringLiteral("update.start(%1)").arg(label ? "label" : "none");
        // Posted like the finish of a download, but with no switch to hold it back. stopUpdate()
        // does not cancel it, and isRunning() answers false even while the signal is pending.
        QTimer::singleShot(0, this, [this] { emit updateHasFinished(); });
    }
    void stopUpdate() override { fakeLog << QStringLiteral("update.stopUpdate"); }
    bool isRunning() const override { return false; }
    bool isInterrupted() const override { return false; }
};

// Each instantiation is a plain function that the page factory can store. The new page goes to the
// caller, and last merely observes it; building another page of the same class moves last to the
// newer one.
template <class Page>
CSetupPage *createFake(int *runMode)
{
    auto *page = new Page(runMode);
    Page::last = page;
    return page;
}

// Registers every fake under its template; unregisterFakePages undoes it.
inline void registerFakePages()
{
    registerPageTemplate(QStringLiteral("composition"), createFake<FakeSelPage>);
    registerPageTemplate(QStringLiteral("directories"), createFake<FakeDirPage>);
    registerPageTemplate(QStringLiteral("downloads"), createFake<FakeDnlPage>);
    registerPageTemplate(QStringLiteral("install"), createFake<FakeInstPage>);
    registerPageTemplate(QStringLiteral("update_list"), createFake<FakeUListPage>);
    registerPageTemplate(QStringLiteral("update"), createFake<FakeUpdatePage>);
}

// The names must match those in registerFakePages: one added only there would stay registered
// after the test. The log and the last pointers are left as they are.
inline void unregisterFakePages()
{
    for (const char *name : {"composition", "directories", "downloads", "install", "update_list", "update"})
        registerPageTemplate(QString::fromLatin1(name), nullptr);
}
