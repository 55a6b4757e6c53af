#pragma once
// Running parts of a suite as an unprivileged user.  CI runs as root, for
// whom every file is writable, so cases about access rights re-run the suite's
// own executable (one test function, one data row) through setpriv as user
// and group 65534 and check its exit code.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <unistd.h>

namespace vorntest {

// A fresh folder under /tmp that every user may enter (mode 0755); removed
// with its contents at the end.
class SharedDir
{
public:
    SharedDir();
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

// True when this process may switch to the unprivileged user: it runs as
// root and setpriv is there.
bool canDropPrivileges();

// True in the child that runUnprivileged started.
bool isUnprivilegedChild();

// Runs this test executable again as user and group 65534 with `arguments`
// (usually "function:row"), from a copy placed in a shared folder so the build
// tree may lie anywhere, with `environment` added.  Returns the exit code, or
// -1 when the child could not run or timed out; `output` receives what it
// printed.
int runUnprivileged(const QStringList &arguments, const QMap<QString, QString> &environment, QByteArray *output);

} // namespace vorntest

// Inside a test function (and its data row): when this process is root, runs
// that same function and row as the unprivileged user with `environment`
// (a QMap<QString, QString>) and returns from the function with the child's
// verdict; otherwise the function goes on and judges for itself.
#define VORN_RUN_UNPRIVILEGED(environment)                                                      \
    do {                                                                                        \
        if (::geteuid() == 0) {                                                                 \
            if (!vorntest::canDropPrivileges())                                                 \
                QSKIP("setpriv is needed to run this case as an unprivileged user");           \
            QString selector_ = QString::fromLatin1(QTest::currentTestFunction());              \
            if (QTest::currentDataTag())                                                        \
                selector_ += QLatin1Char(':') + QString::fromLatin1(QTest::currentDataTag());   \
            QByteArray output_;                                                                 \
            const int code_ = vorntest::runUnprivileged({selector_}, (environment), &output_);  \
            QVERIFY2(code_ == 0, output_.constData());                                          \
            return;                                                                             \
        }                                                                                       \
    } while (false)
