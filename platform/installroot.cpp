/*
 * Returns the build's default installation root, which must be a string literal.
 */
#include "platform/installroot.h"

namespace platform {

QString machineInstallRoot()
{
    return QStringLiteral(VORN_MACHINE_INSTALL_ROOT);
}

} // namespace platform
