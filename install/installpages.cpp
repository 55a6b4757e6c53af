#include "install/installpages.h"

#include "core/pagefactory.h"
#include "install/downloadpage.h"

namespace {

CSetupPage *createDownloadPage(int *runMode)
{
    return new CDownloadPage(runMode);
}

} // namespace

void registerInstallPages()
{
    registerPageTemplate(QStringLiteral("downloads"), createDownloadPage);
}
