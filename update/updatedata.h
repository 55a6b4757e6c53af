#pragma once
// One update list ("updates.xml" on the server, "restores.xml" in an
// installation) and the bundle engine that works on it: writing bundles and
// restore packages, applying and removing them.
//
// Errors come back as text, empty on success; nothing here shows a message.
// Log lines go through log(): printed in verbose runs and appended to an
// attached view.  The engine is headless: a view is any object with a slot
// append(QString) (the update page's QTextEdit), so no widget code is linked.

#include "update/prefixset.h"
#include "update/updateitem.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

class QDataStream;
class QDir;
class QDomDocument;
class QFile;
class QFileInfo;

// A file for a bundle.  With a folder in below it is found from there as the
// kernel would find it, and refused when it lies outside; without one it is
// opened by its path.
struct PackSource
{
    QString path;     // as named in messages
    QString below;    // the folder it must lie in, or empty
    QString relative; // its path below that folder
    QString base;     // the source base as written, when below is that base
};

class CUpdateData : public QObject
{
    Q_OBJECT
public:
    explicit CUpdateData(QObject *parent = nullptr);
    ~CUpdateData() override;

    // --- the list
    QString readUpdates(const QString &text);
    QString readUpdatesXml(const QDomDocument &document);
    QString readUpdatesFile(const QString &path, bool missingAllowed, QByteArray *bytes = nullptr);
    QString updatesXml() const;
    QString writeUpdatesFile(const QString &path) const;
    QString initDirectory(const QString &version, const QString &directory, bool verbose);
    QString removeUpdateRecord(const QString &id, const QString &directory, bool verbose);
    void clear();
    void copyFrom(const CUpdateData &other);
    CUpdateItem *findItem(const QString &id) const;
    // The first record of each id, for lookups in long lists; valid until the
    // list changes.
    QHash<QString, CUpdateItem *> idIndex() const;
    // The first id that a later record names again; empty when none does.
    QString repeatedId() const;
    QString lastId() const;
    int count() const;
    void trimList(const QString &lastInstalledId, bool showOnHold);
    bool lacksRestoreData() const;

    // Attaches the view that log lines are appended to (null detaches).  The
    // view needs a slot append(QString); without one it is not attached and
    // false is returned.
    bool setLogView(QObject *view);
    void log(const QString &text, bool verbose);

    // Ids name files (id + suffix), so only plain names are accepted.
    static bool isPlainId(const QString &id);

    // --- bundles and restore packages
    QString makeBundle(const QString &bundleDir, const QString &id, bool onhold, bool blocking,
                       const QString &date, const QString &description,
                       const QStringList &copyDestinations, const QStringList &copySources,
                       const QStringList &replaceDestinations, const QStringList &replaceSources,
                       const QStringList &removeList, const QStringList &backupList,
                       const QStringList &permissionList, const QStringList &linkNames,
                       const QStringList &linkTargets, const QStringList &commands,
                       const QString &message, bool force, bool verbose);
    void collectFiles(const QStringList &destinations, const QStringList &sources,
                      QList<PackSource> &outSources, QStringList &outDestinations, bool verbose,
                      QString &error);
    void packFiles(const QList<PackSource> &sources, qint64 &total, QDataStream &stream, bool verbose,
                   QString &error);
    QString permissionCode(int permissions) const;
    int targetPermissions(const QFile &target, const QString &relativePath, const QDir &rootDir,
                          const QStringList &parts, bool verbose);

    QString applyBundle(const QString &id, const QString &md5, const QString &bundleDir,
                        const QString &rootDir, CUpdateData *restoreList,
                        const QString &restoreDir, bool verbose, bool remove);
    void removeFiles(const QString &baseDir, const QStringList &entries, bool verbose);
    void removeDirectoryContents(const QString &dir, bool verbose);
    bool isWritable(const QString &path) const;
    bool isWritableAbsolute(const QString &path) const;

    // bundleList: the list that applies the bundle, whose exclusions say
    // what the bundle leaves alone (null: this list's).
    QString makeRestorePackage(const QString &id, const QString &restoreDir, const QString &root,
                               const QString &date, const QString &description,
                               const QString &message, const QStringList &copyDestinations,
                               const QStringList &replaceDestinations,
                               const QStringList &removeList, const QStringList &backupList,
                               const QStringList &permissionList, const QStringList &linkNames,
                               const QStringList &commands, bool force, bool verbose,
                               const CUpdateData *bundleList = nullptr);

