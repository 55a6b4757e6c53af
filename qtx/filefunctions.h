#pragma once
// File operations of the toolkit.

#include <QString>

namespace qtx {

// Copies source to target; onto an existing directory it copies into it under
// the source's name, an existing file is replaced.  A failed copy leaves an
// existing target as it was.
bool copyFile(const QString &source, const QString &target);

// Removes the directory with everything in it.  Symbolic links are removed,
// never followed.  Returns whether the directory itself is gone.
bool removeDirectory(const QString &directory);

} // namespace qtx
