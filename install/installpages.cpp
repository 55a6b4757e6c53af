#include "install/installpages.h"

#include "core/pagefactory.h"
#include "install/selectionpage.h"

namespace {

CSetupPage *createSelectionPage(int *runMode)
{
    return new CSelectionPage(runMode);
}

} // namespace

void registerInstallPages()
{
    registerPageTemplate(QStringLiteral("composition"), createSelectionPage);
}
