#pragma once
// The restore folder's files in a crash-safe order.  A record names a restore
// package only once that package is whole on disk; a run that dies half-way
// leaves at most files that no record names, and "update.pending" tells the
// next run which update's changes may stand in the tree only in part.

#include <QString>

class QByteArray;
class QSaveFile;

namespace restorefolder {

// Names the update whose bundle or restore package is being carried out.
extern const char pendingFileName[];

// The id that update.pending names; empty when there is none.  A marker that
// stands but cannot be read (no access, or no regular file) still marks an
// update as half done, only not which one: the id is empty then and
// *unreadable (when given) says why; otherwise it is emptied.
QString readPending(const QString &restoreDir, QString *unreadable);
// Error text, empty on success; each is on disk when it returns.  The marker
// gets the mode of the restore list, so that whoever may read the list (a
// check by another user) sees the mark too.
QString writePending(const QString &restoreDir, const QString &id);
QString clearPending(const QString &restoreDir);

// Commits a QSaveFile whose bytes are written: they reach the disk before
// its name does.  QSaveFile::commit() ignores a failed sync, so a full disk
// could otherwise pass for a written file.
bool commitSynced(QSaveFile &file);
// Writes bytes beside path and renames them in, synced: a reader finds the
// file whole or not at all.  With a mode the file gets it.  Error text, empty
// on success.
QString writeWhole(const QString &path, const QByteArray &bytes, int mode = -1);

// Error text when something stands at path that is no regular file (a named
// pipe would hold a reader for ever, a folder reads as nothing); empty when
// path is a regular file (links followed) or nothing is there.
QString notRegularFile(const QString &path);

// Flushes a directory's entries (a rename or removal in it) to disk.
bool syncDirectory(const QString &directory);
// Flushes the file system that holds the folder (every file an update wrote
// there) to disk; false when it reports a failure.
bool syncTree(const QString &folder);

// Puts source at target in one step (a copy when keepSource is set),
// replacing what stands there; its bytes reach the disk before its name does.
QString placeFile(const QString &source, const QString &target, bool keepSource = false);

// Work is handed to an outside applier in the download folder: the count of
// updates it is to reach stands there (written last by a hand-off) and the
// applier has not reported a failure.  All that folder holds is the
// applier's until it is done.
bool handedOff(const QString &downloadDir);
// Why no run may fetch into or change the download folder: an outside
// applier works there; empty when none does.
QString handOffRefusal(const QString &downloadDir);
// Removes what an earlier hand-off that is over left (its count first, so
// that the folder never looks handed off meanwhile; then the applier's
// failure, a stop request and the list), so that a new one reads only its
// own applier's.  Links go as links.  Error text, empty on success; never
// call it while a hand-off is live.
QString clearSignals(const QString &downloadDir);
// Ends a hand-off that failed after its count may have been put in place:
// the count goes again, or, where it cannot, the failure is marked as an
// applier's would be, so that the folder does not look handed off.
void withdrawHandOff(const QString &downloadDir);

// Removes what interrupted runs left in the restore folder: temporary files
// of its lists and packages, staging folders, and an update.pending that
// names no record of the list file, with the package of that update.
// Nothing is touched while an outside applier has work handed to it.
void removeLeftovers(const QString &restoreDir, const QString &listFileName);

} // namespace restorefolder
