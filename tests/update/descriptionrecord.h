/*
 * Hands a fresh record's members to readDescriptionFile as its output arguments and returns the
 * filled record together with the error text.
 */
#pragma once
// Everything the description reader fills in, read from one file.

#include "update/description.h"

#include <QString>
#include <QStringList>

namespace vorntest {

struct DescriptionRecord
{
    QStringList copyDestinations, copySources, replaceDestinations, replaceSources, removeList,
        backupList, permissionList, linkNames, linkTargets, commands;
    QString id, date, sourceBase, description, message;
    bool onhold = true; // the reader must clear these
    bool blocking = true;
    QString error;
};

inline DescriptionRecord readDescription(const QString &file)
{
    DescriptionRecord r;
    // Arguments are matched by position, and the ten after the file are all QStringList: two
    // swapped ones would still compile and fill the wrong lists.
    r.error = readDescriptionFile(file, r.copyDestinations, r.copySources, r.replaceDestinations,
                                  r.replaceSources, r.removeList, r.backupList, r.permissionList,
                                  r.linkNames, r.linkTargets, r.commands, r.id, r.date,
                                  r.sourceBase, r.description, r.message, r.onhold, r.blocking);
    return r;
}

} // namespace vorntest
