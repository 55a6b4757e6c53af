// The download page in a Setup run, driven through the window as a user
// would: components read from the task file and the server listing, package
// files tested, fetched from the test server and checked.

#include "dnlhelpers.h"

#include "core/setupwindow.h"
#include "install/compdata.h"
#include "install/installpages.h"

#include "../core/fakepages.h"
#include "../core/runhelpers.h"
#include "filesizelimit.h"
#include "modalanswerer.h"
#include "pipereleaser.h"
#include "testmain.h"
#include "testserver.h"

#include <QAbstractButton>
#include <QDir>
#include <QDomNodeList>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Reads the real component records from the task file and the listing.
class ListingSelPage : public FakeSelPage
{
public:
    using FakeSelPage::FakeSelPage;
    ~ListingSelPage() override { qDeleteAll(owned); }
    bool readComponents(const QDomElement &element, const QString &text) override
    {
        FakeSelPage::readComponents(element, text);
        comps.clear();
        const QDomNodeList items = element.elementsByTagName(QStringLiteral("item"));
        bool ok = true;
        for (int i = 0; i < items.count(); ++i)
            owned << readComponent(nullptr, nullptr, items.item(i).toElement(), splitListing(text), &ok);
        for (CCompData *comp : qAsConst(owned))
            comps << comp;
        return ok;
    }
    QList<CCompData *> owned;
};

// The directory page's temporary folder is the download folder.
class TempDirPage : public FakeDirPage
{
public:
    using FakeDirPage::FakeDirPage;
    static inline QString folder;
    QString tempDir() const override { return folder; }
};

// Presses a button when a queued call is about to reach the watched object,
// then lets the call through; `pressed` says when that was.
class PressBeforeQueuedCall : public QObject
{
public:
    PressBeforeQueuedCall(QObject *watched, QAbstractButton *button)
        : m_button(button)
    {
        watched->installEventFilter(this);
    }
    bool pressed = false;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall && !pressed) {
            pressed = true;
            m_button->click();
        }
        return false;
    }

private:
    QAbstractButton *m_button;
};

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The files whose test has ended, as the GUI thread learns of them: the
// signal comes from the testing thread, where a spy would be appended to
// while the test reads it.
class TestedFiles : public QObject
{
public:
    explicit TestedFiles(const CPresentFiles &tests)
    {
        connect(&tests, &CPresentFiles::tested, this, [this](int index) { indices << index; });
    }
    QList<int> indices;
};

// Bytes this process has read so far, from files and sockets alike.
qint64 bytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

const qint64 GiB = qint64(1) << 30;
// A GiB of zero bytes, kept sparse on disk: reading it costs no disk, hashing
// it as long as any other GiB.
const char zeroGiBMd5[] = "cd573cfaace07e7949bc0c46028904ff";

const char setupTask[] = R"(<task>
  <fetch type="directory">listing.txt</fetch>
  <page template="composition"><next>1</next><cancel>1</cancel>
    <item select="yes"><name>Core</name><ref>core</ref><desc>d</desc><size>1</size><subdir>c</subdir>
      <name_pattern ref="extras">core-</name_pattern></item>
    <item select="no"><name>Skipped</name><ref>skip</ref><desc>d</desc><size>1</size><subdir>s</subdir>
      <name_pattern>skip-</name_pattern></item>
    <item select="yes" fixed="yes"><name>Present</name><ref>old</ref><desc>d</desc><size>1</size><subdir>o</subdir>
      <name_pattern>old-</name_pattern></item>
    <item select="must"><name>Docs</name><ref>docs</ref><desc>d</desc><size>1</size><subdir>d</subdir>
      <name_pattern>docs-</name_pattern></item>
    <item select="yes"><name>Extras</name><ref>extras</ref><desc>d</desc><size>1</size><subdir>e</subdir>
      <name_pattern phony="yes">extras</name_pattern></item>
  </page>
  <page template="directories"><back>1</back><next>1</next><cancel>1</cancel></page>
  <page template="downloads"><back>1</back><next>1</next><cancel>1</cancel><download>1</download>
    <title>Downloading</title></page>
  <page template="install"><back>1</back><cancel>1</cancel></page>
</task>)";

} // namespace

class TestDownloadSetup : public QObject
{
    Q_OBJECT

    std::unique_ptr<vorntest::TestServer> server;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<CSetupWindow> window;
    const QByteArray core1 = vorntest::pseudoRandom(120000, 11);
    const QByteArray core2 = vorntest::pseudoRandom(90000, 12);
    const QByteArray core3 = vorntest::pseudoRandom(60000, 13);
    const QByteArray docs1 = vorntest::pseudoRandom(3000, 14);
    QByteArray extraLine;

