#pragma once
// Runs a benchmark step in a child process of its own under GNU time, so its
// peak resident memory is its own (a child spawned directly would be charged
// with the parent's memory at exec).

#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace bench {

struct Measure
{
    double seconds = 0;
    long peakKiB = 0;
    int status = -1;
};

inline Measure run(const QStringList &command)
{
    QTemporaryDir tmp;
    const QString report = tmp.filePath(QStringLiteral("peak"));
    const QStringList args = QStringList({QStringLiteral("/usr/bin/time"), QStringLiteral("-f"),
                                          QStringLiteral("%M"), QStringLiteral("-o"), report})
        + command;
    std::vector<QByteArray> bytes;
    for (const QString &a : args)
        bytes.push_back(QFile::encodeName(a));
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    Measure m;
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return m;
    int status = 0;
    waitpid(pid, &status, 0);
    m.seconds = timer.nsecsElapsed() / 1e9;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    QFile peak(report);
    if (peak.open(QIODevice::ReadOnly)) {
        // The last line; a failing command adds one before it.
        const QList<QByteArray> lines = peak.readAll().trimmed().split('\n');
        m.peakKiB = lines.last().trimmed().toLong();
    }
    return m;
}

inline Measure shell(const QString &command)
{
    return run({QStringLiteral("/bin/sh"), QStringLiteral("-c"), command});
}

inline double mib(long kib)
{
    return kib / 1024.0;
}

} // namespace bench
