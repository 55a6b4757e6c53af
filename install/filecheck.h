#pragma once
// Whether a file already on disk is the one a listing or update record
// describes, so that it need not be fetched again.

#include <QString>
#include <QtGlobal>

#include <functional>

// What a file looked like when it was tested: a verdict holds only while the
// file still shows the same stamp.
struct FileStamp
{
    bool isFile = false;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0; // status change: also moves when the times are set back

    static FileStamp of(const QString &path);
    bool operator==(const FileStamp &other) const;
    bool operator!=(const FileStamp &other) const { return !(*this == other); }
};

// The MD5 is read in pieces of this many bytes at most, so memory stays flat
// for package files of any size and a stop is seen between two pieces.
constexpr qint64 Md5PieceSize = 1000000;

// True when path is a readable regular file of exactly `size` bytes and, when
// md5 is not empty, with that MD5 (hexadecimal, either letter case).
bool fileMatches(const QString &path, qint64 size, const QString &md5);

// Upper-case hexadecimal MD5 of the file, or an empty text when it cannot be
// read or `stop` answers true between two pieces.
QString fileMd5(const QString &path, const std::function<bool()> &stop = {});