    QString local(const QString &name) const { return dir->filePath(name); }
    CDownloadPage *page() const { return qobject_cast<CDownloadPage *>(window->dnlPage); }
    QTreeWidget *table() const { return page()->tableWidget(); }
    QString status() const { return window->statusLabel->text(); }

    // The listing: core files with MD5 (one in lower case), docs in the long
    // form without one.
    QByteArray listing() const
    {
        return md5Text(core1).toLatin1() + " 120000 core-1.tgz\n" + md5Text(core2).toLower().toLatin1()
            + "  90000 core-2.tgz\r\n" + md5Text(core3).toLatin1() + " 60000 core-3.tgz\n"
            + "-rw-r--r-- 1 vorn vorn 3000 Dec 1 2026 docs-1.tgz\n" + md5Text("x").toLatin1()
            + " 1 skip-1.tgz\n" + md5Text("y").toLatin1() + " 1 old-1.tgz\n" + extraLine;
    }

    void serveDistribution(vorntest::TestServer &s)
    {
        s.addFile(QStringLiteral("sm_task.xml"), setupTask);
        s.addFile(QStringLiteral("listing.txt"), listing());
        s.addFile(QStringLiteral("core-1.tgz"), core1);
        s.addFile(QStringLiteral("core-2.tgz"), core2);
        s.addFile(QStringLiteral("core-3.tgz"), core3);
        s.addFile(QStringLiteral("docs-1.tgz"), docs1);
    }

    // Starts the wizard and walks it to the download page, as a user does.
    void walkToDownloads(const QUrl &location)
    {
        window = startRun(true, Setup, location);
        QTRY_VERIFY_WITH_TIMEOUT(window->selPage, 30000);
        server->clearRequests();
        window->nextButton->click();
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->dirPage));
        window->nextButton->click();
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->dnlPage));
        QVERIFY(window->downloadButton->isVisible());
    }

    // Back to the directory page and forward again, then Download.
    void againFromTheDirectoryPage()
    {
        window->backButton->click();
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->dirPage));
        window->nextButton->click();
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->dnlPage));
        window->downloadButton->click();
    }

    void waitForStatus(const QString &text)
    {
        QTRY_COMPARE_WITH_TIMEOUT(status(), text, 60000);
    }

    // Every package file present and good, and one of a GiB besides.
    void presentWithALargeFile()
    {
        QFile large(local(QStringLiteral("core-large.bin")));
        QVERIFY(large.open(QIODevice::WriteOnly) && large.resize(GiB));
        large.close();
        extraLine = QByteArray(zeroGiBMd5) + ' ' + QByteArray::number(GiB) + " core-large.bin\n";
        server->addFile(QStringLiteral("listing.txt"), listing());
        QVERIFY(vorntest::writeFile(local("core-1.tgz"), core1));
        QVERIFY(vorntest::writeFile(local("core-2.tgz"), core2));
        QVERIFY(vorntest::writeFile(local("core-3.tgz"), core3));
        QVERIFY(vorntest::writeFile(local("docs-1.tgz"), docs1));
    }

    QStringList gets(const QStringList &paths) const
    {
        QStringList lines;
        for (const QString &path : paths)
            lines << QStringLiteral("GET /%1 HTTP/1.1").arg(path);
        return lines;
    }

