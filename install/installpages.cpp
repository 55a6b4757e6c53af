/*
 * Maps four template names to instances of one function template, each of which allocates its page
 * with new and returns it as a CSetupPage, passing on the caller's run mode pointer but no parent.
 */
#include "install/installpages.h"

#include "core/pagefactory.h"
#include "install/directorypage.h"
#include "install/downloadpage.h"
#include "install/installpage.h"
#include "install/selectionpage.h"

namespace {

template <typename Page>
CSetupPage *createPage(int *runMode)
{
    return new Page(runMode);
}

} // namespace

void registerInstallPages()
{
    registerPageTemplate(QStringLiteral("composition"), createPage<CSelectionPage>);
    registerPageTemplate(QStringLiteral("directories"), createPage<CDirectoryPage>);
    registerPageTemplate(QStringLiteral("downloads"), createPage<CDownloadPage>);
    registerPageTemplate(QStringLiteral("install"), createPage<CInstallPage>);
}
