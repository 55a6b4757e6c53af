#pragma once
// A bundle built from a description file that a test writes.

#include "treesnapshot.h"

#include "update/updatedata.h"

#include <QDir>
#include <QTemporaryDir>

namespace vorntest {

// Builds a description (its id, date and description put in front of the
// given sections) into the folder "updates" in tmp, with list to record the
// bundle; a build that fails must publish nothing.  The builder's result.
inline QString buildInto(const QTemporaryDir &tmp, const QByteArray &sections, CUpdateData *list)
{
    const QString updates = tmp.filePath("updates");
    if (!QDir().mkpath(updates)
        || !writeFile(tmp.filePath("u.dsc"),
                      "!UPDATE_ID: 9.0-001\n!UPDATE_DATE: d\n!UPDATE_DESCRIPTION\nT\n!END\n" + sections))
        return "<cannot write the description>";
    const QString error = list->makeBundleFromDescription(updates, tmp.filePath("u.dsc"), true, false);
    if (!error.isEmpty()
        && !QDir(updates).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
        return error + " <but something was published>";
    return error;
}

} // namespace vorntest
