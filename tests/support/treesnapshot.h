#pragma once
// A comparable picture of a directory tree: every entry below the root with
// its kind, and for files the contents and permission bits, for links the
// link text, for directories the permission bits.  Links are never followed.

#include <QMap>
#include <QString>
#include <QStringList>

namespace vorntest {

struct TreeEntry
{
    char kind = '?'; // 'f' file, 'd' directory, 'l' link, 's' anything else (a pipe, ...)
    QByteArray contents;
    unsigned mode = 0;
    QString linkTarget;
    bool operator==(const TreeEntry &o) const
    {
        return kind == o.kind && contents == o.contents && mode == o.mode && linkTarget == o.linkTarget;
    }
    bool operator!=(const TreeEntry &o) const { return !(*this == o); }
};

using TreeSnapshot = QMap<QString, TreeEntry>;

// Entries keyed by their path relative to root.
TreeSnapshot snapshotTree(const QString &root, bool withDirectories = true);
// Lines naming each path that differs; empty when equal.
QString describeDifference(const TreeSnapshot &before, const TreeSnapshot &after);

// Small file helpers for fixtures.
bool writeFile(const QString &path, const QByteArray &contents, unsigned mode = 0644);
QByteArray readFile(const QString &path); // "<missing>" when it cannot be read
bool makeLink(const QString &target, const QString &linkPath);
unsigned fileMode(const QString &path); // lstat mode bits 07777, 0 when missing

// Builds a tree below root (making root) from entries "f|path|contents|mode"
// (mode octal, 664 when left out), "l|path|target" ("ROOT" in the target
// stands for root), "d|path" (a folder, empty unless later entries fill it)
// or "d|path|mode", "p|path" (a FIFO) and "s|path" (a sparse file of 4 GiB).
// False at the first entry that cannot be made.
bool buildTree(const QString &root, const QStringList &entries);

} // namespace vorntest
