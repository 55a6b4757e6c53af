/*
 * Holds the process-wide state of a fuzz run and the file system checks that a target can make.
 * initialise must come first: scratchPath reads the folder object created there, and an exit
 * handler deletes that folder together with the private home. A target can take snapshotBelow
 * before and after the code under test, turn the two maps into text with describeChange, and hand
 * a non-empty result to fail, which aborts the process.
 */
#include "fuzz/fuzzsupport.h"

#include "testmain.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace vornfuzz {

namespace {

// Neither is destroyed by static destruction: libFuzzer ends with exit(),
// when Qt's own globals may already be gone.
QTemporaryDir *scratch = nullptr;
QCoreApplication *application = nullptr;

vorntest::IsolatedHome *home = nullptr;

// Runs from exit(). Deleting the QTemporaryDir also removes its folder on disk, and clearing the
// pointers keeps a second call from deleting twice.
void removeScratch()
{
    delete scratch;
    scratch = nullptr;
    delete home;
    home = nullptr;
}

// The readers log what they refuse; at a few thousand inputs a second that
// would bury libFuzzer's own report.
void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "fatal: %s\n", qPrintable(message));
        std::abort();
    }
}

} // namespace

void initialise(int *argc, char ***argv)
{
    scratch = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/vornfuzz-XXXXXX"));
    if (!scratch->isValid())
        fail("no scratch folder");
    // Registered once the folder is known to be valid. home is still null here, and deleting null
    // does nothing, so the handler copes with an exit before the next line.
    std::atexit(removeScratch);
    home = new vorntest::IsolatedHome;
    if (qEnvironmentVariableIsEmpty("VORN_FUZZ_VERBOSE"))
        qInstallMessageHandler(quietHandler);
    application = new QCoreApplication(*argc, *argv);
    QDir().mkpath(scratchPath());
}

QString scratchPath()
{
    return scratch->path() + QStringLiteral("/work");
}

QByteArray bytes(const uint8_t *data, size_t size)
{
    // Copies the input, so a target may change the result while libFuzzer's buffer stays as it
    // was. The size must fit an int.
    return QByteArray(reinterpret_cast<const char *>(data), int(size));
}

QString asWritten(QString text)
{
    for (int i = 0; i < text.size(); ++i) {
        // The pair test comes first so that two halves become one "?": "a", a pair and "b" are
        // four code units and end as the three of "a?b". The size is read again on each turn
        // because the text shrinks.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            text.replace(i, 2, QLatin1Char('?'));
        else if (text.at(i).isSurrogate() || text.at(i).unicode() >= 0xFFFE
                 || (text.at(i).unicode() < 0x20 && !QStringLiteral("\t\n\r").contains(text.at(i))))
            text[i] = QLatin1Char('?');
    }
    return text;
}

QMap<QString, QString> snapshotBelow(const QString &base, const QStringList &skipped)
{
    QMap<QString, QString> entries;
    QDirIterator it(base, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // The walk ends before a file is opened. Without FollowSymlinks it lists links to folders but
    // does not enter them.
    QStringList paths{base};
    while (it.hasNext())
        paths << it.next();
    for (const QString &path : qAsConst(paths)) {
        bool skip = false;
        // The added slash keeps a skipped /w/a from hiding /w/ab as well.
        for (const QString &s : skipped)
            skip = skip || path == s || path.startsWith(s + QLatin1Char('/'));
        if (skip)
            continue;
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        QString state = QStringLiteral("mode %1 size %2 mtime %3.%4")
                            .arg(st.st_mode, 0, 8)
                            .arg(qint64(st.st_size))
                            .arg(qint64(st.st_mtim.tv_sec))
                            .arg(qint64(st.st_mtim.tv_nsec));
        if (S_ISLNK(st.st_mode)) {
            state += QStringLiteral(" link ") + QFileInfo(path).symLinkTarget();
        } else if (S_ISREG(st.st_mode)) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                state += QStringLiteral(" md5 ") + QString::fromLatin1(
                             QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toHex());
        }
        entries.insert(path, state);
    }
    return entries;
}

QString describeChange(const QMap<QString, QString> &before, const QMap<QString, QString> &after)
{
    QString text;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        // A missing key yields an empty string, which differs from the states snapshotBelow
        // stores, so removed entries are caught here too.
        if (after.value(it.key()) != it.value())
            text += it.key() + QStringLiteral(": ") + it.value() + QStringLiteral(" -> ")
                + after.value(it.key(), QStringLiteral("(gone)")) + QLatin1Char('\n');
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            text += it.key() + QStringLiteral(": new\n");
    }
    return text;
}

void fail(const char *what, const QString &detail)
{
    std::fprintf(stderr, "\n*** property broken: %s\n%s\n", what, qPrintable(detail));
    std::fflush(stderr);
    // abort() runs no exit handlers, so removeScratch is not called on this path.
    std::abort();
}

// Makes every folder below path enterable again (a package may take rights
// away) and removes it.
void removeTree(const QString &path)
{
    struct stat st;
    // lstat looks at a link itself, so a link to a folder is unlinked below and its target is not
    // entered.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        ::chmod(QFile::encodeName(path).constData(), 0700);
        const QStringList names =
            QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &name : names)
            removeTree(path + QLatin1Char('/') + name);
        ::rmdir(QFile::encodeName(path).constData());
    } else {
        ::unlink(QFile::encodeName(path).constData());
    }
}

} // namespace vornfuzz

// Targets that need nothing more than the shared set-up leave this out.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    vornfuzz::initialise(argc, argv);
    return 0;
}
