#pragma once
// Walking a build tree for the maintainer tools.  Links are never walked
// through: each is reported with what it leads to, and the caller decides
// what it means (the derivation carries it as a link, the builder packs
// what a link leads to under the link's name).  Every real folder is walked once (a set of
// folders by device and inode), at a cost per folder that does not grow with
// its depth, so neither a lattice of links nor a deep tree costs more than
// the folders it holds.  What is listed may end up in a published bundle, so
// a strict walk refuses a link that leads out of the tree or nowhere, and
// anything that is neither a file, a folder nor a link (a FIFO would block
// the reader for ever).

#include <QMap>
#include <QString>
#include <QStringList>

#include <vector>

namespace treewalk {

struct Link
{
    QString target;           // the text the link holds
    QString resolved;         // the real path it leads to; empty when nowhere
    bool inside = false;      // resolved lies in the tree (or is its root)
    bool toDirectory = false;
};

struct Listing
{
    QString root;             // the tree's real path, no trailing "/"
    QStringList files;        // regular files, relative to the root, sorted
    QStringList directories;  // folders, relative to the root, sorted
    QMap<QString, Link> links;
    QStringList skipped;      // what a lenient walk left out, with the reason
};

// Lists the tree below root.  Strict: a link leading outside the tree or
// nowhere, a special file, a folder that cannot be read and a name that is no
// valid text are errors naming the path.  Lenient: the last three are left
// out and named in skipped, and links are listed whatever they lead to.
// Error text, empty on success.
QString listFiles(const QString &root, bool strict, Listing *listing);

// An open descriptor, closed with the object.
class Handle
{
public:
    Handle() = default;
    explicit Handle(int fd) : m_fd(fd) {}
    Handle(Handle &&other) noexcept : m_fd(other.release()) {}
    Handle &operator=(Handle &&other) noexcept;
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle();
    int fd() const { return m_fd; }
    int release();

private:
    int m_fd = -1;
};

// What a path below a folder leads to.  Outside: it would leave the folder.
enum class Kind { File, Directory, Link, Other, Missing, Outside, Unreadable };

struct Found
{
    Kind kind = Kind::Missing;
    unsigned mode = 0; // st_mode of what was found
    Handle handle;     // open for reading, when asked for and a file or folder
    // The permissions as installtree::ownPermissions gives them.
    int permissions() const;
};

// Finds paths below one folder as the kernel resolves them (links followed,
// ".." taken after them), but one part at a time from the folder it stands
// in: a path of any length is reached, and nothing outside the folder ever
// is, as a step that would leave it ends the search, whatever would follow.
// What is found is what is opened.  Successive paths reuse the folders the
// last one went through.
class Opener
{
public:
    explicit Opener(const QString &root);
    ~Opener();
    Opener(const Opener &) = delete;
    Opener &operator=(const Opener &) = delete;

    QString root() const { return m_given; } // as given
    // Follows a link at the end; a file is opened for reading, a folder as one.
    Found open(const QString &relative) { return find(relative, true, true); }
    // Opens nothing; a link at the end is followed only when asked.
    Found look(const QString &relative, bool followLast) { return find(relative, followLast, false); }

private:
    Found find(const QString &relative, bool followLast, bool openLast);
    int here() const;
    bool up();
    void toRoot();
    bool reroute(const QByteArray &path, std::vector<QByteArray> *pending, Found *result);

    QString m_given;
    QByteArray m_real;              // the root's real path; empty when it cannot be opened
    int m_root = -1;
    int m_here = -1;                // the folder last stood in; -1: the root
    std::vector<QByteArray> m_names; // its path below the root
};

// Writes bytes to path as a whole: the old file stays until the new one is
// complete on disk.  Text mode translates line ends where the platform has
// its own.
bool saveWhole(const QString &path, const QByteArray &bytes, bool textMode);

} // namespace treewalk