private slots:
    void initTestCase()
    {
        server = std::make_unique<vorntest::TestServer>();
        QVERIFY2(server->start(), qPrintable(server->errorString()));
    }
    void cleanupTestCase()
    {
        server.reset();
    }
    void init()
    {
        clearSettings();
        extraLine.clear();
        server->clearRules();
        serveDistribution(*server);
        dir = std::make_unique<QTemporaryDir>();
        TempDirPage::folder = dir->path();
        registerFakePages();
        registerInstallPages();
        // Only the download page is the real one here.
        registerPageTemplate(QStringLiteral("composition"), createFake<ListingSelPage>);
        registerPageTemplate(QStringLiteral("directories"), createFake<TempDirPage>);
        registerPageTemplate(QStringLiteral("install"), createFake<FakeInstPage>);
    }
    void cleanup()
    {
        endRun(window);
        unregisterFakePages();
    }

    void tableListsTheChosenComponents()
    {
        walkToDownloads(QUrl(server->baseUrl()));
        QCOMPARE(table()->headerItem()->text(0), QStringLiteral("Component"));
        QCOMPARE(table()->topLevelItemCount(), 3);
        const QStringList expected[] = {{"Core", "270 KB", " "}, {"Docs", "3.0 KB", " "},
                                        {"Extras", "  ", "Included in Core"}};
        for (int row = 0; row < 3; ++row) {
            QTreeWidgetItem *item = table()->topLevelItem(row);
            QCOMPARE(QStringList({item->text(0), item->text(1), item->text(2)}), expected[row]);
            QVERIFY(item->font(2).italic());
        }
        QVERIFY(!window->nextButton->isVisible());
        QVERIFY(window->backButton->isEnabled() && window->cancelButton->isEnabled());
    }

    // Present and good: skipped; present and damaged, or missing: fetched.
    void filesAreFetchedOrSkipped()
    {
        QVERIFY(vorntest::writeFile(local("core-1.tgz"), core1));
        QByteArray damaged = core2;
        damaged[500] = char(damaged[500] ^ 0x40);
        QVERIFY(vorntest::writeFile(local("core-2.tgz"), damaged));
        // Right size, no MD5 in the listing: taken as it is.
        const QByteArray otherDocs = vorntest::pseudoRandom(3000, 99);
        QVERIFY(vorntest::writeFile(local("docs-1.tgz"), otherDocs));
        walkToDownloads(QUrl(server->baseUrl()));
        window->downloadButton->click();
        waitForStatus(QStringLiteral(" Download finished successfully"));
        QCOMPARE(server->requests(), gets({"core-2.tgz", "core-3.tgz"}));
        QCOMPARE(vorntest::readFile(local("core-2.tgz")), core2);
        QCOMPARE(vorntest::readFile(local("core-3.tgz")), core3);
        QCOMPARE(vorntest::readFile(local("docs-1.tgz")), otherDocs);
        QVERIFY(!QFile::exists(local("skip-1.tgz")) && !QFile::exists(local("old-1.tgz")));
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(table()->topLevelItem(row)->text(2), QStringLiteral("Completed"));
            QVERIFY(!table()->itemWidget(table()->topLevelItem(row), 2));
        }
        QVERIFY(page()->isComplete());
        QVERIFY(window->nextButton->isVisible() && window->nextButton->isEnabled());
        QVERIFY(window->backButton->isVisible() && window->cancelButton->isVisible());
        QVERIFY(!window->downloadButton->isVisible());
        QVERIFY(!window->stopDownloadButton->isVisible());
        window->nextButton->click();
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->instPage));
    }

    void damagedDownloadIsReported_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("what");
        QTest::newRow("md5") << "core-3.tgz" << "MD5 sum mismatch";
        // Without an MD5 in the listing the size is checked.
        QTest::newRow("size") << "docs-1.tgz" << "size mismatch";
    }
    void damagedDownloadIsReported()
    {
        QFETCH(QString, name);
        QFETCH(QString, what);
        server->addFile(name, "not what the listing says");
        walkToDownloads(QUrl(server->baseUrl()));
        vorntest::ModalAnswerer answerer;
        answerer.queueButton(QMessageBox::Ok);
        window->downloadButton->click();
        waitForStatus(QStringLiteral("<font color=\"red\">Download data is corrupt (%1); go back/cancel and "
                                     "retry</font>")
                          .arg(what));
        QTRY_COMPARE(answerer.count(), 1);
        QCOMPARE(answerer.seen().first().text,
                 QStringLiteral("Download data corrupt (%1)<p>Please go back or cancel and repeat installation")
                     .arg(what));
        QVERIFY(!page()->isComplete());
        QVERIFY(!window->nextButton->isVisible());
        QVERIFY(window->backButton->isVisible() && window->backButton->isEnabled());
        QVERIFY(window->cancelButton->isVisible() && window->cancelButton->isEnabled());
        window->nextButton->click(); // hidden, and refused anyway
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->dnlPage));
    }

    // The listing, compressed by the server although the request asked for it
    // as it is: whole, the run goes on as with a plain one; cut short (then
    // closed cleanly), the run stops at the network error rather than offer
    // and fetch part of a package.
    void compressedListing_data()
    {
        QTest::addColumn<bool>("whole");
        QTest::newRow("whole") << true;
        QTest::newRow("cut short") << false;
    }
    void compressedListing()
    {
        QFETCH(bool, whole);
        server->answerEncoded(QStringLiteral("/listing.txt"), QStringLiteral("gzip"),
                              vorntest::TestServer::Framing::Length, whole ? -1 : 60);
        if (whole) {
            walkToDownloads(QUrl(server->baseUrl()));
            QCOMPARE(table()->topLevelItem(0)->text(1), QStringLiteral("270 KB"));
            window->downloadButton->click();
            waitForStatus(QStringLiteral(" Download finished successfully"));
            QCOMPARE(server->requests(), gets({"core-1.tgz", "core-2.tgz", "core-3.tgz", "docs-1.tgz"}));
            return;
        }
        server->clearRequests();
        vorntest::ModalAnswerer answerer;
        answerer.queueButton(QMessageBox::Ok);
        window = startRun(true, Setup, QUrl(server->baseUrl()));
        QTRY_COMPARE_WITH_TIMEOUT(answerer.count(), 1, 15000);
        const QString text = answerer.seen().first().text;
        QVERIFY2(text.startsWith(QLatin1String("Setup has encountered a network problem:"))
                     && text.contains(QLatin1String("Connection closed before the whole file arrived")),
                 qPrintable(text));
        QVERIFY(!window->selPage && !window->dnlPage);
        QCOMPARE(server->requests(), gets({"sm_task.xml", "listing.txt"}));
    }

    // The second of three files breaks off; the next run fetches the rest.
    void connectionLossInsideAPackage()
    {
        server->answerTruncated(QStringLiteral("/core-2.tgz"), 40000);
        walkToDownloads(QUrl(server->baseUrl()));
        vorntest::ModalAnswerer answerer;
        answerer.queueButton(QMessageBox::Ok);
        window->downloadButton->click();
        waitForStatus(QStringLiteral(" Unsuccessful download"));
        QTRY_COMPARE(answerer.count(), 1);
        QVERIFY(answerer.seen().first().text.startsWith(QLatin1String("Setup has encountered a network problem:")));
        QCOMPARE(server->requests(), gets({"core-1.tgz", "core-2.tgz"}));
        QTreeWidgetItem *core = table()->topLevelItem(0);
        auto *bar = qobject_cast<QProgressBar *>(table()->itemWidget(core, 2));
        QVERIFY(bar);
        QCOMPARE(bar->value(), int((120000 + 40000) * 1000.0 / 270000));
        QVERIFY(!page()->isComplete());
        QVERIFY(window->backButton->isVisible() && window->backButton->isEnabled());
        QVERIFY(window->cancelButton->isVisible() && window->cancelButton->isEnabled());
        QVERIFY(!window->nextButton->isVisible());

        server->clearRules();
        server->clearRequests();
        againFromTheDirectoryPage();
        waitForStatus(QStringLiteral(" Download finished successfully"));
        QCOMPARE(server->requests(), gets({"core-2.tgz", "core-3.tgz", "docs-1.tgz"}));
        QCOMPARE(vorntest::readFile(local("core-2.tgz")), core2);
        QVERIFY(page()->isComplete());
    }

    void stopAndRestart()
    {
        // core-1 takes over a second, so the rate shows; core-3 stops halfway
        // until the test lets it go on.
        server->answerSlowly(QStringLiteral("/core-1.tgz"), 60000);
        server->answerHeld(QStringLiteral("/core-3.tgz"), 20000);
        walkToDownloads(QUrl(server->baseUrl()));
        window->downloadButton->click();
        QVERIFY(window->stopDownloadButton->isVisible());
        QVERIFY(!window->backButton->isVisible() && !window->cancelButton->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(status().contains(QLatin1String("time remaining: ")), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(local("core-3.tgz")).size(), qint64(20000), 30000);
        window->stopDownloadButton->click();
        QCOMPARE(status(), QStringLiteral("Download interrupted."));
        QVERIFY(!QFile::exists(local("core-3.tgz")));
        QVERIFY(!page()->isComplete());
        QVERIFY(window->backButton->isVisible() && window->backButton->isEnabled());
        QVERIFY(window->cancelButton->isVisible() && window->cancelButton->isEnabled());
        QVERIFY(!window->nextButton->isVisible() && !window->downloadButton->isVisible());
        // Nothing goes on by itself after a stop.
        QTest::qWait(200);
        QCOMPARE(status(), QStringLiteral("Download interrupted."));

        server->clearRules();
        server->clearRequests();
        againFromTheDirectoryPage();
        waitForStatus(QStringLiteral(" Download finished successfully"));
        QCOMPARE(server->requests(), gets({"core-3.tgz", "docs-1.tgz"}));
        QCOMPARE(vorntest::readFile(local("core-3.tgz")), core3);
    }

    // Stop pressed after the page handed a file to the download manager and
    // before the manager started it: nothing is started after the stop.
    void stopBeforeAQueuedStart()
    {
        walkToDownloads(QUrl(server->baseUrl()));
        PressBeforeQueuedCall stopper(&window->downloadManager, window->stopDownloadButton);
        window->downloadButton->click();
        QSignalSpy reports(&window->downloadManager, SIGNAL(progress(qtx::DownloadData)));
        QTRY_VERIFY_WITH_TIMEOUT(stopper.pressed, 30000);
        // Queued after the start, so it runs after it.
        bool after = false;
        QTimer::singleShot(0, this, [&] { after = true; });
        QTRY_VERIFY(after);
        QCOMPARE(status(), QStringLiteral("Download interrupted."));
        for (const QList<QVariant> &report : qAsConst(reports))
            QVERIFY(report.at(0).value<qtx::DownloadData>().status != qtx::DownloadData::Started);
        QCOMPARE(server->requests(), QStringList());
        QVERIFY(!QFile::exists(local("core-1.tgz")));

        // The next run fetches everything.
        againFromTheDirectoryPage();
        waitForStatus(QStringLiteral(" Download finished successfully"));
        QCOMPARE(vorntest::readFile(local("core-1.tgz")), core1);
    }

    // While a large present file is tested, the window repaints and its
    // timers run: ticks and paints go on while the file is read.
    void windowAnswersWhileALargeFileIsTested()
    {
        presentWithALargeFile();
        walkToDownloads(QUrl(server->baseUrl()));
        TestedFiles tested(page()->presentFileTests());
        PaintCounter counter;
        table()->viewport()->installEventFilter(&counter);
        // Ticks and paints counted from when the large file is well under way
        // (its test, the fourth, reads past the other files' few hundred KB)
        // until its verdict is in.
        const qint64 before = bytesRead();
        int ticks = 0;
        int paints = -1;
        QTimer ticker;
        ticker.setInterval(10);
        connect(&ticker, &QTimer::timeout, this, [&] {
            if (paints < 0 && bytesRead() - before > 64 * 1000 * 1000)
                paints = counter.paints;
            if (paints >= 0 && !tested.indices.contains(3))
                ++ticks;
            table()->viewport()->update();
        });
        ticker.start();
        window->downloadButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral(" Download finished successfully"), 300000);
        ticker.stop();
        QVERIFY2(paints >= 0, "the large file was not read");
        const QString counts = QStringLiteral("%1 ticks, %2 paints").arg(ticks).arg(counter.paints - paints);
        QVERIFY2(ticks >= 10 && counter.paints - paints >= 10, qPrintable(counts));
        QVERIFY(server->requests().isEmpty());
        QVERIFY(page()->isComplete());
    }

    // Stop ends the reading of a large file as well, within one piece per
    // testing thread, and nothing of that test is used afterwards.
    void stopEndsTheTestOfALargeFile()
    {
        presentWithALargeFile();
        walkToDownloads(QUrl(server->baseUrl()));
        TestedFiles tested(page()->presentFileTests());
        const qint64 before = bytesRead();
        window->downloadButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(bytesRead() - before > 50 * 1000 * 1000, 60000);
        QVERIFY(window->stopDownloadButton->isVisible());
        window->stopDownloadButton->click();
        const qint64 atStop = bytesRead();
        QCOMPARE(status(), QStringLiteral("Download interrupted."));
        QVERIFY(window->backButton->isVisible() && window->backButton->isEnabled());
        QVERIFY(window->cancelButton->isVisible() && window->cancelButton->isEnabled());
        // Until the reading has ended: nothing more read over a fifth of a second.
        qint64 afterStop = atStop;
        for (QDeadlineTimer deadline(60000); !deadline.hasExpired();) {
            QTest::qWait(200);
            const qint64 before = afterStop;
            afterStop = bytesRead();
            if (afterStop - before < 64 * 1024)
                break;
        }
        // Two threads, each within the piece it was reading, and reports of this process.
        QVERIFY2(afterStop - atStop < 2 * Md5PieceSize + 1000 * 1000, qPrintable(QString::number(afterStop - atStop)));
        // The large file is the fourth one of the run.
        QVERIFY(!tested.indices.contains(3));
        QCOMPARE(status(), QStringLiteral("Download interrupted."));
        QVERIFY(!page()->isComplete());
        QVERIFY(server->requests().isEmpty());
    }

    // A present file tested while another one is fetched, and changed before
    // the run comes to it: the verdict on the old contents is not used, also
    // when the file keeps its size and its modification time is set back.
    void fileChangedAfterItsTestIsTestedAgain_data()
    {
        QTest::addColumn<bool>("timeSetBack");
        QTest::newRow("modified") << false;
        QTest::newRow("modified, time set back") << true;
    }
    void fileChangedAfterItsTestIsTestedAgain()
    {
        QFETCH(bool, timeSetBack);
        // The run waits on core-1 until core-2 has been changed.
        server->answerHeld(QStringLiteral("/core-1.tgz"), 1000);
        QVERIFY(vorntest::writeFile(local("core-2.tgz"), core2));
        QVERIFY(vorntest::writeFile(local("core-3.tgz"), core3));
        QVERIFY(vorntest::writeFile(local("docs-1.tgz"), docs1));
        walkToDownloads(QUrl(server->baseUrl()));
        TestedFiles tested(page()->presentFileTests());
        window->downloadButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(tested.indices.contains(1), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(local("core-1.tgz")).size(), qint64(1000), 30000);

        const QByteArray path = QFile::encodeName(local("core-2.tgz"));
        struct stat testedAs;
        QVERIFY(::stat(path.constData(), &testedAs) == 0);
        QFile damaged(local("core-2.tgz"));
        QVERIFY(damaged.open(QIODevice::ReadWrite) && damaged.seek(700) && damaged.write("X", 1) == 1);
        damaged.close();
        // Until the file system's clock has moved past the test: the change
        // time goes with every change, the modification time is put back.
        for (struct stat now = testedAs;
             now.st_ctim.tv_sec == testedAs.st_ctim.tv_sec && now.st_ctim.tv_nsec == testedAs.st_ctim.tv_nsec;) {
            if (timeSetBack) {
                const struct timespec times[2] = {testedAs.st_atim, testedAs.st_mtim};
                QVERIFY(::utimensat(AT_FDCWD, path.constData(), times, 0) == 0);
            } else {
                QVERIFY(::utimensat(AT_FDCWD, path.constData(), nullptr, 0) == 0);
            }
            QVERIFY(::stat(path.constData(), &now) == 0);
            if (timeSetBack) {
                QCOMPARE(now.st_mtim.tv_nsec, testedAs.st_mtim.tv_nsec);
                QCOMPARE(now.st_mtim.tv_sec, testedAs.st_mtim.tv_sec);
                QCOMPARE(now.st_size, testedAs.st_size);
            }
            QThread::msleep(1);
        }
        server->clearRules();
        waitForStatus(QStringLiteral(" Download finished successfully"));
        QCOMPARE(server->requests(), gets({"core-1.tgz", "core-2.tgz"}));
        QCOMPARE(vorntest::readFile(local("core-2.tgz")), core2);
    }

    // Links and pipes in the download folder: a link to a good file counts as
    // the file; anything else is fetched anew without following a link or
    // opening a pipe (neither the test nor the download may wait on one), and
    // nothing outside the folder changes.
    void linksAndPipesInTheDownloadFolder()
    {
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        const auto native = [](const QString &path) { return QFile::encodeName(path); };
        QVERIFY(vorntest::writeFile(elsewhere.filePath("good"), core1));
        QByteArray damaged = core3;
        damaged[9] = char(damaged[9] ^ 4);
        QVERIFY(vorntest::writeFile(elsewhere.filePath("damaged"), damaged));
        QVERIFY(::mkfifo(native(elsewhere.filePath("pipe")).constData(), 0600) == 0);
        QVERIFY(QFile::link(elsewhere.filePath("good"), local("core-1.tgz")));
        QVERIFY(QFile::link(elsewhere.filePath("pipe"), local("core-2.tgz")));
        QVERIFY(QFile::link(elsewhere.filePath("damaged"), local("core-3.tgz")));
        QVERIFY(::mkfifo(native(local("docs-1.tgz")).constData(), 0600) == 0);
        const vorntest::TreeSnapshot outside = vorntest::snapshotTree(elsewhere.path());

        walkToDownloads(QUrl(server->baseUrl()));
        // Answers a message box of a failed run, so that a failure does not wait either.
        vorntest::ModalAnswerer answerer;
        {
            vorntest::PipeReleaser releaser({native(elsewhere.filePath("pipe")), native(local("docs-1.tgz"))});
            window->downloadButton->click();
            waitForStatus(QStringLiteral(" Download finished successfully"));
        }
        QCOMPARE(answerer.count(), 0);
        QCOMPARE(server->requests(), gets({"core-2.tgz", "core-3.tgz", "docs-1.tgz"}));
        QCOMPARE(QFileInfo(local("core-1.tgz")).symLinkTarget(), elsewhere.filePath("good"));
        for (const char *name : {"core-2.tgz", "core-3.tgz", "docs-1.tgz"}) {
            const QFileInfo info(local(name));
            QVERIFY2(!info.isSymLink() && info.isFile(), name);
        }
        QCOMPARE(vorntest::readFile(local("core-2.tgz")), core2);
        QCOMPARE(vorntest::readFile(local("core-3.tgz")), core3);
        QCOMPARE(vorntest::readFile(local("docs-1.tgz")), docs1);
        const QString changed = vorntest::describeDifference(outside, vorntest::snapshotTree(elsewhere.path()));
        QVERIFY2(changed.isEmpty(), qPrintable(changed));
    }

    // The package file cannot be opened for writing (a folder holds its
    // name): the run ends with the write error, nothing is asked of the server.
    void unwritableDownloadIsReported()
    {
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("core-1.tgz")));
        walkToDownloads(QUrl(server->baseUrl()));
        vorntest::ModalAnswerer answerer;
        answerer.queueButton(QMessageBox::Ok);
        window->downloadButton->click();
        waitForStatus(QStringLiteral("Check write permissions and disk space"));
        QTRY_COMPARE(answerer.count(), 1);
        QCOMPARE(answerer.seen().first().text, QStringLiteral("Write Error"));
        QCOMPARE(answerer.seen().first().informativeText,
                 QStringLiteral("Setup is unable to write download data to temporary directory. Check that you have "
                                "write permissions and that the disk is not full"));
        QVERIFY(server->requests().isEmpty());
        QVERIFY(!page()->isComplete());
        QVERIFY(!window->nextButton->isVisible() && !window->stopDownloadButton->isVisible());
        QVERIFY(window->backButton->isVisible() && window->backButton->isEnabled());
        QVERIFY(window->cancelButton->isVisible() && window->cancelButton->isEnabled());
    }

    // The disk fills while a package file arrives: the run fails, and the
    // part on disk is not taken for the file by the next run.
    void diskFillsDuringATransfer()
    {
        walkToDownloads(QUrl(server->baseUrl()));
        vorntest::ModalAnswerer answerer;
        answerer.queueButton(QMessageBox::Ok);
        {
            vorntest::FileSizeLimit full(100000);
            window->downloadButton->click();
            waitForStatus(QStringLiteral(" Unsuccessful download"));
        }
        QTRY_COMPARE(answerer.count(), 1);
        QVERIFY(answerer.seen().first().text.startsWith(QLatin1String("Setup has encountered a network problem:")));
        QVERIFY2(answerer.seen().first().text.contains(QLatin1String("File too large")),
                 qPrintable(answerer.seen().first().text));
        QCOMPARE(server->requests(), gets({"core-1.tgz"}));
        QVERIFY(QFileInfo(local("core-1.tgz")).size() <= 100000);
        QVERIFY(!page()->isComplete());
        QVERIFY(window->backButton->isVisible() && window->cancelButton->isVisible());
        QVERIFY(!window->nextButton->isVisible());

        server->clearRequests();
        againFromTheDirectoryPage();
        waitForStatus(QStringLiteral(" Download finished successfully"));
        QCOMPARE(server->requests(), gets({"core-1.tgz", "core-2.tgz", "core-3.tgz", "docs-1.tgz"}));
        QCOMPARE(vorntest::readFile(local("core-1.tgz")), core1);
    }

    // Filling the table again does not undo a complete run; only a new run
    // starts the rows over.
    void refillingKeepsACompleteRun()
    {
        walkToDownloads(QUrl(server->baseUrl()));
        window->downloadButton->click();
        waitForStatus(QStringLiteral(" Download finished successfully"));
        QVERIFY(page()->isComplete());
        page()->fillComponentTable(window->selPage->components());
        QVERIFY(page()->isComplete());
        QCOMPARE(table()->topLevelItemCount(), 3);
    }

    // A listing name given as an address is fetched from there unchanged,
    // whatever the letter case, and found again under its last part.
    void nameGivenAsAddress()
    {
        const QByteArray mirrored = vorntest::pseudoRandom(5000, 21);
        server->addFile(QStringLiteral("mirror/core-9.tgz"), mirrored);
        extraLine = md5Text(mirrored).toLatin1() + " 5000 HTTP://127.0.0.1:"
            + QByteArray::number(server->port()) + "/mirror/core-9.tgz\n";
        server->addFile(QStringLiteral("listing.txt"), listing());
        QByteArray task = setupTask;
        task.replace("  </page>\n  <page template=\"directories\">",
                     "<item select=\"yes\"><name>Mirror</name><ref>m</ref><desc>d</desc><size>1</size><subdir>m</subdir>"
                     "<name_pattern>HTTP://</name_pattern></item></page><page template=\"directories\">");
        server->addFile(QStringLiteral("sm_task.xml"), task);
        QVERIFY(vorntest::writeFile(local("core-1.tgz"), core1));
        QVERIFY(vorntest::writeFile(local("core-2.tgz"), core2));
        QVERIFY(vorntest::writeFile(local("core-3.tgz"), core3));
        QVERIFY(vorntest::writeFile(local("docs-1.tgz"), docs1));
        // Fetched below the task location too, whose trailing "/" is not doubled.
        walkToDownloads(QUrl(server->baseUrl() + "/"));
        window->downloadButton->click();
        waitForStatus(QStringLiteral(" Download finished successfully"));
        QCOMPARE(server->requests(), gets({"mirror/core-9.tgz"}));
        QCOMPARE(vorntest::readFile(local("core-9.tgz")), mirrored);

        server->clearRequests();
        againFromTheDirectoryPage();
        waitForStatus(QStringLiteral(" Download finished successfully"));
        QCOMPARE(server->requests(), QStringList());
    }

    // A local distribution folder beside the program is source and download
    // folder at once: what is missing or damaged there cannot be fetched.
    void localDistributionFolder()
    {
        const QString smData = QCoreApplication::applicationDirPath() + QStringLiteral("/sm_data");
        QDir(smData).removeRecursively();
        struct Remove
        {
            QString path;
            ~Remove() { QDir(path).removeRecursively(); }
        } removeLater{smData};
        QVERIFY(QDir().mkpath(smData));
        vorntest::TestServer folder(smData);
        serveDistribution(folder);
        QByteArray damaged = core2;
        damaged[7] = char(damaged[7] ^ 1);
        QVERIFY(vorntest::writeFile(smData + "/core-2.tgz", damaged));
        QVERIFY(QFile::remove(smData + "/core-3.tgz"));

        walkToDownloads(QUrl());
        QCOMPARE(page()->downloadDir(), smData + "/");
        vorntest::ModalAnswerer answerer;
        answerer.queueButton(QMessageBox::Ok);
        window->downloadButton->click();
        waitForStatus(QStringLiteral("<font color=\"red\">Missing or damaged file: core-2.tgz</font>"));
        QTRY_COMPARE(answerer.count(), 1);
        QCOMPARE(answerer.seen().first().text, QStringLiteral("Download error"));
        QVERIFY(answerer.seen().first().informativeText.startsWith(
            QStringLiteral("The file core-2.tgz in the local distribution folder<br>%1/<br>").arg(smData)));
        QCOMPARE(vorntest::readFile(smData + "/core-2.tgz"), damaged);
        QVERIFY(!page()->isComplete());
        QVERIFY(window->backButton->isVisible() && window->cancelButton->isVisible());

        // Mended by hand: core-3 is still missing.
        QVERIFY(vorntest::writeFile(smData + "/core-2.tgz", core2));
        answerer.queueButton(QMessageBox::Ok);
        againFromTheDirectoryPage();
        waitForStatus(QStringLiteral("<font color=\"red\">Missing or damaged file: core-3.tgz</font>"));
        QVERIFY(!QFile::exists(smData + "/core-3.tgz"));

        QVERIFY(vorntest::writeFile(smData + "/core-3.tgz", core3));
        againFromTheDirectoryPage();
        waitForStatus(QStringLiteral(" Download finished successfully"));
        QVERIFY(page()->isComplete());
        QCOMPARE(vorntest::readFile(smData + "/core-1.tgz"), core1);
        QCOMPARE(vorntest::readFile(smData + "/docs-1.tgz"), docs1);
        QVERIFY(QDir(dir->path()).isEmpty());
        QVERIFY(server->requests().isEmpty());
    }

    void emptySelectionCompletesAtOnce()
    {
        QByteArray task = setupTask;
        task.replace("select=\"yes\"", "select=\"no\"").replace("select=\"must\"", "select=\"no\"");
        server->addFile(QStringLiteral("sm_task.xml"), task);
        window = startRun(true, Setup, QUrl(server->baseUrl()));
        QTRY_VERIFY_WITH_TIMEOUT(window->dnlPage, 30000);
        auto *dnl = page();
        dnl->fillComponentTable(window->selPage->components());
        dnl->setDownloadDir(dir->path());
        QSignalSpy finished(dnl, SIGNAL(downloadHasFinished()));
        dnl->startDownload(window->statusLabel, &window->downloadManager);
        QVERIFY(finished.wait(5000));
        QVERIFY(dnl->isComplete());
        QCOMPARE(table()->topLevelItemCount(), 0);
    }
};

VORN_TEST_MAIN(TestDownloadSetup)
#include "tst_downloadsetup.moc"
