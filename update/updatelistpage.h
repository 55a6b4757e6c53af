#pragma once
// The page "update_list": reads the server's update list and the
// installation's restore list, shows them newest first with check boxes,
// turns the boxes into marks and builds the list of files to download.
// Without a page widget (check and automatic runs) it only reads, counts,
// marks and builds the task list.

#include "core/pageinterfaces.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

class QCheckBox;
class QLabel;
class CUpdateItem;
namespace qtx {
class Table;
}

class CUpdateListPage : public CSetupUListPage
{
    Q_OBJECT
public:
    explicit CUpdateListPage(int *runMode, QObject *parent = nullptr);
    ~CUpdateListPage() override;

    void buildPage() override;
    bool readXml(const QDomElement &pageElement) override;
    QString forwardButtonText() override;
    void saveSettings(QSettings *settings) override;
    void loadSettings(QSettings *settings) override;

    void setDirectories(const QString &programDirectory, const QString &restoreDirectory) override;
    int setUpdateData(const QString &serverText, bool quiet) override;
    QString lastError() const override { return m_lastError; }
    int newUpdateCount() const override;
    int updateCount() const override;
    int markBalance() const override { return m_markBalance; }
    QStringList newUpdateIds() const override;
    QString updateDescription(const QString &id) const override;
    int selectNewUpdates() override;
    bool makeTaskList() override;
    CUpdateData *taskData() const override { return m_taskList; }
    QString downloadDirectory() const override;
    CUpdateData *serverList() const override { return m_serverList; }
    CUpdateData *restoreList() const override { return m_restoreList; }
    CUpdateData *setAsideList() const { return m_setAsideList; }
    bool restoreListChanged() const override;
    bool serverListRefused() const override { return m_serverRefused; }
    QString interruptedUpdate() const override;
    QStringList setAsideUpdates() const override;
    void removeLeftovers() override;
    Refusal changeRefusal() const override;
    bool markInterruptedOnly() override;

    // Runs the alignment with the server when the server list carries
    // restore data; nothing in the run calls it.
    void alignIfRestoreData();

    QList<QPair<QString, QString>> packages;

public slots:
    void cellHasChanged(int row, int column);
    void itemSelectionHasChanged();
    void hideStateHasChanged(int state);

private:
    bool fillRow(int row, CUpdateItem *record, const CUpdateItem *installed);
    void makeItem(int row, int column, const QString &text, int alignment);
    void clearPackages();
    // Sets installed records aside from the first one that the server lists
    // otherwise; the reason when that cannot be done safely (nothing changed).
    QString alignWithServer();
    // Moves the installed records from index first on to the set-aside list.
    void setAsideFrom(int first);
    // How many installed records from the first the server lists at the
    // same places (by id, and with restore data by checksum), up to the one
    // named pending.
    int sharedPrefix(const QString &pending) const;
    // Drops the server's list, with lastError and, unless quiet, a message.
    void refuseServerList(const QString &error, bool quiet);
    bool hasLocalPackage(const CUpdateItem *record) const;
    void convertMarks();
    // Takes back what an earlier makeTaskList added, so that leaving the
    // page forwards again starts from the user's marks alone.
    void undoTaskList();
    // Something is to be taken out even with nothing marked: a half-done or
    // a set-aside update.
    bool removalDue() const;

    QLabel *m_titleLabel = nullptr;
    qtx::Table *m_table = nullptr;
    QLabel *m_statusLabel = nullptr;
    QLabel *m_descriptionLabel = nullptr;
    QCheckBox *m_hideInstalledBox = nullptr;
    int m_markBalance = 0;
    CUpdateData *m_taskList = nullptr;
    CUpdateData *m_serverList = nullptr;
    CUpdateData *m_restoreList = nullptr;
    CUpdateData *m_setAsideList = nullptr;
    // Position of each id in the server list, for updateDescription.
    QHash<QString, int> m_serverIndex;
    // Restore records that makeTaskList appended (copies of the set-aside ones).
    int m_appendedCount = 0;
    QString m_programDirectory;
    QString m_restoreDirectory;
    QString m_lastError;
    bool m_widthFixed = false;
    // restores.xml as setUpdateData read it, and the update that
    // update.pending named then.
    QByteArray m_restoreListRead;
    QString m_pendingRead;
    // Why update.pending could not be read then, when it stood.
    QString m_pendingUnreadable;
    bool m_serverRefused = false;
    // The installed updates stand in for a server list that is empty or
    // refused.
    bool m_serverMissing = false;
};
