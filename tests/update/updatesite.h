/*
 * Sets up an engine test around one base directory and gives the test the raw material for
 * updates. Published bundles are written from generated source files through the shared list
 * "published", and addServerRestoreData later walks that same list, so it belongs after the last
 * publishBundle call. fetch then moves finished packages from the publishing side to the
 * installation's download folder. Applying them to the installation is left to the caller, who
 * checks the outcome with read, data and restoreIds.
 */
#pragma once
// An installation ("VORN" with its restore directory) beside a publishing
// folder where the test builds bundles with the engine's own writer, as the
// maintainer does.  Bundle n writes "VORN/data/common.txt" ("common n") and
// "VORN/data/only<n>.txt".

#include "update/updatedata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <memory>

#include <unistd.h>

namespace vorntest {

class UpdateSite
{
public:
    // Existing content under base is kept, and the data folder is not made here: write creates it
    // on demand.
    explicit UpdateSite(const QString &base)
        : base(base)
    {
        QDir().mkpath(suite() + "bin");
        QDir().mkpath(restore() + "tmp");
        QDir().mkpath(publish());
        QDir().mkpath(sources());
        published.listFileName = QStringLiteral("updates.xml");
    }

    // The folder helpers end in a slash so that names can be appended directly; base itself must
    // come without one.
    QString suite() const { return base + "/VORN/"; }
    QString restore() const { return suite() + "restore/"; }
    QString download() const { return restore() + "tmp/"; }
    QString publish() const { return base + "/publish/"; }
    QString sources() const { return base + "/sources/"; }
    QString data(const QString &name) const { return suite() + "data/" + name; }

    // Pads to three digits: 7 gives "9.0-007", while 1000 is not cut and gives "9.0-1000".
    static QString id(int n) { return QStringLiteral("9.0-%1").arg(n, 3, 10, QLatin1Char('0')); }

    static bool write(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }
    // The marker lets a comparison tell a file that cannot be opened from one that is empty.
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // Publishes bundle n; extra copies are (destination, content) pairs,
    // permissions the bundle's permission list.
    QString publishBundle(int n, const QString &message = QString(), bool onhold = false,
                          const QList<QPair<QString, QByteArray>> &extra = {},
                          const QStringList &permissions = {})
    {
        // Every bundle overwrites common.txt, so its content shows which bundle was applied last,
        // while only<n>.txt shows whether bundle n is in.
        QStringList destinations{"VORN/data/common.txt", QStringLiteral("VORN/data/only%1.txt").arg(n)};
        QList<QByteArray> contents{"common " + QByteArray::number(n), "only " + QByteArray::number(n)};
        for (const auto &e : extra) {
            destinations << e.first;
            contents << e.second;
        }
        QStringList sourcesList;
        for (int i = 0; i < destinations.size(); ++i) {
            // Bundle number and position keep sources apart: the first extra file of bundle 2 has
            // index 2 and becomes "2-2".
            const QString source = sources() + QStringLiteral("%1-%2").arg(n).arg(i);
            write(source, contents.at(i));
            sourcesList << source;
        }
        return published.makeBundle(publish(), id(n), onhold, false, QStringLiteral("2026-01-%1").arg(n),
                                    QStringLiteral("about ") + id(n), destinations, sourcesList, {}, {}, {}, {},
                                    permissions, {}, {}, {}, message, true, false);
    }

    // Makes the server's restore package of each published bundle (by
    // applying them in order to a scratch copy of the installation) and
    // records it in the published list.
    QString addServerRestoreData()
    {
        const QString scratch = base + "/scratch";
        // A second call must start clean, as QFile::copy does not overwrite and old scratch files
        // would survive.
        QDir(scratch).removeRecursively();
        UpdateSite other(scratch);
        // The data is taken as it stands at the call, so the restore packages lead back to that
        // state.
        copyTree(suite() + "data", other.suite() + "data");
        CUpdateData restoreList;
        restoreList.listFileName = QStringLiteral("restores.xml");
        restoreList.suffix = QStringLiteral(".rst");
        for (CUpdateItem *item : published.items) {
            // The restore package is made before the scratch tree changes, so the one for bundle 2
            // is built while common.txt still reads "common 1".
            const QString error = published.applyBundle(item->id, item->checksum, publish(), scratch + "/",
                                                        &restoreList, publish(), false, false);
            if (!error.isEmpty())
                return error;
            const CUpdateItem *made = restoreList.findItem(item->id);
            item->rchecksum = made->checksum;
            item->rsize = made->size;
            item->rfullsize = qMax(1, made->fullsize);
        }
        QFile::remove(publish() + "restores.xml");
        return published.writeUpdatesFile(publish() + "updates.xml");
    }

    QString serverText() const { return QString::fromUtf8(read(publish() + "updates.xml")); }

    // Puts what the download page would have fetched into the download folder.
    bool fetch(const QString &fileName) const
    {
        QDir().mkpath(download());
        // QFile::copy refuses an existing target, so an earlier download goes first.
        QFile::remove(download() + fileName);
        return QFile::copy(publish() + fileName, download() + fileName);
    }

    // Links are copied as links, with their text as it stands.
    static void copyTree(const QString &from, const QString &to)
    {
        QDir().mkpath(to);
        const QFileInfoList entries =
            QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QFileInfo &info : entries) {
            const QString target = to + "/" + info.fileName();
            // Tested before isDir, which follows links: a link to a folder would otherwise be
            // copied as a whole tree.
            if (info.isSymLink()) {
                char text[4096];
                const ssize_t n = ::readlink(QFile::encodeName(info.filePath()).constData(), text, sizeof text);
                // readlink adds no terminating zero, so the length n bounds the text.
                if (n > 0)
                    ::symlink(QByteArray(text, int(n)).constData(), QFile::encodeName(target).constData());
            } else if (info.isDir()) {
                copyTree(info.filePath(), target);
            } else {
                QFile::copy(info.filePath(), target);
            }
        }
    }

    QStringList restoreIds() const
    {
        // Read afresh from disk, so the ids are those recorded in the installation's file, not
        // those in some engine object's memory.
        CUpdateData list;
        list.readUpdatesFile(restore() + "restores.xml", true);
        QStringList ids;
        for (const CUpdateItem *item : list.items)
            ids << item->id;
        return ids;
    }

    QString base;
    CUpdateData published;
};

} // namespace vorntest
