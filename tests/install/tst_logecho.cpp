// The log echo against a file written in pieces and against a real child
// process that writes its log slowly.
#include "testmain.h"
#include "connectwarnings.h"
#include "treesnapshot.h"

#include "install/logecho.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

Q_DECLARE_METATYPE(QList<QByteArray>)

namespace {

void appendBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

QStringList texts(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &args : spy)
        out << args.at(0).toString();
    return out;
}

} // namespace

class TestLogEcho : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<QProcess::ProcessState>("QProcess::ProcessState"); }

    void piecesBecomeLines_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("several lines between two polls")
            << QList<QByteArray>{"a\nb\nc\n"} << QStringList{"a\nb\nc"};
        QTest::newRow("last line without line break") << QList<QByteArray>{"a\nb"} << QStringList{"a"};
        QTest::newRow("line split across polls")
            << QList<QByteArray>{"par", "tial\nne", "xt\n"} << QStringList{"partial", "next"};
        QTest::newRow("carriage returns") << QList<QByteArray>{"a\r\nb\r\n"} << QStringList{"a\nb"};
        QTest::newRow("character split across reads")
            << QList<QByteArray>{"gr\xc3", "\xb6\xc3\x9f" "e\n"} << QStringList{QStringLiteral("gr\u00f6\u00dfe")};
        QTest::newRow("zero byte drops the rest of its read")
            << QList<QByteArray>{QByteArray("x\0gone\n", 7), "y\n"} << QStringList{"xy"};
        QTest::newRow("nothing new") << QList<QByteArray>{"", ""} << QStringList{};
    }

    void piecesBecomeLines()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath("install.log");
        vorntest::ConnectWarnings warnings;
        CSetupLogEcho echo;
        QSignalSpy spy(&echo, SIGNAL(lines(QString)));
        echo.openLog(path);
        for (const QByteArray &piece : pieces) {
            appendBytes(path, piece);
            QVERIFY(QMetaObject::invokeMethod(&echo, "readLogStream", Qt::DirectConnection));
        }
        QCOMPARE(texts(spy), expected);
        QCOMPARE(warnings.messages(), QStringList());
    }

    void openingEmptiesAnEarlierLog()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("install.log");
        QVERIFY(vorntest::writeFile(path, "old run\n"));
        CSetupLogEcho echo;
        QSignalSpy spy(&echo, SIGNAL(lines(QString)));
        echo.openLog(path);
        QCOMPARE(QFileInfo(path).size(), qint64(0));
        appendBytes(path, "new run\n");
        QVERIFY(QMetaObject::invokeMethod(&echo, "readLogStream", Qt::DirectConnection));
        QCOMPARE(texts(spy), QStringList{"new run"});
    }

    void logThatCannotBeCreated()
    {
        QTemporaryDir dir;
        CSetupLogEcho echo;
        QSignalSpy spy(&echo, SIGNAL(lines(QString)));
        echo.openLog(dir.filePath("missing/install.log"));
        QVERIFY(QMetaObject::invokeMethod(&echo, "readLogStream", Qt::DirectConnection));
        QCOMPARE(texts(spy), QStringList{"Failed to open log-file for writing."});
    }

    // A writer that appends as fast as the echo reads never holds a pass:
    // each reads what the file held when it began, and once the process has
    // stopped, nothing written after the pass that follows is read.
    void passesAreBoundedByWhatTheFileHeld()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("install.log");
        CSetupLogEcho echo;
        QSignalSpy spy(&echo, SIGNAL(lines(QString)));
        echo.openLog(path);
        QVERIFY(QMetaObject::invokeMethod(&echo, "handleLogTimer", Qt::DirectConnection,
                                          Q_ARG(QProcess::ProcessState, QProcess::Running)));
        appendBytes(path, "1\n");
        // A bound of its own, so that an unbounded pass ends too (and fails).
        int written = 1;
        connect(&echo, &CSetupLogEcho::lines, this, [&] {
            if (written < 1000)
                appendBytes(path, QByteArray::number(++written) + "\n");
        });
        const auto pass = [&] { QVERIFY(QMetaObject::invokeMethod(&echo, "readLogStream", Qt::DirectConnection)); };
        pass();
        QCOMPARE(texts(spy), QStringList{"1"});
        pass();
        QCOMPARE(texts(spy), (QStringList{"1", "2"}));
        QVERIFY(QMetaObject::invokeMethod(&echo, "handleLogTimer", Qt::DirectConnection,
                                          Q_ARG(QProcess::ProcessState, QProcess::NotRunning)));
        // The last pass reads what the file holds as it begins, no more.
        pass();
        appendBytes(path, "after the end\n");
        pass();
        QCOMPARE(texts(spy), (QStringList{"1", "2", "3"}));
    }

    // A child that writes its log slowly: each line is shown while it still
    // runs, and what it wrote just before it ended arrives too.
    void followsARunningProcess()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("install.log");
        CSetupLogEcho echo;
        QProcess process;
        QVERIFY(QObject::connect(&process, SIGNAL(stateChanged(QProcess::ProcessState)), &echo,
                                 SLOT(handleLogTimer(QProcess::ProcessState))));
        QStringList seen;
        QList<QProcess::ProcessState> statesWhenSeen;
        connect(&echo, &CSetupLogEcho::lines, this, [&](const QString &text) {
            seen << text;
            statesWhenSeen << process.state();
        });
        echo.openLog(path);
        process.start(QStringLiteral("sh"),
                      {QStringLiteral("-c"),
                       QStringLiteral("printf 'first\\n' >> \"$1\"; sleep 0.6; printf 'second\\n' >> \"$1\"; sleep 0.6;"
                                      " printf 'last\\n' >> \"$1\""),
                       QStringLiteral("sh"), path});
        QVERIFY(process.waitForStarted(5000));
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, 5000);
        QCOMPARE(seen, (QStringList{"Process starting", "first"}));
        QCOMPARE(statesWhenSeen.at(1), QProcess::Running);
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 3, 5000);
        QCOMPARE(seen.at(2), QStringLiteral("second"));
        QCOMPARE(statesWhenSeen.at(2), QProcess::Running);
        QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 4, 2000);
        QCOMPARE(seen.at(3), QStringLiteral("last"));
        // After the last pass it stops polling.
        appendBytes(path, "late\n");
        QTest::qWait(300);
        QCOMPARE(seen.size(), 4);
    }

    // A large log is handed on in bounded pieces, the event loop turning
    // between two of them, every line once and in order; once the process
    // has stopped, the echo says so when it has read to where the log stood.
    void largeLogArrivesInBoundedPieces()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("install.log");
        CSetupLogEcho echo;
        echo.openLog(path);
        const int lineCount = 60000;
        QByteArray log;
        for (int i = 0; i < lineCount; ++i)
            log += "line " + QByteArray::number(i) + (i % 3 ? "" : " with some more words on it") + "\n";
        appendBytes(path, log);

        int turns = 0;
        QTimer turning;
        connect(&turning, &QTimer::timeout, this, [&] { ++turns; });
        turning.start(0);
        QStringList pieces;
        QList<int> turnsAtPiece;
        connect(&echo, &CSetupLogEcho::lines, this, [&](const QString &text) {
            // Written once the first pass after the end has begun: not read.
            if (pieces.isEmpty())
                appendBytes(path, "written after the end\n");
            pieces << text;
            turnsAtPiece << turns;
        });
        QSignalSpy drained(&echo, SIGNAL(drained()));
        QVERIFY(QMetaObject::invokeMethod(&echo, "handleLogTimer", Qt::DirectConnection,
                                          Q_ARG(QProcess::ProcessState, QProcess::Running)));
        QVERIFY(QMetaObject::invokeMethod(&echo, "handleLogTimer", Qt::DirectConnection,
                                          Q_ARG(QProcess::ProcessState, QProcess::NotRunning)));
        QVERIFY(drained.wait(20000));
        QCOMPARE(drained.count(), 1);
        QVERIFY(echo.isDrained());

        QVERIFY(pieces.size() > 10);
        for (int i = 0; i < pieces.size(); ++i) {
            QVERIFY(pieces.at(i).size() <= CSetupLogEcho::pieceBytes);
            QVERIFY(pieces.at(i).count(QLatin1Char('\n')) < CSetupLogEcho::pieceLines);
            if (i > 0)
                QVERIFY2(turnsAtPiece.at(i) > turnsAtPiece.at(i - 1), "two pieces in one turn");
        }
        QCOMPARE(pieces.join(QLatin1Char('\n')) + QLatin1Char('\n'), QString::fromLatin1(log));
    }

    // Far behind, the echo goes on with the last part of the log, from the
    // start of a line, and says what it left out.
    void farBehindItLeavesOutTheOlderPart()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("install.log");
        CSetupLogEcho echo;
        echo.setBacklogLimit(100000);
        echo.openLog(path);
        QByteArray log;
        for (int i = 0; i < 50000; ++i)
            log += "line " + QByteArray::number(i) + "\n";
        appendBytes(path, log);
        QStringList pieces;
        connect(&echo, &CSetupLogEcho::lines, this, [&](const QString &text) { pieces << text; });
        QSignalSpy drained(&echo, SIGNAL(drained()));
        QVERIFY(QMetaObject::invokeMethod(&echo, "handleLogTimer", Qt::DirectConnection,
                                          Q_ARG(QProcess::ProcessState, QProcess::NotRunning)));
        QVERIFY(drained.wait(20000));

        QVERIFY(!pieces.isEmpty());
        const QString notice = pieces.takeFirst();
        QVERIFY2(notice.startsWith("# ... ") && notice.endsWith(" of the log left out here; " + path + " holds all of it"),
                 qPrintable(notice));
        const QStringList shown = pieces.join(QLatin1Char('\n')).split(QLatin1Char('\n'));
        QVERIFY(shown.join('\n').size() <= 100000);
        QCOMPARE(shown.last(), QStringLiteral("line 49999"));
        // Whole lines only, each once and in order, up to the end.
        const int first = shown.first().mid(5).toInt();
        QVERIFY(first > 40000);
        for (int i = 0; i < shown.size(); ++i)
            QCOMPARE(shown.at(i), QStringLiteral("line %1").arg(first + i));
    }

    // A line that never ends does not fill the memory: it is handed on in
    // pieces.
    void endlessLineIsHandedOnInPieces()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("install.log");
        CSetupLogEcho echo;
        QSignalSpy spy(&echo, SIGNAL(lines(QString)));
        echo.openLog(path);
        appendBytes(path, QByteArray(5 * CSetupLogEcho::pieceBytes / 2, 'x'));
        for (int i = 0; i < 5; ++i)
            QVERIFY(QMetaObject::invokeMethod(&echo, "readLogStream", Qt::DirectConnection));
        const QString piece(int(CSetupLogEcho::pieceBytes), QLatin1Char('x'));
        QCOMPARE(texts(spy), (QStringList{piece, piece}));
    }
};

VORN_TEST_MAIN(TestLogEcho)
#include "tst_logecho.moc"
