// The hand-off to an outside applier in a -download-only run with a window:
// a stand-in applier, a shell script written here, follows the signal files
// as the real one does.
#include "faultchild.h"
#include "testmain.h"
#include "treesnapshot.h"

#include "../app/updatelists.h"

#include "core/types.h"
#include "update/loglinereader.h"
#include "update/updatedata.h"
#include "update/updatelistpage.h"
#include "update/updatepage.h"

#include <QDomDocument>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextEdit>

#include <cstdio>
#include <memory>

namespace {

// $1 download folder, $2 update.log, $3 what to do.
const char applierScript[] = R"SH(#!/bin/sh
dl=$1; log=$2
while [ ! -f "$dl/U_DONE" ]; do sleep 0.01; done
printf 'target %s\n' "$(head -c 20 "$dl/U_DONE" | od -An -c | tr -s ' ')" >> "$log"
case $3 in
ok)   printf 'half a' >> "$log"
      while [ ! -f "$log.go" ]; do sleep 0.01; done
      printf ' line\n' >> "$log"; rm -rf "$dl" ;;
fail) printf 'broken\n' >> "$log"; touch "$dl/A_TERM" ;;
utf8) printf 'Gr\303' >> "$log"; sleep 0.3
      printf '\274\303\237e\n' >> "$log"; rm -rf "$dl" ;;
long) head -c 300000 /dev/zero | tr '\0' 'x' >> "$log"
      printf '\nshort\n' >> "$log"; rm -rf "$dl" ;;
stop) while [ ! -d "$dl/U_TERM" ]; do sleep 0.01; done
      printf 'stopped\n' >> "$log"; sleep 0.1; rm -rf "$dl" ;;
esac
)SH";

} // namespace

