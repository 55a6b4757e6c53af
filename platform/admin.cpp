/*
 * Answers whether the process has administrator rights through a replaceable probe, with the
 * effective user id as the default test.
 */
#include "platform/admin.h"

#include <unistd.h>

namespace platform {

namespace {
AdminProbe currentProbe = nullptr;
}

bool realAdminProbe()
{
    return geteuid() == 0;
}

bool isProcessElevated()
{
    return currentProbe ? currentProbe() : realAdminProbe();
}

AdminProbe setAdminProbe(AdminProbe probe)
{
    AdminProbe previous = currentProbe;
    currentProbe = probe;
    return previous;
}

} // namespace platform
