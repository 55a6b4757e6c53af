#pragma once
// Shared by the benchmarks: their output and way of giving up, a command
// measured in a child process of its own under GNU time (wall time and peak
// resident memory), the peak of this process, the time of a child program, and
// pseudo-random file contents that compress about as well as program files.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace bench {

inline QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

[[noreturn]] inline void fail(const QString &message)
{
    out() << QCoreApplication::applicationName() << ": " << message << Qt::endl;
    std::exit(1);
}

inline qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Seconds that the program took; gives up when it fails.
inline double timeProcess(const QString &program, const QStringList &args, QByteArray *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(program, args);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        fail(QStringLiteral("%1 failed").arg(program));
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (output)
        *output = process.readAllStandardOutput();
    return seconds;
}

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

// Pseudo-random contents that compress about as well as program files:
// stretches of words from a small vocabulary between stretches of noise.
class Filler
{
public:
    explicit Filler(quint64 seed)
        : m_state(seed * 0x9E3779B97F4A7C15ull + 1)
    {
        for (int i = 0; i < 512; ++i) {
            QByteArray word;
            const int length = 2 + int(next() % 9);
            for (int j = 0; j < length; ++j)
                word.append(char('a' + next() % 26));
            m_words.append(word + (next() % 7 ? " " : "\n"));
        }
    }
    quint64 next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return m_state;
    }
    void fill(QByteArray &block)
    {
        char *p = block.data();
        char *end = p + block.size();
        while (p < end) {
            if (next() % 4 == 0) {
                const int n = int(qMin<qint64>(256, end - p));
                for (int i = 0; i + 8 <= n; i += 8) {
                    const quint64 v = next();
                    std::memcpy(p + i, &v, 8);
                }
                p += n;
            } else {
                for (int k = 0; k < 64 && p < end; ++k) {
                    const QByteArray &w = m_words.at(int(next() % 512));
                    const int n = int(qMin<qint64>(w.size(), end - p));
                    std::memcpy(p, w.constData(), size_t(n));
                    p += n;
                }
            }
        }
    }

private:
    quint64 m_state;
    QList<QByteArray> m_words;
};

} // namespace bench
