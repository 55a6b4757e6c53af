/*
 * Starts the running test executable a second time through setpriv as user and group 65534 and
 * passes its exit code back. runUnprivileged runs a copy that executableCopy makes in a SharedDir,
 * and sets childMark in the child's environment, which is what isUnprivilegedChild looks for
 * there. A copy that cannot be made, a child that does not start or end in time, and a crash are
 * all reported as -1.
 */
#include "unprivileged.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

namespace vorntest {

namespace {

const char *const childMark = "VORN_TEST_UNPRIVILEGED_CHILD";
const QFile::Permissions openToAll = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                     | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

// One copy of the executable per process, kept until it ends.
QString executableCopy()
{
    static SharedDir folder;
    static QString copy;
    // Stays empty when copying or setting the mode fails, which runUnprivileged turns into -1.
    if (copy.isEmpty() && folder.isValid()) {
        const QString target = folder.filePath(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
        if (QFile::copy(QCoreApplication::applicationFilePath(), target) && QFile::setPermissions(target, openToAll))
            copy = target;
    }
    return copy;
}

} // namespace

SharedDir::SharedDir()
    : m_dir(QStringLiteral("/tmp/vorntest-shared-XXXXXX"))
{
    // QTemporaryDir gives its folder to the owner alone, so the mode is widened here.
    if (m_dir.isValid())
        QFile::setPermissions(m_dir.path(), openToAll);
}

bool canDropPrivileges()
{
    return geteuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty();
}

bool isUnprivilegedChild()
{
    return qEnvironmentVariableIsSet(childMark);
}

int runUnprivileged(const QStringList &arguments, const QMap<QString, QString> &environment, QByteArray *output)
{
    const QString program = executableCopy();
    if (program.isEmpty())
        return -1;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(childMark), QStringLiteral("1"));
    // The child makes its own private home; the parent's is closed to it.
    env.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
    // Inserted last, so a caller's value wins over the mark and TMPDIR set above.
    for (auto it = environment.constBegin(); it != environment.constEnd(); ++it)
        env.insert(it.key(), it.value());

    QProcess child;
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(QStringLiteral("/"));
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("setpriv"),
                QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                            QStringLiteral("--clear-groups"), program}
                    + arguments);
    const bool finished = child.waitForStarted(10000) && child.waitForFinished(60000);
    // Read before the kill, so a child that timed out still shows what it printed.
    if (output)
        *output = child.readAll();
    if (!finished) {
        child.kill();
        child.waitForFinished(5000);
        return -1;
    }
    // A crashed child has no meaningful exit code.
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

} // namespace vorntest