    // --- maintainer tools (description files, bundles built from them, and
    // the derivation, summary and release of published updates: description.cpp,
    // derivation.cpp)
    QString makeBundleFromDescription(const QString &updateDir, const QString &descriptionFile,
                                      bool force, bool verbose);
    QString writeDescriptionTemplate(const QString &id, const QString &onholdText,
                                     const QString &blockingText, const QString &description,
                                     const QString &sourceBase, const QStringList &copyDestinations,
                                     const QStringList &copySources,
                                     const QStringList &replaceDestinations,
                                     const QStringList &replaceSources, const QStringList &linkNames,
                                     const QStringList &linkTargets, const QStringList &removeList,
                                     const QStringList &backupList, const QStringList &permissionList,
                                     const QStringList &commands, const QString &message) const;
    void writeSampleDescription() const;
    void inspectBundle(const QString &bundleFile) const;

    // Tree walks never go through links; links in the new tree are carried
    // as links (given link lists) and must lead to something inside it;
    // special files are refused; see treewalk.h.  The permission list of
    // diffTrees is appended to, the other lists replaced.
    QString listTree(const QString &newTree, QStringList &copyDestinations,
                     QStringList &copySources, bool verbose, QStringList *linkNames = nullptr,
                     QStringList *linkTargets = nullptr);
    QString diffTrees(const QString &oldTree, const QString &newTree,
                      QStringList &copyDestinations, QStringList &copySources,
                      QStringList &removeList, QStringList &permissionList, bool verbose,
                      QStringList *linkNames = nullptr, QStringList *linkTargets = nullptr);
    // Writes the next id + ".dsc" into the current directory and leaves the
    // id in removedId.
    QString compareTrees(const QString &newTree, const QString &oldTree,
                         const QString &skeletonFile, bool verbose);
    QString deriveDescription(const QString &updateDir, const QString &newTree,
                              const QString &oldTree, const QString &skeletonFile, bool verbose);
    QString applyAllBundles(const QString &updateDir, const QString &root,
                            CUpdateData *restoreList, const QString &restoreDir, bool verbose,
                            bool remove);
    QString deriveFromBundles(const QString &updateDir, const QString &newTree,
                              const QString &workingDir, const QString &skeletonFile, bool verbose);
    QString writeSummary(const QString &updateDir, const QString &outputFile);
    QString withdrawLastUpdate(const QString &updateDir, bool force, bool verbose);
    QString markReleased(const QString &updateDir, bool verbose);
    QString permissionCodeOf(const QFileInfo &info) const;
    QString getRemovedId() const { return removedId; }

    QString version = QStringLiteral("v1.02");
    QString listFileName = QStringLiteral("updates.xml");
    QString suffix = QStringLiteral(".pck");
    QList<CUpdateItem *> items;
    QPointer<QObject> logView;
    QString removedId;
    int exePermissions = 0x7775;
    int datPermissions = 0x6664;
    int executeMask = 0x1111;
    bool processFinished = false;
    // Set by applyBundle once it has begun to change the tree: a failure
    // after that point leaves the tree half-changed.
    bool treeChanged = false;
    QStringList excludedPaths;
    QStringList excludedAbsolutePaths;

public slots:
    void process_finished(int exitCode, QProcess::ExitStatus exitStatus);
    void printProcMessage(QString msg);

private:
    // Value of a permission code from a package, or -1 when it is no valid code.
    int codeValue(const QString &code) const;
    // Removes what stands at path (named shown in messages) as itself: a
    // file or link is unlinked, a folder removed with all it holds, depth
    // first.  The first failure's error text, empty on success; nothing
    // there is no failure, nor is one the exclusions silence.  With
    // keepGoing the rest is still tried after a failure.
    QString removeEntry(const QString &shown, const QString &path, bool keepGoing, bool verbose);

    // Set while a restore package is written: its sources are installation
    // paths, taken as they are (neither "$" nor "\" in them means anything),
    // and its record reaches the list file only once the package is in
    // place.  It is readable by its owner only, unless everything it copies
    // is readable by everyone (m_sharedRestorePackage).
    bool m_writingRestorePackage = false;
    bool m_sharedRestorePackage = false;
    // Set while a description is built: the sources it put this base in
    // front of must lie below it.
    QString m_sourceBase;
    // Where applyBundle inflates records before they go into place; empty:
    // beside the bundle.  A replay sets it, as it only reads the bundles.
    QString m_stagingDir;
    mutable PrefixSet m_excludedLookup;
    mutable PrefixSet m_excludedAbsoluteLookup;

    Q_DISABLE_COPY(CUpdateData)
};

// Why a file shown as `shown` cannot become the entry `relative` (an entry's
// path ends at ":", and a backslash would be read as "/"); empty when it can.
QString uncarriedName(const QString &relative, const QString &shown);

// Appends the compressed contents of the open file (named shown in messages)
// to the bundle that stream writes and adds its size to total.  Error text,
// empty on success.
QString packFile(QFile &file, const QString &shown, QDataStream &stream, qint64 &total, bool verbose);
