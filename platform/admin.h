#pragma once
// Administrator test of the platform layer.  On Linux the process counts as
// elevated when it runs with effective user id 0.

namespace platform {

using AdminProbe = bool (*)();

// Whether the process runs with administrator rights, as the current probe
// answers it.
bool isProcessElevated();

// Replaces the probe behind isProcessElevated (tests run as root and need both
// answers); nullptr restores the real test.  Returns the previous probe.
AdminProbe setAdminProbe(AdminProbe probe);

// The real test, whatever probe is installed.
bool realAdminProbe();

} // namespace platform
