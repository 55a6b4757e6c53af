#pragma once
// Path rules for changing an installation tree: every entry of a package must
// land strictly inside the installation root, and nothing is written through
// a link that leads out of it.

#include <QString>

class QFileInfo;

namespace installtree {

// The root with links resolved and no trailing "/" ("/" for the file-system
// root); empty when it does not exist.
QString canonicalRoot(const QString &root);

// The cleaned absolute path of entry (relative to root, or absolute) when it
// lies strictly inside root; empty when it escapes or names root itself.
// A backslash counts as a separator here too, so no spelling slips past.
QString resolveInside(const QString &root, const QString &entry);

// Root-relative form of a path that resolveInside accepted.
QString relativeToRoot(const QString &root, const QString &path);

// True when path is root or lies below it (plain text test on clean paths).
bool isAtOrBelow(const QString &root, const QString &path);

// True when no existing directory component between root and path (path
// itself excluded) is a link that leads outside root or nowhere.
bool parentsStayInside(const QString &root, const QString &path);

// The first existing component between root and path (path itself
// excluded) that is a link, wherever it leads; empty when there is none.
// Only the last component of an entry may be a link: whatever lies beyond
// one is reached through it.
QString linkOnTheWay(const QString &root, const QString &path);

// Whether the engine cannot write a file at path (absolute and clean) here:
// the path is longer than the system takes in one piece once room is left
// for the temporary name put beside a file while it goes in place, or one
// of its names longer than a folder holds.  Such an entry is refused before
// anything changes, as the write would fail half-way through an update.
bool tooLong(const QString &path);
// The same for an entry (root-relative) wherever an installation lies: below
// the shortest root there is.
bool tooLongAnywhere(const QString &entry);

// Current permissions with the user bits taken from the owner bits, so the
// value does not depend on who looks (the engine often runs as an
// administrator, who may read and write anything).
int ownPermissions(const QFileInfo &info);
// The same from a file's mode (st_mode).
int ownPermissions(unsigned mode);

} // namespace installtree
