#pragma once
// The page of template "directories": the installation path, proposed,
// remembered, judged while it is typed and prepared when the user moves on.

#include "core/pageinterfaces.h"

#include <QString>
#include <QStringList>

class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class CustomLineEdit;

class CDirectoryPage : public CSetupDirPage
{
    Q_OBJECT
public:
    explicit CDirectoryPage(int *runMode, QObject *parent = nullptr);
    ~CDirectoryPage() override;

    void buildPage() override;
    bool readXml(const QDomElement &pageElement) override;
    void saveSettings(QSettings *settings) override;
    void loadSettings(QSettings *settings) override;

    bool checkPathCharacters() override;
    bool prepareDirectory() override;
    QString installDir() const override;
    QString tempDir() const override;
    QString path() const override;
    bool modifyRcFiles() const override;
    bool elevated() const override;
    QString productKey() const override;

    QString settingsGroup() const;
    QString registryKey() const;
    QString readInstallDir() const;
    void writeInstallDir(const QString &value);

    // Judges the path, shows the verdict and enables Next when it is good.
    // A folder that holds an installation locks the page to it only once the
    // user has settled on the path: not while it is being typed.
    void checkPath(const QString &path, bool browse, bool settled = true);

    // How many running processes have one of `names` (lower case) as their
    // executable's name and may be signalled; with `terminate` each is asked
    // to end.  When `insideFolder` is given, only processes whose executable
    // lies inside it count.  -1 when the process table cannot be read.
    int killProcesses(const QStringList &names, bool terminate, const QString &insideFolder = QString());

    // Where the search for an installation above the program starts; the
    // executable's folder unless set.
    void setProgramDirectory(const QString &directory);

    // The path as last judged: absolute and clean; empty without a page
    // widget.
    QString resolvedPath() const;

    QVBoxLayout *pageLayout = nullptr;
    QGridLayout *grid = nullptr;
    QLabel *titleLabel = nullptr;
    QLabel *captionLabel = nullptr;
    QLabel *statusLabel = nullptr;
    QLabel *noteLabel = nullptr;
    CustomLineEdit *pathEdit = nullptr;
    QPushButton *browseButton = nullptr;
    int installedHere = 0;

public slots:
    void browseClicked();
    void onTextEdited(QString spath);
    // The user has left the path, or pressed Return in it.
    void pathSettled();

protected:
    // Every rename of the in-use probe goes through here: the system's
    // error number, 0 when the rename worked.
    virtual int renameFolder(const QString &from, const QString &to);

private:
    // The folder holding an installation near the program or named by the
    // environment; empty when there is none.
    QString findInstallation() const;
    bool holdsInstallation(const QString &folder) const;
    QString backupName(const QString &folder, bool *allTaken) const;
    bool renameBack();
    // Ends "node.exe" processes inside `folder` and waits a little for them
    // to let go of it; true when the folder is free afterwards.
    bool stopNodeProcessesIn(const QString &folder);
    QString absoluteFromWorkingDirectory(const QString &text) const;
    // Locks the editor and the browse button to the installation that the
    // last verdict found.
    void lockToInstallation();
    int critical(const QString &title, const QString &text);
    static QString accessDeniedText(const QString &folder);

    QString productFolder;
    QString restoreIndex;
    QString productKeyName;
    bool elevatedRun = false;
    bool firstPrepare = true;
    QString programDirectory;
    // The editor text of the last verdict and the absolute path it stood for.
    QString judgedText;
    QString judgedPath;
    // An in-use probe that moved the folder and could not move it back.
    QString strandedFrom;
    QString strandedAt;
};
