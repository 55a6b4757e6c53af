/*
 * Maps two page names to functions that construct the matching page.
 */
#include "update/updatepages.h"

#include "core/pagefactory.h"
#include "update/updatelistpage.h"
#include "update/updatepage.h"

namespace {

template <class Page>
CSetupPage *create(int *runMode)
{
    // The base-pointer return gives both instantiations one signature; nothing here keeps or
    // deletes the new page.
    return new Page(runMode);
}

} // namespace

void registerUpdatePages()
{
    registerPageTemplate(QStringLiteral("update_list"), create<CUpdateListPage>);
    registerPageTemplate(QStringLiteral("update"), create<CUpdatePage>);
}
