/*
 * Records a directory tree as a map from relative path to kind, permission bits, and contents or
 * link target, and describes how two such maps differ. Helpers create the files, links and whole
 * trees that tests start from. Because the keys leave out the root, trees in different places can
 * be compared.
 */
#include "treesnapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

namespace vorntest {

namespace {

void walk(const QString &root, const QString &relative, bool withDirectories, TreeSnapshot *out)
{
    const QString dirPath = relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
    // Hidden brings in dot files; System brings in broken links, pipes and other special files,
    // which QDir otherwise leaves out.
    const QStringList names = QDir(dirPath).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const QString rel = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
        const QString full = root + QLatin1Char('/') + rel;
        const QByteArray native = QFile::encodeName(full);
        struct stat st;
        // lstat() describes a link itself, so a link to a directory is recorded and not descended
        // into. An entry that cannot be examined is left out.
        if (lstat(native.constData(), &st) != 0)
            continue;
        TreeEntry e;
        e.mode = st.st_mode & 07777;
        if (S_ISLNK(st.st_mode)) {
            e.kind = 'l';
            // Permission bits of a link carry no meaning and vary between systems, so they must
            // not count as a difference.
            e.mode = 0;
            char buf[4096];
            // readlink() adds no terminating zero, so the length comes from its result; a failure
            // gives an empty target.
            const ssize_t n = readlink(native.constData(), buf, sizeof buf);
            e.linkTarget = QFile::decodeName(QByteArray(buf, n > 0 ? int(n) : 0));
            out->insert(rel, e);
        } else if (S_ISDIR(st.st_mode)) {
            e.kind = 'd';
            // The flag only decides whether the directory itself is listed; its contents are
            // walked either way.
            if (withDirectories)
                out->insert(rel, e);
            walk(root, rel, withDirectories, out);
        } else if (S_ISREG(st.st_mode)) {
            e.kind = 'f';
            e.contents = readFile(full);
            out->insert(rel, e);
        } else {
            // Never opened: reading a pipe would wait for a writer.
            e.kind = 's';
            out->insert(rel, e);
        }
    }
}

} // namespace

TreeSnapshot snapshotTree(const QString &root, bool withDirectories)
{
    TreeSnapshot out;
    walk(root, QString(), withDirectories, &out);
    return out;
}

QString describeDifference(const TreeSnapshot &before, const TreeSnapshot &after)
{
    QString text;
    // The union of both key sets, so paths found on one side only are reported too.
    QStringList keys = before.keys() + after.keys();
    keys.removeDuplicates();
    keys.sort();
    for (const QString &k : keys) {
        if (!before.contains(k))
            text += QStringLiteral("added: ") + k + QLatin1Char('\n');
        else if (!after.contains(k))
            text += QStringLiteral("missing: ") + k + QLatin1Char('\n');
        else if (before.value(k) != after.value(k))
            text += QStringLiteral("changed: %1 (%2 %3 -> %4 %5)\n")
                        .arg(k)
                        .arg(QChar::fromLatin1(before.value(k).kind))
                        .arg(before.value(k).mode, 0, 8)
                        .arg(QChar::fromLatin1(after.value(k).kind))
                        .arg(after.value(k).mode, 0, 8);
    }
    return text;
}

bool writeFile(const QString &path, const QByteArray &contents, unsigned mode)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(contents) != contents.size())
        return false;
    f.close();
    // The mode given to a new file is cut by the umask, so the exact bits are set afterwards.
    return chmod(QFile::encodeName(path).constData(), mode) == 0;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // The marker keeps a file that cannot be opened distinct from an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool makeLink(const QString &target, const QString &linkPath)
{
    QDir().mkpath(QFileInfo(linkPath).absolutePath());
    // The target is stored as given and need not exist. An existing linkPath makes the call fail.
    return symlink(QFile::encodeName(target).constData(), QFile::encodeName(linkPath).constData()) == 0;
}

unsigned fileMode(const QString &path)
{
    struct stat st;
    if (lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Each entry is "kind|path|...", for example "f|a/b.txt|hello|600" for a file with octal mode 600;
// without the last field it gets 0664. Entries are applied in order up to the first failure, so a
// directory to be made read-only belongs after its contents.
bool buildTree(const QString &root, const QStringList &entries)
{
    if (!QDir().mkpath(root))
        return false;
    for (const QString &entry : entries) {
        const QStringList f = entry.split('|');
        const QString path = root + "/" + f.value(1);
        QDir().mkpath(QFileInfo(path).path());
        bool ok = true;
        if (f.at(0) == "f") {
            ok = writeFile(path, f.value(2).toUtf8(), f.size() > 3 ? f.at(3).toUInt(nullptr, 8) : 0664);
        } else if (f.at(0) == "l") {
            // With root "/tmp/t", the target "ROOT/a" becomes "/tmp/t/a"; other targets stay as
            // written.
            ok = makeLink(QString(f.value(2)).replace("ROOT", root), path);
        } else if (f.at(0) == "d") {
            ok = QDir().mkpath(path)
                && (f.size() < 3 || chmod(QFile::encodeName(path).constData(), f.at(2).toUInt(nullptr, 8)) == 0);
        } else if (f.at(0) == "p") {
            ok = mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
        } else if (f.at(0) == "s") {
            QFile big(path);
            // Sets the length to 4294967296 bytes, one more than 32 bits can hold, without writing
            // data. The cast comes before the shift because an int would overflow.
            ok = big.open(QIODevice::WriteOnly) && big.resize(qint64(4) << 30);
        }
        if (!ok)
            return false;
    }
    return true;
}

} // namespace vorntest
