#include "update/updatepages.h"

#include "core/pagefactory.h"

void registerUpdatePages()
{
}
