#include "install/installpages.h"

#include "core/pagefactory.h"
#include "install/installpage.h"

namespace {

CSetupPage *createInstallPage(int *runMode)
{
    return new CInstallPage(runMode);
}

} // namespace

void registerInstallPages()
{
    registerPageTemplate(QStringLiteral("install"), createInstallPage);
}
