#pragma once
// Child processes that a test starts and always ends itself, and copies of
// "sleep" under names of the test's choosing.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace vorntest {

class ChildProcesses
{
public:
    ChildProcesses() = default;
    ~ChildProcesses() { endAll(); }
    ChildProcesses(const ChildProcesses &) = delete;
    ChildProcesses &operator=(const ChildProcesses &) = delete;

    // The started process, or null when it did not start.
    QProcess *start(const QString &program, const QStringList &arguments, const QString &workingDirectory);
    // Kills and reaps every process started here.
    void endAll();

    // Copies "sleep" to `target` (making its folder); empty on failure.
    static QString copyOfSleep(const QString &target);

private:
    std::vector<std::unique_ptr<QProcess>> m_children;
};

} // namespace vorntest
