#pragma once
// Whether a file already on disk is the one a listing or update record
// describes, so that it need not be fetched again.

#include <QString>
#include <QtGlobal>

// True when path is a readable regular file of exactly `size` bytes and, when
// md5 is not empty, with that MD5 (hexadecimal, either letter case).
bool fileMatches(const QString &path, qint64 size, const QString &md5);

// Upper-case hexadecimal MD5 of the file, or an empty text when it cannot be read.
QString fileMd5(const QString &path);
