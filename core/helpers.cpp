/*
 * Helpers for showing sizes, finding the suite's folders, expanding and checking paths, asking
 * about privileges and encoding settings as text. The folder helpers form a chain: the restore
 * folder comes from the suite root, which comes from the application directory, and an empty
 * string travels along it to say that no root was found.
 */
#include "core/helpers.h"

#include "platform/admin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

// Units are decimal. KB, MB and GB show one decimal below a hundred and none from there on: 1500
// gives "1.5 KB", 250000 gives "250 KB".
QString sizeText(qint64 bytes)
{
    if (bytes < 1000)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 100000)
        return QStringLiteral("%1 KB").arg(double(bytes) / 1e3, 0, 'f', 1);
    if (bytes < 1000000)
        return QStringLiteral("%1 KB").arg(double(bytes) / 1e3, 0, 'f', 0);
    if (bytes < 100000000)
        return QStringLiteral("%1 MB").arg(double(bytes) / 1e6, 0, 'f', 1);
    if (bytes < 1000000000)
        return QStringLiteral("%1 MB").arg(double(bytes) / 1e6, 0, 'f', 0);
    const double value = double(bytes);
    if (value < 1e11)
        return QStringLiteral("%1 GB").arg(value / 1e9, 0, 'f', 1);
    if (value < 1e12)
        return QStringLiteral("%1 GB").arg(value / 1e9, 0, 'f', 0);
    return QStringLiteral("%1 TB").arg(value / 1e12, 0, 'f', 1);
}

// An existing "/opt/VORN/bin" gives "/opt/VORN/"; a parent path that does not end in VORN gives an
// empty string.
QString suiteRootFromDir(const QString &appDir)
{
    QDir dir(appDir);
    dir.cdUp(); // at the top the path simply stays
    QString path = dir.path();
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    if (!path.endsWith(QLatin1String("VORN/")))
        return QString();
    return path;
}

QString suiteRootFromAppDir()
{
    return suiteRootFromDir(QCoreApplication::applicationDirPath());
}

QString restoreDirectory(const QString &suiteDir)
{
    // A suiteDir passed in must end with a slash, since "restore/" is appended directly.
    const QString dir = suiteDir.isEmpty() ? suiteRootFromAppDir() : suiteDir;
    if (dir.isEmpty())
        return QString();
    return dir + QLatin1String("restore/");
}

QString applicationFile(const QString &relative)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + relative;
}

// Returns an error text, empty on success. Only a variable at the very start is expanded, so
// "$HOME\a" becomes the value of HOME plus "/a"; on failure path keeps the input with forward
// slashes.
QString expandPath(QString &path, const QString &input)
{
    path = input;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!path.startsWith(QLatin1Char('$')))
        return QString();

    const QStringList parts = path.split(QLatin1Char('/'));
    const QString &first = parts.first();
    const QByteArray name = first.mid(1).toLatin1();
    if (name.isEmpty() || !qEnvironmentVariableIsSet(name.constData()))
        return QStringLiteral("Environmental variable ") + first + QStringLiteral(" not found");

    QString expanded = QString::fromUtf8(qgetenv(name.constData()));
    expanded.replace(QLatin1Char('\\'), QLatin1Char('/'));
    for (int i = 1; i < parts.size(); ++i)
        expanded += QLatin1Char('/') + parts.at(i);
    path = expanded;
    return QString();
}

bool isUserAdmin()
{
    return platform::isProcessElevated();
}

// Rates the directory found: 0 when the user lacks read, write or execute permission, 1 when root
// owns it, 3 when its owner matches USER, 2 for other owners.
int pathAccess(QString path)
{
    // Walk up to the nearest directory that exists; a path none of whose parts
    // exists ends the walk with no access.
    while (path.isEmpty() || !QFileInfo(path).isDir()) {
        const int cut = path.lastIndexOf(QLatin1Char('/'));
        if (cut < 0 || path == QLatin1String("/"))
            return 0;
        // For "/a" the cut is at 0 and left(0) would be empty, so the root is set explicitly.
        path = cut == 0 ? QStringLiteral("/") : path.left(cut);
    }
    const QFileInfo info(path);
    if (!info.permission(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser))
        return 0;
    const QString owner = info.owner();
    if (owner == QLatin1String("root"))
        return 1;
    if (!owner.isEmpty() && owner == qEnvironmentVariable("USER"))
        return 3;
    return 2;
}

bool isContainedRelativePath(const QString &relative)
{
    if (relative.isEmpty() || !QDir::isRelativePath(relative))
        return false;
    // Cleaning folds inner dots before the test: "a/../b" becomes "b" and passes, "a/../../b"
    // becomes "../b" and is refused.
    const QString clean = QDir::cleanPath(relative);
    return clean != QLatin1String(".") && clean != QLatin1String("..") && !clean.startsWith(QLatin1String("../"));
}

bool invalidateSudo()
{
    // "sudo -k" drops the cached credentials; a failed start or a wait beyond one second yields
    // false.
    QProcess process;
    process.start(QStringLiteral("sudo"), {QStringLiteral("-k")}, QIODevice::ReadWrite);
    const bool finished = process.waitForFinished(1000);
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

namespace {

// Alternating signs keep neighbouring equal characters from looking alike.
qint64 scrambleOffset(qint64 position)
{
    // Positions 0, 1 and 2 give 4711, -4748 and 4785.
    const qint64 amount = 4711 + 37 * position;
    return (position % 2) ? -amount : amount;
}

} // namespace

// Each UTF-16 unit becomes a decimal number closed by a semicolon: "AA" is stored as
// "4776;-4683;".
QString scrambleSetting(const QString &plain)
{
    QString stored;
    for (int i = 0; i < plain.size(); ++i) {
        stored += QString::number(qint64(plain.at(i).unicode()) + scrambleOffset(i));
        stored += QLatin1Char(';');
    }
    return stored;
}

QString unscrambleSetting(const QString &stored)
{
    // The closing semicolon would otherwise leave an empty last part and decode to an extra
    // character.
    const QStringList parts = stored.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    QString plain;
    plain.reserve(parts.size());
    for (int i = 0; i < parts.size(); ++i) {
        bool ok = false;
        qint64 value = parts.at(i).toLongLong(&ok, 10);
        // An unreadable number still yields one character, so the later ones keep their positions
        // and offsets.
        if (!ok)
            value = 0;
        // Unsigned, so that garbage near the integer limits wraps instead of overflowing.
        plain += QChar(ushort((quint64(value) - quint64(scrambleOffset(i))) & 0xFFFF));
    }
    return plain;
}
