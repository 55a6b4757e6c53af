#pragma once
// The page of template "install": offers leftover or removed directories for
// deletion, writes the parameter file, runs the unpack script fetched from the
// server with that file and its log file, echoes the log, and finishes the run
// (shortcut folders after a complete removal, component web pages at quit,
// temporary files on Finish).

#include "core/pageinterfaces.h"
#include "platform/sessionprocess.h"

#include <QMap>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

class QLabel;
class QTextEdit;
class QVBoxLayout;
class CSetupLogEcho;

class CInstallPage : public CSetupInstPage
{
    Q_OBJECT
public:
    explicit CInstallPage(int *runMode, QObject *parent = nullptr);
    ~CInstallPage() override;

    void buildPage() override;
    int pageType() override { return InstPage; }
    bool readXml(const QDomElement &pageElement) override;

    void setInstallDir(const QString &installDir) override;
    void setModifyRcFiles(bool modify) override;
    QList<CCompData *> components() const override { return m_components; }
    void setComponents(const QList<CCompData *> &components) override { m_components = components; }
    void setTempDir(const QString &tempDir) override;
    void setInstallPath(const QString &path) override;
    void setElevated(bool elevated_) override { elevated = elevated_; }
    void setProductKey(const QString &productKey_) override { productKey = productKey_; }
    void prepareInstallation() override;
    void setUnpackScripts(bool writeFiles, const QMap<QString, QByteArray> &fetchedData,
                          const QMap<QString, QString> &fetchedPaths) override;
    void startInstallation(QLabel *statusLabel, bool expert, bool verbose) override;
    void interruptInstallation() override;
    void removeTemporaryFiles(const QMap<QString, QString> &fetchedPaths) override;

    void setStatusText(const QString &text);

    // The shortcut files that the suite's installation makes.
    static QStringList shortcutNames();
    // Replaces "%NAME%" by the environment variable's value; a value that
    // names itself again is not expanded without end.
    static QString expandVariables(const QString &text);
    // Where the suite's shortcut folders lie when no stand-in value names the
    // place: "Programs" or "Desktop".  Empty when there is none.
    static QString shortcutLocation(const QString &valueName, bool elevated);

    QString tempDir;
    QString installPath;
    QString installDir;
    QString unpackScript;
    QString message;
    // The current run's script; every program it starts is in its session.
    platform::SessionProcess *process;
    QVBoxLayout *layout = nullptr;
    QLabel *titleLabel = nullptr;
    QTextEdit *logView = nullptr;
    QLabel *statusLabel = nullptr;
    QString modifyRcFiles;
    CSetupLogEcho *logEcho;
    bool interrupted = false;
    bool verbose = false;
    bool expert = false;
    QString errorText;
    bool filesWritten = false;
    bool elevated = false;
    QString productKey;

protected slots:
    void go();
    void finishInstallation();
    void cancelInstallation();
    void closeInstallation(bool keep_tmp);
    void readProcessStderr();
    void processFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void displayLogFile(QString line);
    void openComponentUrl();
    void processError(QProcess::ProcessError error);
    // The log echo has read what the script wrote up to its end.
    void scriptLogRead();

private:
    QString writeFetchedFile(bool writeFiles, const QString &key, const QMap<QString, QByteArray> &fetchedData,
                             const QMap<QString, QString> &fetchedPaths);
    // Writes every unpack file not yet written; false, with each failure
    // in the log view, when one of them could not be written whole.
    bool writeUnpackFiles();
    // The file is replaced only when every byte reached the disk; a failure
    // is named in the log view and the file is kept to be written again.
    bool writeExecutableFile(const QString &path, const QByteArray &bytes);
    // Kills what is left of the previous run and, when its end may still
    // be on its way, gives the new run a process of its own.
    void renewProcess();
    void connectProcess();
    // The deletion list the user agreed to; false when the run goes no
    // further: called off by the user, or with `fault` naming why it cannot
    // be done.
    bool askForDeletions(QStringList *deletions, QString *fault);
    // Why `path` (absolute and clean) may not be offered for deletion, empty
    // when it may: what the parameter file refuses, and a folder that holds
    // this run's temporary folder.
    QString deletionRefusal(const QString &path) const;
    // Strictly below the installation path, by the path as written.
    bool insideInstallPath(const QString &path) const;
    void removeShortcutFolders();
    void removeShortcutFolder(const QString &valueName);
    void editRcFiles();
    void editRcFile(const QString &fileName, const QString &root, const QString &sourceCommand,
                    const QString &scriptSuffix);
    void log(const QString &text);
    // Runs `step` after `ms` unless the run has ended or another one has
    // begun by then.
    void afterDelay(int ms, void (CInstallPage::*step)());
    // The run stops before the script starts, the log view saying why.
    void stopBeforeScript(const QString &fault);
    // Install, Back and Cancel usable again, with the given status.
    void allowNewRun(const QString &status);
    // The ended script's result, once its log has been read.
    void reportResult();
    void showErrorText();

    QList<CCompData *> m_components;
    // Unpack files still to be written, by path.
    QMap<QString, QByteArray> m_unwritten;
    // Stopped runs whose end has not been seen yet.
    QList<QPointer<platform::SessionProcess>> m_retired;
    bool m_processConnected = false;
    // The current run's script has ended (and was not stopped): Stop no
    // longer applies, and the result below is shown once the log is read.
    bool m_resultStands = false;
    int m_exitCode = 0;
    bool m_awaitingLog = false;
    // Counts the runs begun and ended, so that a timer of one never acts on
    // another.
    quint64 m_run = 0;
};

// Empties the tree below `path`; `path` itself stays.
void clearDirectory(const QString &path);
