#include "install/parameterfile.h"

#include <QDir>

const QString parameterFileName = QStringLiteral("sm_parameters.bat");

QString parameterFileText(const ParameterValues &values)
{
    // A "^" at a line's end continues the line for the script's reader.
    const QString itemSeparator = QStringLiteral("~^\n");
    const QString fileSeparator = QStringLiteral(":^\n");
    const QDir base(QDir::cleanPath(values.installPath));
    const QString root = values.installDir.isEmpty() ? base.absoluteFilePath(QStringLiteral("VORN")) : values.installDir;

    QStringList lines{QString(),
                      QStringLiteral("set smVersion=324 2025-04-23"),
                      QString(),
                      QStringLiteral("set sep1=~"),
                      QStringLiteral("set sep2=:"),
                      QStringLiteral("set vornDir=") + root,
                      QStringLiteral("set verbose=") + (values.verbose ? "yes" : "no")};
    if (!values.deletions.isEmpty()) {
        lines << QStringLiteral("set dirDelTmp=") + base.absoluteFilePath(QStringLiteral("sm") + QString::number(values.stamp))
              << QString() << QStringLiteral("set dirDelList=^") << values.deletions.join(itemSeparator);
    }
    if (!values.packages.isEmpty()) {
        QStringList block{QStringLiteral("set packages=")};
        for (const ParameterPackage &package : values.packages) {
            block << QString(package.name).replace(QLatin1Char('_'), QLatin1Char(' '))
                  << QDir::cleanPath(base.absoluteFilePath(package.subdir)) << package.files.join(fileSeparator);
        }
        lines << QString() << block.join(itemSeparator) << QString()
              << QStringLiteral("set postInstall=") + QDir(root).absoluteFilePath(QStringLiteral("postinstall.bat"))
              << QString() << QString();
    }
    return QDir::toNativeSeparators(lines.join(QLatin1Char('\n')));
}
