#pragma once
// Where a machine-wide installation goes by default: a build setting
// (VORN_MACHINE_INSTALL_ROOT, "/opt" unless configured otherwise).

#include <QString>

namespace platform {

QString machineInstallRoot();

} // namespace platform
