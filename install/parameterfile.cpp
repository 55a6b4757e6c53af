/*
 * Builds the text of a batch file of set commands from the given values, and refuses values that
 * would break it. parameterFileText first asks parameterFileFault, which tests each value for
 * separators and each folder to delete with deletionRefusal; a single fault means no text at all.
 * Checking and writing get the suite and package folders from the same helpers, so the path tested
 * is the path written. Deletion folders are compared both as written and with links resolved, so
 * the answer depends on the state of the disk at the time of the call.
 */
#include "install/parameterfile.h"

#include "platform/processes.h"

#include <QDir>
#include <QFileInfo>

const QString parameterFileName = QStringLiteral("sm_parameters.bat");

namespace {

QDir baseOf(const ParameterValues &values)
{
    return QDir(QDir::cleanPath(values.installPath));
}

QString suiteRoot(const ParameterValues &values, const QDir &base)
{
    return values.installDir.isEmpty() ? base.absoluteFilePath(QStringLiteral("VORN")) : values.installDir;
}

QString packageFolder(const QDir &base, const QString &subdir)
{
    return QDir::cleanPath(base.absoluteFilePath(subdir));
}

bool strictlyInside(const QString &path, const QString &folder)
{
    // The folder itself does not count, so the installation path can never be accepted as one of
    // its own deletions.
    return path != folder && platform::isPathInside(path, folder);
}

// Where `path` (absolute and clean) really lies: the nearest folder on the
// way that exists with every link and ".." in it resolved, then the rest.
// The last component is resolved only with `followLast`: removing an entry
// removes a link itself, never what it leads to.
QString realLocation(const QString &path, bool followLast)
{
    // If /a/link leads to /b and x does not exist, /a/link/x/y is shortened twice, tail grows to
    // "x/y", and the result is /b/x/y.
    QString head = path;
    QString tail;
    if (!followLast) {
        head = QFileInfo(path).path();
        tail = QFileInfo(path).fileName();
    }
    for (;;) {
        // canonicalFilePath gives an empty string for a path that does not exist, which sends the
        // loop one folder up.
        const QString real = QFileInfo(head).canonicalFilePath();
        if (!real.isEmpty())
            return tail.isEmpty() ? real : QDir::cleanPath(real + QLatin1Char('/') + tail);
        const QString up = QFileInfo(head).path();
        // The root is its own parent; without this stop the loop would not end. The caller takes
        // the empty result as a reason to refuse.
        if (up == head)
            return QString();
        tail = tail.isEmpty() ? QFileInfo(head).fileName() : QFileInfo(head).fileName() + QLatin1Char('/') + tail;
        head = up;
    }
}

// The first link on the way from `base` to `path` (not `path` itself) that
// leads outside `realBase`; empty when there is none.
QString linkLeadingOut(const QString &path, const QString &base, const QString &realBase)
{
    // Cutting by length relies on path beginning with base, which the caller has tested before.
    const QStringList parts = path.mid(base.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString prefix = base;
    // Stops before the last part: for base /opt/v and path /opt/v/a/b only /opt/v/a is examined.
    for (int i = 0; i + 1 < parts.size(); ++i) {
        prefix += QLatin1Char('/') + parts.at(i);
        const QFileInfo step(prefix);
        if (step.isSymLink() && !platform::isPathInside(realLocation(prefix, true), realBase))
            return prefix;
    }
    return QString();
}

QString separatorFault(const QString &what, const QString &value)
{
    const QString separator = parameterSeparatorIn(value);
    if (separator.isEmpty())
        return QString();
    return QStringLiteral("%1 \"%2\" holds %3, which the unpack script reads as a separator. The installation does "
                          "not start and nothing is deleted.")
        .arg(what, value, separator);
}

} // namespace

QString deletionRefusal(const QString &installPath, const QString &folder)
{
    // The comparisons below work on text, so forms such as "/opt/v/../x" or a trailing slash are
    // turned away first.
    if (!QDir::isAbsolutePath(folder) || QDir::cleanPath(folder) != folder)
        return QStringLiteral("it is not a plain absolute path");
    const QString outside = QStringLiteral("it lies outside the installation path");
    const QString base = QDir::cleanPath(QFileInfo(installPath).absoluteFilePath());
    if (!strictlyInside(folder, base))
        return outside;
    // The folder's own last component stays unresolved while the base is followed to its end, so
    // an installation path that is itself a link is compared by its target.
    const QString real = realLocation(folder, false);
    const QString realBase = realLocation(base, true);
    if (real.isEmpty() || realBase.isEmpty() || !strictlyInside(real, realBase)) {
        // The refusal is already certain here; the search only finds a more helpful reason, naming
        // the link when there is one.
        const QString link = realBase.isEmpty() ? QString() : linkLeadingOut(folder, base, realBase);
        return link.isEmpty() ? outside : link + QStringLiteral(" is a link that leads outside the installation");
    }
    // The home folder is tested as written and resolved, each against both forms of the folder, so
    // a link on either side does not hide it. With home /home/u, the folder /home is refused.
    for (const QString &home : {QDir::cleanPath(QDir::homePath()), QFileInfo(QDir::homePath()).canonicalFilePath()}) {
        if (!home.isEmpty() && (platform::isPathInside(home, folder) || platform::isPathInside(home, real)))
            return QStringLiteral("it holds the home folder");
    }
    return QString();
}

QString parameterSeparatorIn(const QString &text)
{
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            return QStringLiteral("a line break");
        if (c == QLatin1Char('~') || c == QLatin1Char(':'))
            return QStringLiteral("\"%1\"").arg(c);
        // A "^" that ends a line joins the next line to the value.
        if (c == QLatin1Char('^')
            && (i + 1 == text.size() || text.at(i + 1) == QLatin1Char('\n') || text.at(i + 1) == QLatin1Char('\r')))
            return QStringLiteral("\"^\" at the end of a line");
    }
    return QString();
}

