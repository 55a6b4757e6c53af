#pragma once
// The plain-text update description file that a maintainer writes (or the
// derivation tools compose) and the bundle builder reads.

#include <QString>
#include <QStringList>

// Removes leading blanks and trailing blanks and line feeds; tabs and
// carriage returns stay.
void trimLine(QString &line);

// Reads a description file into the out-parameters (lists and the
// description and message are appended to).  Stops at the first error, so
// the lists hold what came before it.  Error text, empty on success.
QString readDescriptionFile(const QString &fileName, QStringList &copyDestinations,
                            QStringList &copySources, QStringList &replaceDestinations,
                            QStringList &replaceSources, QStringList &removeList,
                            QStringList &backupList, QStringList &permissionList,
                            QStringList &linkNames, QStringList &linkTargets,
                            QStringList &commands, QString &id, QString &date,
                            QString &sourceBase, QString &description, QString &message,
                            bool &onhold, bool &blocking);

// The id that follows last: its trailing number increased by one, written
// over as many of its last characters as the number has digits, so the new
// id also sorts after the old one ("9.0-009" -> "9.0-010").  "_1" is
// appended to an id that does not end in a number.
QString nextUpdateId(const QString &last);
