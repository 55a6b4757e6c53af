/*
 * Keeps named values in two INI files through QSettings, one for each view. Key paths go through
 * parseKey, which picks the view and the group; openStore then opens that view's file. Writing and
 * removing share changeValue, which reports success only after a sync. No store outlives the call
 * that opened it.
 */
#include "platform/registry.h"

#include <QSettings>
#include <QStringList>

#include <memory>

namespace platform {

namespace {

const char *const organization = "vorn";
const char *const storeName = "registry";

struct ParsedKey
{
    RegistryView view = RegistryView::User;
    QString group;
};

// On false, for a path without parts or with an unknown hive, `parsed` is left untouched.
bool parseKey(const QString &keyPath, ParsedKey *parsed)
{
    QString path = keyPath;
    // QSettings separates nested groups with "/", so both slashes are accepted and end up as that
    // one.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Doubled, leading and trailing separators vanish: "/HKCU//Software/" gives the parts "HKCU"
    // and "Software".
    QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    const QString hive = parts.first().toUpper();
    if (hive == QLatin1String("HKEY_CURRENT_USER") || hive == QLatin1String("HKCU"))
        parsed->view = RegistryView::User;
    else if (hive == QLatin1String("HKEY_LOCAL_MACHINE") || hive == QLatin1String("HKLM"))
        parsed->view = RegistryView::Machine;
    else
        return false;
    parsed->group = parts.join(QLatin1Char('/'));
    return true;
}

std::unique_ptr<QSettings> openStore(RegistryView view)
{
    auto store = std::make_unique<QSettings>(
        QSettings::IniFormat, view == RegistryView::Machine ? QSettings::SystemScope : QSettings::UserScope,
        QLatin1String(organization), QLatin1String(storeName));
    // The user scope would otherwise also read the machine file.
    store->setFallbacksEnabled(false);
    return store;
}

// Runs `change` with the key's group open, so it passes the bare value name.
template<typename Change>
bool changeValue(const QString &keyPath, const QString &name, Change change)
{
    ParsedKey parsed;
    // The empty name must be refused: within a group, QSettings::remove("") deletes every entry of
    // that group.
    if (name.isEmpty() || !parseKey(keyPath, &parsed))
        return false;
    const auto store = openStore(parsed.view);
    if (!store->isWritable())
        return false;
    store->beginGroup(parsed.group);
    change(*store);
    store->endGroup();
    // setValue and remove may only alter memory; the sync writes the file, so that status() can
    // tell of a failed write.
    store->sync();
    return store->status() == QSettings::NoError;
}

} // namespace

bool registryViewOf(const QString &keyPath, RegistryView *view)
{
    ParsedKey parsed;
    if (!parseKey(keyPath, &parsed))
        return false;
    // `view` may be null when only the validity of the path matters.
    if (view)
        *view = parsed.view;
    return true;
}

QString registryFile(RegistryView view)
{
    return openStore(view)->fileName();
}

QVariant readRegistryValue(const QString &keyPath, const QString &name, const QVariant &defaultValue)
{
    ParsedKey parsed;
    if (name.isEmpty() || !parseKey(keyPath, &parsed))
        return defaultValue;
    const auto store = openStore(parsed.view);
    store->beginGroup(parsed.group);
    return store->value(name, defaultValue);
}

bool writeRegistryValue(const QString &keyPath, const QString &name, const QVariant &value)
{
    return changeValue(keyPath, name, [&value, &name](QSettings &store) { store.setValue(name, value); });
}

bool removeRegistryValue(const QString &keyPath, const QString &name)
{
    return changeValue(keyPath, name, [&name](QSettings &store) { store.remove(name); });
}

} // namespace platform
