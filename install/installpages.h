#pragma once

// Registers the creators of the installation pages ("composition",
// "directories", "downloads", "install") with the page factory.
void registerInstallPages();
