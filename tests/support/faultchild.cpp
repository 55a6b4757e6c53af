/*
 * A fault becomes a map of environment variables, which runWithFault() lays over the inherited
 * environment before starting this executable again. An empty value means "unset" throughout, so
 * settings left over from an outer run cannot reach the child. The call blocks until the child
 * ends or its wait runs out.
 */
#include "faultchild.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

namespace vorntest {

QMap<QString, QString> faultVariables(const QString &prefix, const Fault &fault)
{
    // A sanitized program wants its runtime first; the library needs none.
    const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
    // With ASAN_OPTIONS at "detect_leaks=0" the child gets
    // "detect_leaks=0:verify_asan_link_order=0"; the caller's options are kept. An `at` of 3
    // becomes "3", while 0 becomes empty and so is removed.
    return {
        {QStringLiteral("LD_PRELOAD"), QStringLiteral(VORN_FAULTINJECT_PATH)},
        {QStringLiteral("ASAN_OPTIONS"),
         (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) + QStringLiteral("verify_asan_link_order=0")},
        {QStringLiteral("VORN_FAULT_PREFIX"), prefix},
        {QStringLiteral("VORN_FAULT_ALSO"), fault.also},
        {QStringLiteral("VORN_FAULT_SKIP"), fault.skip},
        {QStringLiteral("VORN_FAULT_AT"), fault.at > 0 ? QString::number(fault.at) : QString()},
        {QStringLiteral("VORN_FAULT_MATCH"), fault.match},
        {QStringLiteral("VORN_FAULT_ERRNO"), fault.error},
        {QStringLiteral("VORN_FAULT_REPEAT"), fault.repeat ? QStringLiteral("1") : QString()},
        {QStringLiteral("VORN_FAULT_KINDS"), fault.kinds},
        {QStringLiteral("VORN_FAULT_LOG"), fault.log},
    };
}

ChildRun runWithFault(const QStringList &arguments, const QMap<QString, QString> &variables,
                      const QString &prefix, const Fault &fault, const QString &tmpDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QMap<QString, QString> all = faultVariables(prefix, fault);
    // The caller's variables replace fault settings of the same name, and an empty one removes
    // that setting.
    all.insert(variables);
    for (auto it = all.constBegin(); it != all.constEnd(); ++it) {
        if (it.value().isEmpty())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }
    // A killed child leaves its private home behind: it goes with tmpDir.
    env.insert(QStringLiteral("TMPDIR"), tmpDir);

    ChildRun run;
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    // Up to 10 seconds to start, then up to 120 to end; a failed start skips the second wait.
    run.finished = child.waitForStarted(10000) && child.waitForFinished(120000);
    if (!run.finished) {
        child.kill();
        child.waitForFinished(5000);
    }
    run.output = child.readAll();
    // Requiring finished keeps the kill sent above, after a timeout, from counting as the fault's
    // own.
    run.killed = run.finished && child.exitStatus() == QProcess::CrashExit;
    run.exitCode = child.exitCode();
    return run;
}

} // namespace vorntest
