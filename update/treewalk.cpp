#include "update/treewalk.h"

#include "update/installtree.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace treewalk {
namespace {

// An open folder, closed when the last of its subfolders has been opened.
using Folder = std::shared_ptr<const int>;

// At most this many are held, so a wide deep tree leaves descriptors free.
constexpr int kHeldFolders = 128;

Folder holdFolder(int fd, int *count)
{
    ++*count;
    return Folder(new int(fd), [count](const int *held) {
        ::close(*held);
        delete held;
        --*count;
    });
}

struct Pending
{
    Folder parent;    // null for the root
    QByteArray name;  // in the parent
    QByteArray path;  // encoded, absolute
    QString relative; // "" for the root, else ending in "/"
};

// Opens a folder relative to its open parent, so its cost does not grow with
// its depth; by its path when no more files may be opened.
int openFolder(const Pending &here)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (here.parent) {
        if (::faccessat(*here.parent, here.name.constData(), R_OK | X_OK, 0) != 0)
            return -1;
        const int fd = ::openat(*here.parent, here.name.constData(), flags);
        if (fd >= 0 || (errno != EMFILE && errno != ENFILE))
            return fd;
    }
    if (::access(here.path.constData(), R_OK | X_OK) != 0)
        return -1;
    return ::open(here.path.constData(), flags);
}

struct Walk
{
    QString root;
    bool strict;
    Listing *listing;
    QString error;
    std::set<std::pair<quint64, quint64>> visited; // device, inode
    int held = 0;                                  // open folders in pending
    std::vector<Pending> pending;

    // Returns false when a strict walk must stop.
    bool refuse(const QString &relative, const QString &why)
    {
        const QString text = QLatin1Char('\'') + relative + QStringLiteral("' ") + why;
        if (strict) {
            error = text;
            return false;
        }
        listing->skipped.append(text);
        return true;
    }

    bool link(int dirFd, const QByteArray &name, const QByteArray &path, const QString &relative)
    {
        QByteArray target(4096, Qt::Uninitialized);
        const ssize_t length = ::readlinkat(dirFd, name.constData(), target.data(), size_t(target.size()));
        if (length < 0 || length >= target.size())
            return refuse(relative, QStringLiteral("is a link that cannot be read"));
        target.truncate(int(length));
        Link entry;
        entry.target = QFile::decodeName(target);
        // Per link, not per folder: a link's cost may grow with its depth.
        entry.resolved = QFileInfo(QFile::decodeName(path)).canonicalFilePath();
        entry.inside = !entry.resolved.isEmpty() && installtree::isAtOrBelow(root, entry.resolved);
        entry.toDirectory = !entry.resolved.isEmpty() && QFileInfo(entry.resolved).isDir();
        if (QFile::encodeName(entry.target) != target)
            return refuse(relative, QStringLiteral("is a link whose target is no valid text"));
        if (strict && entry.resolved.isEmpty())
            return refuse(relative, QStringLiteral("is a link that leads nowhere"));
        if (strict && !entry.inside)
            return refuse(relative, QStringLiteral("is a link to '") + entry.resolved
                                        + QStringLiteral("' outside the tree"));
        listing->links.insert(relative, entry);
        return true;
    }

    bool folder(const Pending &here)
    {
        const QString shown = here.relative.isEmpty() ? QStringLiteral(".") : here.relative.chopped(1);
        const int opened = openFolder(here);
        DIR *dir = opened >= 0 ? ::fdopendir(opened) : nullptr;
        if (!dir) {
            if (opened >= 0)
                ::close(opened);
            return refuse(shown, QStringLiteral("is a directory that cannot be read"));
        }
        if (!here.relative.isEmpty())
            listing->directories.append(shown);
        std::vector<QByteArray> names;
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names.push_back(name);
        }
        // Sorted, so a walk that refuses names the same path every time.
        std::sort(names.begin(), names.end());
        const int fd = ::dirfd(dir);
        // Kept open for the subfolders; without a spare descriptor they are
        // opened by their paths.
        const int kept = held < kHeldFolders ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
        const Folder self = kept >= 0 ? holdFolder(kept, &held) : Folder();
        std::vector<Pending> below;
        bool ok = true;
        for (const QByteArray &name : names) {
            const QString decoded = QFile::decodeName(name);
            const QString relative = here.relative + decoded;
            const QByteArray path = (here.path == "/" ? QByteArray() : here.path) + '/' + name;
            struct stat st;
            if (QFile::encodeName(decoded) != name) {
                ok = refuse(relative, QStringLiteral("has a name that is no valid text"));
            } else if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                ok = refuse(relative, QStringLiteral("cannot be read"));
            } else if (S_ISLNK(st.st_mode)) {
                ok = link(fd, name, path, relative);
            } else if (S_ISDIR(st.st_mode)) {
                // A folder met again (a bind mount) is not walked twice.
                if (visited.insert({quint64(st.st_dev), quint64(st.st_ino)}).second)
                    below.push_back({self, name, path, relative + QLatin1Char('/')});
            } else if (S_ISREG(st.st_mode)) {
                listing->files.append(relative);
            } else {
                ok = refuse(relative, QStringLiteral("is neither a file nor a directory"));
            }
            if (!ok)
                break;
        }
        ::closedir(dir);
        // Popped in name order.
        pending.insert(pending.end(), below.rbegin(), below.rend());
        return ok;
    }
};

} // namespace

QString listFiles(const QString &root, bool strict, Listing *listing)
{
    *listing = Listing();
    const QString canonical = installtree::canonicalRoot(root);
    const QFileInfo rootInfo(canonical);
    if (canonical.isEmpty() || !rootInfo.isDir() || !rootInfo.isReadable() || !rootInfo.isExecutable())
        return QStringLiteral("Cannot read directory '") + root + QLatin1Char('\'');
    listing->root = canonical;
    Walk walk{canonical, strict, listing, QString(), {}, 0, {}};
    const QByteArray encoded = QFile::encodeName(canonical);
    struct stat st;
    if (::stat(encoded.constData(), &st) == 0)
        walk.visited.insert({quint64(st.st_dev), quint64(st.st_ino)});
    walk.pending.push_back({Folder(), encoded, encoded, QString()});
    while (!walk.pending.empty()) {
        const Pending here = std::move(walk.pending.back());
        walk.pending.pop_back();
        if (!walk.folder(here))
            break;
    }
    walk.pending.clear();
    // A stable order gives the same bundle and description for the same tree.
    std::sort(listing->files.begin(), listing->files.end());
    std::sort(listing->directories.begin(), listing->directories.end());
    return walk.error;
}

bool saveWhole(const QString &path, const QByteArray &bytes, bool textMode)
{
    QSaveFile file(path);
    QIODevice::OpenMode mode = QIODevice::WriteOnly;
    if (textMode)
        mode |= QIODevice::Text;
    if (!file.open(mode))
        return false;
    // QSaveFile::commit() misses an error of its final flush, so flush first.
    return file.write(bytes) == bytes.size() && file.flush() && file.commit();
}

} // namespace treewalk
