#pragma once
// Registry stand-in of the platform layer: named values under key paths such
// as "HKEY_CURRENT_USER\\Software\\VORN-9", kept in an INI file through
// QSettings.  The hive at the front of the key path picks the file:
// HKEY_CURRENT_USER is the user view (QSettings::UserScope, under the user's
// configuration folder), HKEY_LOCAL_MACHINE the machine view
// (QSettings::SystemScope, the system configuration folder, /etc/xdg on
// Linux).  The rest of the key path becomes the group names, so the file reads
// like the registry does.  The views never fall back on each other.

#include <QString>
#include <QVariant>

namespace platform {

enum class RegistryView { User, Machine };

// The view a key path belongs to; false for a hive the stand-in does not keep.
bool registryViewOf(const QString &keyPath, RegistryView *view);

// The INI file that holds a view.
QString registryFile(RegistryView view);

// A missing key, value or unknown hive reads as `defaultValue`.
QVariant readRegistryValue(const QString &keyPath, const QString &name,
                           const QVariant &defaultValue = QVariant());

// Writes and syncs the file; false when the hive is unknown or the file could
// not be written (the machine view needs root).
bool writeRegistryValue(const QString &keyPath, const QString &name, const QVariant &value);

// False when the hive is unknown or the file could not be written.
bool removeRegistryValue(const QString &keyPath, const QString &name);

} // namespace platform