class TestUpdateHandOff : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    int mode = CheckActive;
    std::unique_ptr<CUpdateListPage> list;
    std::unique_ptr<CUpdatePage> page;
    QProcess applier;
    QLabel status;

    // A child run of this suite works in its parent's folder.
    QString suite() const
    {
        const QString child = qEnvironmentVariable("VORN_CHILD_HANDOFF");
        return (child.isEmpty() ? dir->path() : child) + "/VORN/";
    }
    QString restore() const { return suite() + "restore/"; }
    QString download() const { return restore() + "tmp/"; }
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    void makePages(const QString &server, const QString &installed)
    {
        QDir().mkpath(download());
        QFile f(restore() + "restores.xml");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(vorntest::updateList(installed));
        f.close();
        QDomDocument doc;
        doc.setContent(QByteArray("<page><cancel>1</cancel></page>"));
        list = std::make_unique<CUpdateListPage>(&mode);
        list->buildPage();
        list->setDirectories(suite(), restore());
        QCOMPARE(list->setUpdateData(QString::fromUtf8(vorntest::updateList(server)), true), 0);
        page = std::make_unique<CUpdatePage>(&mode);
        page->pageWidget(nullptr);
        page->buildPage();
        page->readXml(doc.documentElement());
        page->setRestoreDirectory(restore());
        page->setProgramDirectory(suite());
        page->downloadOnly = true;
        page->setUpdateLists(list->serverList(), list->restoreList());
        page->setTempDirectory(list->downloadDirectory());
    }
    void startApplier(const QString &what)
    {
        const QString script = dir->filePath("applier.sh");
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(applierScript);
        f.close();
        applier.start("/bin/sh", {script, download(), restore() + "update.log", what});
        QVERIFY(applier.waitForStarted());
    }
    QString logText() const { return page->logView()->toPlainText(); }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QDir().mkpath(restore());
    }
    void cleanup()
    {
        if (applier.state() != QProcess::NotRunning) {
            applier.kill();
            applier.waitForFinished();
        }
        page.reset();
        list.reset();
    }

    void applierFinishes()
    {
        makePages("1 2 3", "1");
        list->selectNewUpdates();
        QFile log(restore() + "update.log");
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write("earlier runs\n");
        log.close();
        startApplier("ok");
        QSignalSpy finished(page.get(), SIGNAL(updateHasFinished()));
        page->start(&status);
        QCOMPARE(page->stopInstallationButtonState(), Enabled);
        // Half a line stays back until its line feed arrives.
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains("target"), 5000);
        // The applier holds the rest of the line until told: time enough for
        // the page to have read the half line many times over.
        QTest::qWait(300);
        QVERIFY(!logText().contains("half a"));
        QFile go(restore() + "update.log.go");
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        QVERIFY(finished.wait(10000));
        QVERIFY2(logText().contains("target  3 \\n"), qPrintable(logText()));
        QVERIFY(logText().contains("half a line"));
        QVERIFY(!logText().contains("earlier runs"));
        QCOMPARE(status.text(), QStringLiteral("Update finished successfully"));
        QCOMPARE(page->finishButtonState(), Enabled);
        QCOMPARE(page->stopInstallationButtonState(), Hidden);
        // The page writes no entry of its own: the applier keeps the log.
        QVERIFY(!read(restore() + "update.log").contains("Update finished"));
        QVERIFY(!read(restore() + "update.log").contains("["));
    }

    void applierFails()
    {
        makePages("1 2", "");
        list->selectNewUpdates();
        startApplier("fail");
        QSignalSpy finished(page.get(), SIGNAL(updateHasFinished()));
        page->start(&status);
        QVERIFY(finished.wait(10000));
        const QString text = logText();
        QVERIFY2(text.contains("broken"), qPrintable(text));
        QVERIFY(text.contains("Update failed\n\nTry to apply update from VORN Console or Command Prompt:\n"
                              + QDir::cleanPath(suite() + "bin/doroza") + ".bat -m 99"));
        QCOMPARE(status.text(), QStringLiteral("Update failed"));
        // The run's list as the page showed it, for the applier.
        QCOMPARE(read(download() + "restores.xml").count("<update>"), 2);
    }

    // An earlier hand-off failed and its applier left its signal (a file or
    // a folder), with a stop request beside it: this hand-off reports only
    // what its own applier does, and asks it to stop only when told.
    void staleSignalsAreCleared_data()
    {
        QTest::addColumn<bool>("folders");
        QTest::newRow("files") << false;
        QTest::newRow("folders") << true;
    }
    void staleSignalsAreCleared()
    {
        QFETCH(bool, folders);
        makePages("1 2", "");
        list->selectNewUpdates();
        for (const char *name : {"A_TERM", "U_TERM"}) {
            if (folders || QByteArray(name) == "U_TERM")
                QVERIFY(QDir().mkpath(download() + name + "/inside"));
            else
                QVERIFY(QFile(download() + name).open(QIODevice::WriteOnly));
        }
        startApplier("ok");
        QSignalSpy finished(page.get(), SIGNAL(updateHasFinished()));
        page->start(&status);
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains("target"), 5000);
        // Many polls later the page still follows the applier, which holds
        // its last line until told.
        QTest::qWait(300);
        QCOMPARE(finished.count(), 0);
        QVERIFY(!QFileInfo::exists(download() + "U_TERM"));
        QFile go(restore() + "update.log.go");
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        QVERIFY(finished.wait(10000));
        QVERIFY2(!logText().contains("Update failed"), qPrintable(logText()));
        QCOMPARE(status.text(), QStringLiteral("Update finished successfully"));
    }

    // The count is written aside and renamed in: an applier that finds it
    // reads it whole, and a full disk leaves none, empty or in part.
    void countIsWrittenWholeOrNotAtAll()
    {
        // The second file written into the download folder, after the list
        // (each may be written unnamed first, so it goes by the folder).
        vorntest::Fault full;
        full.kinds = "write";
        full.match = "write:/restore/tmp:2";
        full.error = "ENOSPC";
        full.log = dir->filePath("calls.txt");
        const QString prefix = QFileInfo(dir->path()).canonicalFilePath() + "/";
        QVERIFY(QDir().mkpath(dir->filePath("work")));
        const vorntest::ChildRun child = vorntest::runWithFault(
            {"childHandOff"}, {{"VORN_CHILD_HANDOFF", dir->path()}}, prefix, full, dir->filePath("work"));
        QVERIFY2(child.finished && child.exitCode == 0,
                 qPrintable(child.output + vorntest::readFile(full.log)));
        QVERIFY2(child.output.contains("Cannot write signal file"), child.output.constData());
        QCOMPARE(QDir(download()).entryList(QDir::Files | QDir::Hidden), QStringList{"restores.xml"});
    }
    void childHandOff()
    {
        if (qEnvironmentVariableIsEmpty("VORN_CHILD_HANDOFF"))
            QSKIP("run by countIsWrittenWholeOrNotAtAll");
        makePages("1 2", "");
        list->selectNewUpdates();
        QSignalSpy finished(page.get(), SIGNAL(updateHasFinished()));
        page->start(&status);
        QVERIFY(finished.wait(10000));
        QCOMPARE(status.text(), QStringLiteral("Update failed"));
        std::fputs(qPrintable(logText()), stdout);
    }

    void stopSignalsTheApplier()
    {
        makePages("1 2 3", "");
        list->selectNewUpdates();
        startApplier("stop");
        QSignalSpy finished(page.get(), SIGNAL(updateHasFinished()));
        page->start(&status);
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains("target"), 5000);
        page->stopUpdate();
        QCOMPARE(page->finishButtonState(), Hidden);
        QCOMPARE(page->stopInstallationButtonState(), Hidden);
        QTRY_COMPARE_WITH_TIMEOUT(status.text(), QStringLiteral("Stopping after the current update is installed"), 5000);
        QVERIFY(finished.wait(10000));
        QVERIFY(logText().contains("stopped"));
        QCOMPARE(page->finishButtonState(), Enabled);
    }

    // The first update of a new installation: no update.log yet.
    void missingUpdateLogIsCreated()
    {
        makePages("1", "");
        list->selectNewUpdates();
        QVERIFY(!QFile::exists(restore() + "update.log"));
        QFile go(restore() + "update.log.go"); // the line need not be held back here
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        startApplier("ok");
        QSignalSpy finished(page.get(), SIGNAL(updateHasFinished()));
        page->start(&status);
        QVERIFY(finished.wait(10000));
        QVERIFY2(logText().contains("target  1 \\n"), qPrintable(logText()));
        QVERIFY(read(restore() + "update.log").contains("half a line"));
    }

    // A character whose bytes arrive in two reads shows whole.
    void characterSplitBetweenReads()
    {
        makePages("1", "");
        list->selectNewUpdates();
        startApplier("utf8");
        QSignalSpy finished(page.get(), SIGNAL(updateHasFinished()));
        page->start(&status);
        QVERIFY(finished.wait(10000));
        QVERIFY2(logText().contains(QStringLiteral("Grüße")), qPrintable(logText()));
        QVERIFY(!logText().contains(QChar(0xFFFD)));
    }

    // Of a line without end only its start is held and shown; the lines
    // after it come through.
    void endlessLineIsCut()
    {
        makePages("1", "");
        list->selectNewUpdates();
        startApplier("long");
        QSignalSpy finished(page.get(), SIGNAL(updateHasFinished()));
        page->start(&status);
        QVERIFY(finished.wait(10000));
        const QStringList lines = logText().split('\n');
        int longest = 0;
        for (const QString &line : lines)
            longest = qMax(longest, line.size());
        QVERIFY(longest > 1000);
        QVERIFY2(longest <= LogLineReader::defaultMaxLine + 4, qPrintable(QString::number(longest)));
        QVERIFY(lines.contains(QStringLiteral("short")));
    }

    void logLines_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("maxLine");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("held");
        QTest::newRow("two-byte and three-byte characters")
            << QByteArray("Gr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac\nend") << 64 << QStringList{QStringLiteral("Grüße €")} << 3;
        QTest::newRow("empty lines") << QByteArray("\n\na\n") << 64 << QStringList{"", "", "a"} << 0;
        QTest::newRow("a line cut, the next whole") << QByteArray("abcdefgh\nxy\nabcdefghij") << 4
                                                     << QStringList{"abcd ...", "xy"} << 8;
        QTest::newRow("invalid bytes") << QByteArray("a\xff\n") << 64 << QStringList{QStringLiteral("a\uFFFD")} << 0;
    }
    // Whatever the reads' sizes, the same lines come out.
    void logLines()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, maxLine);
        for (int split = 0; split <= bytes.size(); ++split) {
            for (int piece : {1, 2, 3, 1000}) {
                LogLineReader reader(maxLine);
                QStringList got = reader.feed(bytes.left(split));
                for (int at = split; at < bytes.size(); at += piece)
                    got += reader.feed(bytes.mid(at, piece));
                QTEST(got, "lines");
                QTEST(reader.heldSize(), "held");
            }
        }
    }

    void doneValue_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QList<int>>("serverMarks");
        QTest::addColumn<QList<int>>("restoreMarks");
        QTest::addColumn<QByteArray>("done");
        QTest::newRow("first three of five installed") << "1 2 3 4 5" << "" << QList<int>{1, 1, 1, 0, 0}
                                                       << QList<int>{} << QByteArray("3\n");
        QTest::newRow("removal from position 4") << "1 2 3 4 5 6" << "1 2 3 4 5 6" << QList<int>{}
                                                 << QList<int>{0, 0, 0, 0, -1, -1} << QByteArray("4\n");
        QTest::newRow("removal of everything") << "1 2" << "1 2" << QList<int>{} << QList<int>{-1, -1}
                                               << QByteArray("0\n");
        QTest::newRow("nothing marked") << "1 2 3" << "1" << QList<int>{} << QList<int>{} << QByteArray("0\n");
    }
    void doneValue()
    {
        QFETCH(QString, server);
        QFETCH(QString, installed);
        QFETCH(QList<int>, serverMarks);
        QFETCH(QList<int>, restoreMarks);
        makePages(server, installed);
        for (int i = 0; i < serverMarks.size(); ++i)
            list->serverList()->items.at(i)->mark = serverMarks.at(i);
        for (int i = 0; i < restoreMarks.size(); ++i)
            list->restoreList()->items.at(i)->mark = restoreMarks.at(i);
        // A run without installations has downloaded nothing: no folder yet.
        if (serverMarks.isEmpty())
            QDir(download()).removeRecursively();
        QSignalSpy finished(page.get(), SIGNAL(updateHasFinished()));
        page->start(&status);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(download() + "U_DONE"), 5000);
        QTEST(read(download() + "U_DONE"), "done");
        QDir(download()).removeRecursively(); // the applier's end
        QVERIFY(finished.wait(5000));
    }
};

VORN_TEST_MAIN(TestUpdateHandOff)
#include "tst_updatehandoff.moc"
