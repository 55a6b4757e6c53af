// Stands in for vornsm around an unpack script: starts the script named on
// its command line through the real SessionProcess, as the installation page
// does, writes "reported" into its working folder when it sees the script
// end, and runs its event loop until a signal ends it.
//   sessionholder SCRIPT [--worker-thread] [--hold-start]
// --worker-thread: a second thread runs an event loop of its own, as Qt's
//   network and display threads do.
// --hold-start: the event loop is never entered, so the start is never
//   reported.
#include "platform/sessionprocess.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;
    QThread worker;
    if (args.contains(QStringLiteral("--worker-thread")))
        worker.start();
    platform::SessionProcess script;
    QObject::connect(&script, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), [] {
        QFile reported(QStringLiteral("reported"));
        reported.open(QIODevice::WriteOnly);
    });
    script.start(args.at(1), QStringList());
    if (args.contains(QStringLiteral("--hold-start"))) {
        for (;;)
            ::pause();
    }
    const int code = app.exec();
    worker.quit();
    worker.wait();
    return code;
}