QString parameterFileFault(const ParameterValues &values)
{
    const QDir base = baseOf(values);
    // Values without a fault add empty strings, which the last loop passes over, so the first real
    // fault in the order installation path, suite folder, deletions, packages is reported.
    QStringList faults{separatorFault(QStringLiteral("The installation path"), base.absolutePath()),
                       separatorFault(QStringLiteral("The suite folder"), suiteRoot(values, base))};
    for (const QString &folder : values.deletions) {
        faults << separatorFault(QStringLiteral("The folder to delete"), folder);
        const QString refusal = deletionRefusal(values.installPath, folder);
        if (!refusal.isEmpty()) {
            faults << QStringLiteral("The folder \"%1\" cannot be deleted: %2. The installation does not start and "
                                     "nothing is deleted.")
                          .arg(folder, refusal);
        }
    }
    for (const ParameterPackage &package : values.packages) {
        faults << separatorFault(QStringLiteral("The component name"), package.name);
        // Cleaning resolves ".." before the test below: with base /opt/v, the subdir "../x"
        // becomes /opt/x and is reported as outside.
        const QString folder = packageFolder(base, package.subdir);
        faults << separatorFault(QStringLiteral("The folder of component ") + package.name, folder);
        if (!platform::isPathInside(folder, base.absolutePath())) {
            faults << QStringLiteral("The folder \"%1\" of component %2 lies outside the installation path. The "
                                     "installation does not start and nothing is deleted.")
                          .arg(package.subdir, package.name);
        }
        for (const QString &file : package.files)
            faults << separatorFault(QStringLiteral("The package file of component ") + package.name, file);
    }
    for (const QString &fault : qAsConst(faults)) {
        if (!fault.isEmpty())
            return fault;
    }
    return QString();
}

QString parameterFileText(const ParameterValues &values)
{
    // An empty result means a fault; parameterFileFault called with the same values gives its
    // text.
    if (!parameterFileFault(values).isEmpty())
        return QString();
    // A "^" at a line's end continues the line for the script's reader.
    const QString itemSeparator = QStringLiteral("~^\n");
    // Files are a list within a list: ":" divides the files of one package, "~" divides the items
    // around them.
    const QString fileSeparator = QStringLiteral(":^\n");
    const QDir base = baseOf(values);
    const QString root = suiteRoot(values, base);

    QStringList lines{QString(),
                      QStringLiteral("set smVersion=324 2025-04-23"),
                      QString(),
                      QStringLiteral("set sep1=~"),
                      QStringLiteral("set sep2=:"),
                      QStringLiteral("set vornDir=") + root,
                      QStringLiteral("set verbose=") + (values.verbose ? "yes" : "no")};
    if (!values.deletions.isEmpty()) {
        // A stamp of 17 gives the folder "sm17" directly below the installation path. Without
        // deletions neither variable is set.
        lines << QStringLiteral("set dirDelTmp=") + base.absoluteFilePath(QStringLiteral("sm") + QString::number(values.stamp))
              << QString() << QStringLiteral("set dirDelList=^") << values.deletions.join(itemSeparator);
    }
    if (!values.packages.isEmpty()) {
        // As the first element of the joined block, this line is itself followed by "~", so the
        // value begins with a separator, unlike dirDelList.
        QStringList block{QStringLiteral("set packages=")};
        for (const ParameterPackage &package : values.packages) {
            // Each package adds exactly three items: name, folder, files. Without files the third
            // is empty but still present, which keeps the grouping by three. The name is copied
            // because replace changes a string in place; "a_b" is written as "a b".
            block << QString(package.name).replace(QLatin1Char('_'), QLatin1Char(' '))
                  << packageFolder(base, package.subdir) << package.files.join(fileSeparator);
        }
        lines << QString() << block.join(itemSeparator) << QString()
              << QStringLiteral("set postInstall=") + QDir(root).absoluteFilePath(QStringLiteral("postinstall.bat"))
              << QString() << QString();
    }
    // Converts the whole text at once, so on Windows every "/" in it becomes a backslash, not only
    // those in paths; elsewhere it stays as it is.
    return QDir::toNativeSeparators(lines.join(QLatin1Char('\n')));
}
