#pragma once
// Runs the built program as a user would: copied into a suite folder of its
// own ("VORN/bin"), started as a child process with a private home and
// settings, and judged by its standard output, check file and exit code.

#include "faultchild.h"
#include "treesnapshot.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace vorntest {

// The task file of an update server: the update list and the three pages.
inline const QByteArray updateTask = "<task>\n<fetch type=\"updates_list\">updates.xml</fetch>\n"
                                     "<page template=\"update_list\"><next>1</next><cancel>1</cancel></page>\n"
                                     "<page template=\"downloads\"><back>1</back><next>1</next></page>\n"
                                     "<page template=\"update\"><cancel>1</cancel></page>\n</task>\n";

struct RunResult
{
    bool finished = false;  // ended on its own within the wait
    bool crashed = false;
    int exitCode = -1;      // as the parent sees it (8 bits)
    QByteArray out;
    QByteArray err;
    QString describe() const
    {
        return QStringLiteral("finished=%1 crashed=%2 exit=%3\n--- stdout\n%4\n--- stderr\n%5")
            .arg(finished).arg(crashed).arg(exitCode)
            .arg(QString::fromLocal8Bit(out), QString::fromLocal8Bit(err));
    }
};

class Suite
{
public:
    // folder: the name of the suite folder; anything but "VORN" fails the
    // installation check.  program: the build of vornsm put there.
    explicit Suite(const QString &folder = QStringLiteral("VORN"), const QString &program = QStringLiteral(VORNSM_PATH))
    {
        m_root = m_tmp.path() + "/" + folder;
        QDir().mkpath(m_root + "/bin");
        QDir().mkpath(m_tmp.path() + "/home/.config");
        m_program = m_root + "/bin/vornsm";
        QFile::copy(program, m_program);
    }
    bool isValid() const { return m_tmp.isValid() && QFileInfo(m_program).isExecutable(); }

    QString root() const { return m_root; }           // ".../VORN"
    QString program() const { return m_program; }     // ".../VORN/bin/vornsm"
    QString binDir() const { return m_root + "/bin"; }
    QString home() const { return m_tmp.path() + "/home"; }
    QString configHome() const { return home() + "/.config"; }
    QString path(const QString &rel) const { return m_tmp.path() + "/" + rel; }

    void makeRestore() { QDir().mkpath(m_root + "/restore"); }
    QString makeSmData() { QDir().mkpath(binDir() + "/sm_data"); return binDir() + "/sm_data"; }
    bool writeFile(const QString &absolute, const QByteArray &data)
    {
        QDir().mkpath(QFileInfo(absolute).path());
        QFile f(absolute);
        return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
    }
    QByteArray readFile(const QString &absolute) const { return vorntest::readFile(absolute); }

    // The program's settings store as the child will see it.
    std::unique_ptr<QSettings> settings() const
    {
        return std::make_unique<QSettings>(configHome() + "/VORN/duraza.conf", QSettings::IniFormat);
    }

    // Extra variables for the child; an empty value removes the variable.
    void setEnv(const QString &name, const QString &value) { m_env.insert(name, value); }

    // The next runs load the fault library, which acts on calls below the
    // suite folder; clearFault() ends that.
    void injectFault(const Fault &fault)
    {
        const QMap<QString, QString> variables = faultVariables(QFileInfo(m_root).canonicalFilePath() + "/", fault);
        for (auto it = variables.constBegin(); it != variables.constEnd(); ++it)
            setEnv(it.key(), it.value());
    }
    void clearFault()
    {
        for (const QString &name : faultVariables(QString(), Fault()).keys())
            setEnv(name, qEnvironmentVariable(qPrintable(name)));
    }

    // display: the child gets the offscreen platform (Setup and a shown
    // -check-active need one); otherwise it has no display at all.
    std::unique_ptr<QProcess> start(const QStringList &args, bool display = false) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS",
                                 "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"})
            env.remove(name);
        env.insert("HOME", home());
        env.insert("XDG_CONFIG_HOME", configHome());
        env.insert("XDG_DATA_HOME", home() + "/.local/share");
        env.insert("XDG_CACHE_HOME", home() + "/.cache");
        env.insert("XDG_RUNTIME_DIR", home() + "/.runtime");
        QDir().mkpath(home() + "/.runtime");
        QFile::setPermissions(home() + "/.runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (display)
            env.insert("QT_QPA_PLATFORM", "offscreen");
        for (auto it = m_env.constBegin(); it != m_env.constEnd(); ++it) {
            if (it.value().isEmpty())
                env.remove(it.key());
            else
                env.insert(it.key(), it.value());
        }
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(m_tmp.path());
        p->start(m_program, args);
        if (p->waitForStarted(10000))
            p->closeWriteChannel();
        return p;
    }

    // Waits for the child to end by itself; one still running after waitMs
    // is killed and counts as not finished.
    static RunResult collect(QProcess &p, int waitMs = 30000)
    {
        RunResult r;
        if (p.error() == QProcess::FailedToStart) {
            r.err = p.errorString().toLocal8Bit();
            return r;
        }
        r.finished = p.waitForFinished(waitMs);
        if (!r.finished) {
            p.kill();
            p.waitForFinished(5000);
        }
        r.crashed = r.finished && p.exitStatus() == QProcess::CrashExit;
        r.exitCode = p.exitCode();
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }

    RunResult run(const QStringList &args, bool display = false, int waitMs = 30000) const
    {
        std::unique_ptr<QProcess> p = start(args, display);
        return collect(*p, waitMs);
    }

private:
    QTemporaryDir m_tmp;
    QString m_root;
    QString m_program;
    QMap<QString, QString> m_env;
};

} // namespace vorntest
