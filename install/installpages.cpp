#include "install/installpages.h"

#include "core/pagefactory.h"

void registerInstallPages()
{
}
