#pragma once
// Small helpers shared by the run, the pages and the update engine.

#include <QString>
#include <QtGlobal>

QString sizeText(qint64 bytes);
QString suiteRootFromAppDir();
// The suite directory for an executable in `appDir`: its parent with a
// trailing "/", when that ends in "VORN/"; else empty.
QString suiteRootFromDir(const QString &appDir);
QString restoreDirectory(const QString &suiteDir);
QString applicationFile(const QString &relative);
QString expandPath(QString &path, const QString &input);
// True for a relative path that stays inside the folder it is taken in: not
// absolute, and not climbing out with "..".
bool isContainedRelativePath(const QString &relative);
bool isUserAdmin();
int pathAccess(QString path);
bool invalidateSudo();
QString scrambleSetting(const QString &plain);
QString unscrambleSetting(const QString &stored);
