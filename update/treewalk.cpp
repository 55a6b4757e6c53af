#include "update/treewalk.h"

#include "update/installtree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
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

Handle &Handle::operator=(Handle &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

Handle::~Handle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int Handle::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

int Found::permissions() const
{
    return installtree::ownPermissions(mode);
}

namespace {

#ifdef O_PATH
// Folders on the way need only be searchable, as for the kernel's own walk.
constexpr int kPassFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kPassFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// The kernel's own limit on links in one path.
constexpr int kMaxLinks = 40;

// The parts of a path, last first, so the next one is taken from the back.
void pushParts(const QByteArray &path, std::vector<QByteArray> *pending)
{
    const QList<QByteArray> parts = path.split('/');
    for (auto part = parts.crbegin(); part != parts.crend(); ++part) {
        if (!part->isEmpty() && *part != ".")
            pending->push_back(*part);
    }
}

Found failed(Kind kind)
{
    Found found;
    found.kind = kind;
    return found;
}

} // namespace

Opener::Opener(const QString &root) : m_given(root)
{
    const QString real = installtree::canonicalRoot(root);
    if (real.isEmpty())
        return;
    m_root = ::open(QFile::encodeName(real).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_root >= 0)
        m_real = QFile::encodeName(real);
}

Opener::~Opener()
{
    toRoot();
    if (m_root >= 0)
        ::close(m_root);
}

int Opener::here() const
{
    return m_here >= 0 ? m_here : m_root;
}

void Opener::toRoot()
{
    if (m_here >= 0)
        ::close(m_here);
    m_here = -1;
    m_names.clear();
}

// One folder up, to where the kernel's ".." leads.
bool Opener::up()
{
    if (m_names.size() <= 1) {
        toRoot();
        return true;
    }
    const int parent = ::openat(m_here, "..", kPassFlags);
    if (parent < 0)
        return false;
    ::close(m_here);
    m_here = parent;
    m_names.pop_back();
    return true;
}

// Goes on from path, which names something by its full path (an absolute
// link, or ".." from the root): found only when the kernel finds it below
// the root, then reached again from the root part by part.
bool Opener::reroute(const QByteArray &path, std::vector<QByteArray> *pending, Found *result)
{
    QByteArray full = path;
    for (auto part = pending->crbegin(); part != pending->crend(); ++part)
        full += '/' + *part;
    pending->clear();
    char *resolved = ::realpath(full.constData(), nullptr);
    const QString root = QFile::decodeName(m_real);
    if (!resolved) {
        // Nothing to open: outside unless the path itself names a place below.
        const bool below = installtree::isAtOrBelow(root, QDir::cleanPath(QFile::decodeName(full)));
        *result = failed(!below ? Kind::Outside : errno == ENOENT ? Kind::Missing : Kind::Unreadable);
        return false;
    }
    const QByteArray real(resolved);
    ::free(resolved);
    if (!installtree::isAtOrBelow(root, QFile::decodeName(real))) {
        *result = failed(Kind::Outside);
        return false;
    }
    toRoot();
    pushParts(real.mid(m_real.size()), pending);
    return true;
}

Found Opener::find(const QString &relative, bool followLast, bool openLast)
{
    if (m_root < 0)
        return failed(Kind::Unreadable);
    std::vector<QByteArray> pending;
    pushParts(QFile::encodeName(relative), &pending);
    // Folders shared with the last path are still open.
    size_t shared = 0;
    while (shared < m_names.size() && pending.size() > shared + 1
           && pending[pending.size() - 1 - shared] == m_names[shared])
        ++shared;
    while (m_names.size() > shared) {
        if (!up()) {
            toRoot();
            shared = 0;
            break;
        }
    }
    pending.resize(pending.size() - shared);

    int links = 0;
    while (!pending.empty()) {
        const QByteArray part = pending.back();
        pending.pop_back();
        if (part == "..") {
            if (m_names.empty()) {
                Found result;
                if (!reroute(m_real + "/..", &pending, &result))
                    return result;
            } else if (!up()) {
                return failed(Kind::Unreadable);
            }
            continue;
        }
        const bool last = pending.empty();
        struct stat st;
        if (::fstatat(here(), part.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return failed(errno == ENOENT || errno == ENOTDIR ? Kind::Missing : Kind::Unreadable);
        if (S_ISLNK(st.st_mode) && (!last || followLast)) {
            if (++links > kMaxLinks)
                return failed(Kind::Unreadable);
            QByteArray target(4096, Qt::Uninitialized);
            const ssize_t length = ::readlinkat(here(), part.constData(), target.data(), size_t(target.size()));
            if (length <= 0 || length >= target.size())
                return failed(Kind::Unreadable);
            target.truncate(int(length));
            if (target.startsWith('/')) {
                Found result;
                if (!reroute(target, &pending, &result))
                    return result;
            } else {
                pushParts(target, &pending);
            }
            continue;
        }
        if (!last) {
            if (!S_ISDIR(st.st_mode))
                return failed(Kind::Missing);
            const int folder = ::openat(here(), part.constData(), kPassFlags);
            if (folder < 0)
                return failed(Kind::Unreadable);
            if (m_here >= 0)
                ::close(m_here);
            m_here = folder;
            m_names.push_back(part);
            continue;
        }
        Found found;
        found.mode = st.st_mode;
        found.kind = S_ISLNK(st.st_mode) ? Kind::Link
            : S_ISDIR(st.st_mode)        ? Kind::Directory
            : S_ISREG(st.st_mode)        ? Kind::File
                                         : Kind::Other;
        if (!openLast || (found.kind != Kind::File && found.kind != Kind::Directory))
            return found;
        // Not blocking on a FIFO put in place meanwhile; checked below.
        const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC
            | (found.kind == Kind::Directory ? O_DIRECTORY : O_NONBLOCK);
        found.handle = Handle(::openat(here(), part.constData(), flags));
        struct stat opened;
        if (found.handle.fd() < 0 || ::fstat(found.handle.fd(), &opened) != 0)
            return failed(Kind::Unreadable);
        // What is read must be what was looked at.
        if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
            return failed(Kind::Unreadable);
        if (found.kind == Kind::File)
            ::fcntl(found.handle.fd(), F_SETFL, ::fcntl(found.handle.fd(), F_GETFL) & ~O_NONBLOCK);
        found.mode = opened.st_mode;
        return found;
    }
    // The path ends in a folder reached by "..", or in the root itself.
    Found found;
    struct stat st;
    if (::fstat(here(), &st) != 0)
        return failed(Kind::Unreadable);
    found.kind = Kind::Directory;
    found.mode = st.st_mode;
    if (openLast) {
        found.handle = Handle(::openat(here(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (found.handle.fd() < 0)
            return failed(Kind::Unreadable);
    }
    return found;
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
