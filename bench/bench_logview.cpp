// The installation page against a large log: an unpack script that writes
// its log as fast as it can (50 MB in 500,000 lines by default) and exits 0,
// the page shown in a window as the wizard shows it.
//
//   bench_logview [--mib 50] [--line-bytes 100] [--write-seconds 10] [--runs 1] [--dir DIR]
//
// The script writes its log in 100 bursts spread over --write-seconds (0:
// all at once), as a verbose unpack of a large suite does.
//
// Measured, each run in a child process of its own (this program with
// --one), so that its memory is the page's alone:
// - the longest time the GUI thread stood still: the largest gap between two
//   turns of a 5 ms timer on it, from Install to "(Un)installation finished
//   successfully";
// - the growth of resident memory over what the process held as Install was
//   pressed (the largest VmRSS seen at the timer's turns, and VmHWM at the end);
// - how long the script ran, and how long the page took after its end to
//   show the result (the half second before Finish included).
// Run it under xvfb-run to have the window painted as on a desktop; the
// offscreen platform paints too, into memory.

#include "benchsupport.h"
#include "core/types.h"
#include "install/compdata.h"
#include "install/installpage.h"

#include <QApplication>
#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

namespace {

using bench::fail;
using bench::out;
using bench::peakResidentKiB;

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Writes `lines` lines of `lineBytes` bytes (line feed included) to its log,
// in 100 bursts `seconds` / 100 apart.
QByteArray writerScript(qint64 lines, int lineBytes, double seconds)
{
    const QByteArray pad(qMax(1, lineBytes - 48), 'x');
    const QByteArray burst = QByteArray::number(qMax<qint64>(1, lines / 100));
    const QByteArray pause = seconds > 0 ? "if (i % " + burst + " == 0) { fflush(); system(\"sleep "
            + QByteArray::number(seconds / 100, 'f', 3) + "\") } "
                                         : QByteArray();
    return "#!/bin/sh\n"
           "awk 'BEGIN { for (i = 1; i <= " + QByteArray::number(lines)
           + "; i++) { printf \"unpacking VORN/lib/module-%07d.so ... %s done\\n\", i, \"" + pad + "\"; " + pause
           + "} }' >> \"$2\"\n"
             "exit 0\n";
}

struct Result
{
    qint64 maxStallMs = 0;
    qint64 rssGrowthKiB = 0;
    qint64 hwmGrowthKiB = 0;
    double scriptSeconds = 0;
    double afterEndSeconds = 0;
    qint64 logBytes = 0;
    int viewLines = 0;
};

Result runOnce(const QString &dir, qint64 lines, int lineBytes, double seconds)
{
    QTemporaryDir work(dir + QStringLiteral("/bench_logview-XXXXXX"));
    if (!work.isValid())
        fail(QStringLiteral("cannot make a folder in %1").arg(dir));
    const QString installPath = work.filePath(QStringLiteral("inst"));
    QDir().mkpath(installPath);

    QWidget window;
    window.resize(900, 600);
    QLabel status;
    int runMode = Setup;
    CInstallPage page(&runMode);
    auto *frame = page.pageWidget(&window);
    frame->setGeometry(0, 0, 900, 600);
    page.buildPage();
    QDomDocument doc;
    doc.setContent(QStringLiteral("<page><title>Installation</title><message/><cancel>1</cancel></page>"));
    page.readXml(doc.documentElement());
    CCompData core;
    core.name = QStringLiteral("Core");
    core.subdir = QStringLiteral("VORN");
    core.state = 1;
    page.setComponents({&core});
    page.setTempDir(installPath + QStringLiteral("/vornsm_tmp"));
    page.setInstallPath(installPath);
    page.prepareInstallation();
    page.setUnpackScripts(true, {{QStringLiteral("unpack_script"), writerScript(lines, lineBytes, seconds)}},
                          {{QStringLiteral("unpack_script"), QStringLiteral("unpack.sh")}});
    window.show();
    QCoreApplication::processEvents();

    Result result;
    QElapsedTimer clock;
    QElapsedTimer sinceTurn;
    const qint64 startRss = residentKiB();
    qint64 maxRss = startRss;
    qint64 scriptStarted = -1;
    qint64 scriptEnded = -1;
    qint64 shownAt = -1;
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        result.maxStallMs = qMax(result.maxStallMs, sinceTurn.restart());
        maxRss = qMax(maxRss, residentKiB());
        if (scriptStarted < 0 && page.process->state() == QProcess::Running) {
            scriptStarted = clock.elapsed();
            QObject::connect(page.process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &page,
                             [&] { scriptEnded = clock.elapsed(); });
        }
        if (shownAt < 0 && (page.finishButtonState() == Enabled || status.text().contains(QLatin1String("unsuccessful")))) {
            shownAt = clock.elapsed();
            QCoreApplication::quit();
        }
    });
    clock.start();
    sinceTurn.start();
    watch.start();
    page.startInstallation(&status, false, false);
    QTimer::singleShot(600000, [] { fail(QStringLiteral("the run did not end within ten minutes")); });
    QCoreApplication::exec();
    if (page.finishButtonState() != Enabled)
        fail(QStringLiteral("the run failed: %1").arg(status.text()));
    if (scriptEnded < 0)
        fail(QStringLiteral("the script's end was not seen"));

    result.rssGrowthKiB = maxRss - startRss;
    result.hwmGrowthKiB = peakResidentKiB() - startRss;
    result.scriptSeconds = (scriptEnded - scriptStarted) / 1000.0;
    result.afterEndSeconds = (shownAt - scriptEnded) / 1000.0;
    result.logBytes = QFileInfo(page.tempDir + QStringLiteral("install.log")).size();
    result.viewLines = page.logView->document()->blockCount();
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_logview"));
    double megabytes = 50;
    int lineBytes = 100;
    double seconds = 10;
    int runs = 1;
    bool one = false;
    QString dir = QDir::tempPath();
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        const QString value = args.value(i + 1);
        if (a == QLatin1String("--mib"))
            megabytes = value.toDouble(), ++i;
        else if (a == QLatin1String("--line-bytes"))
            lineBytes = qMax(50, value.toInt()), ++i;
        else if (a == QLatin1String("--write-seconds"))
            seconds = qMax(0.0, value.toDouble()), ++i;
        else if (a == QLatin1String("--runs"))
            runs = qMax(1, value.toInt()), ++i;
        else if (a == QLatin1String("--dir"))
            dir = value, ++i;
        else if (a == QLatin1String("--one"))
            one = true;
        else
            fail(QStringLiteral("usage: bench_logview [--mib 50] [--line-bytes 100] [--write-seconds 10] [--runs 1] "
                                "[--dir DIR]"));
    }
    const qint64 lines = qint64(megabytes * 1e6 / lineBytes);

    if (one) {
        const Result r = runOnce(dir, lines, lineBytes, seconds);
        out() << r.maxStallMs << ' ' << r.rssGrowthKiB << ' ' << r.hwmGrowthKiB << ' ' << r.scriptSeconds << ' '
              << r.afterEndSeconds << ' ' << r.logBytes << ' ' << r.viewLines << Qt::endl;
        return 0;
    }

    out() << "log of " << lines << " lines of " << lineBytes << " bytes written over " << seconds << " s, platform "
          << QGuiApplication::platformName() << Qt::endl;
    for (int run = 1; run <= runs; ++run) {
        QByteArray output;
        bench::timeProcess(QCoreApplication::applicationFilePath(),
                           {QStringLiteral("--one"), QStringLiteral("--mib"), QString::number(megabytes),
                            QStringLiteral("--line-bytes"), QString::number(lineBytes),
                            QStringLiteral("--write-seconds"), QString::number(seconds), QStringLiteral("--dir"), dir},
                           &output);
        const QList<QByteArray> f = output.trimmed().split(' ');
        if (f.size() != 7)
            fail(QStringLiteral("unexpected report: %1").arg(QString::fromLatin1(output)));
        out() << "run " << run << ": log " << QString::number(f.at(5).toDouble() / 1e6, 'f', 1) << " MB, view "
              << f.at(6) << " lines; longest GUI stall " << f.at(0) << " ms (target 100); memory growth "
              << QString::number(bench::mib(f.at(1).toLong()), 'f', 1) << " MiB resident, "
              << QString::number(bench::mib(f.at(2).toLong()), 'f', 1) << " MiB peak (target under 100 MB); script "
              << f.at(3) << " s, result shown " << f.at(4) << " s after its end" << Qt::endl;
    }
    return 0;
}
