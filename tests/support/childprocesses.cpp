#include "childprocesses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace vorntest {

QProcess *ChildProcesses::start(const QString &program, const QStringList &arguments, const QString &workingDirectory)
{
    m_children.push_back(std::make_unique<QProcess>());
    QProcess *process = m_children.back().get();
    process->setWorkingDirectory(workingDirectory);
    process->start(program, arguments);
    return process->waitForStarted(5000) ? process : nullptr;
}

void ChildProcesses::endAll()
{
    for (auto &child : m_children) {
        child->kill();
        child->waitForFinished(5000);
    }
    m_children.clear();
}

QString ChildProcesses::copyOfSleep(const QString &target)
{
    QDir().mkpath(QFileInfo(target).path());
    const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    if (sleep.isEmpty() || !QFile::copy(sleep, target))
        return QString();
    return target;
}

} // namespace vorntest
