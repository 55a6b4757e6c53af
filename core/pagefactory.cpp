/*
 * Keeps one table from template name to creator function, which registerPageTemplate edits and
 * createRegisteredPage looks up.
 */
#include "core/pagefactory.h"

#include <QMap>

namespace {

QMap<QString, PageCreator> &creators()
{
    // Built on first use, so even registrations during static initialisation find it ready.
    static QMap<QString, PageCreator> map;
    return map;
}

} // namespace

void registerPageTemplate(const QString &templateName, PageCreator creator)
{
    if (creator)
        creators().insert(templateName, creator);
    else
        creators().remove(templateName);
}

CSetupPage *createRegisteredPage(const QString &templateName, int *runMode)
{
    const PageCreator creator = creators().value(templateName);
    return creator ? creator(runMode) : nullptr;
}
