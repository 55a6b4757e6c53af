#include "install/installpages.h"

#include "core/pagefactory.h"
#include "install/directorypage.h"

void registerInstallPages()
{
    registerPageTemplate(QStringLiteral("directories"),
                         [](int *runMode) -> CSetupPage * { return new CDirectoryPage(runMode); });
}
