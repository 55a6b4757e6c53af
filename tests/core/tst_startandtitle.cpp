/*
 * Checks the first two wizard pages by building them directly, without the wizard window around
 * them. A page is given a run mode, gets a frame through pageWidget() if the case wants a window,
 * and is then built with buildPage(); the title page is last filled by readXml() from a small XML
 * element. The results are read from the page's fields, labels and button states, or from captured
 * console output. Picture cases put real files beside the program or into its "data" folder, and
 * link cases reroute the process-wide URL handlers for a while.
 */
#include "core/startpage.h"
#include "core/titlepage.h"
#include "core/types.h"

#include "stdoutcapture.h"
#include "testmain.h"

#include <QDesktopServices>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The element points into doc, so the caller owns the document and keeps it alive as long as the
// element is in use.
QDomElement pageElement(QDomDocument &doc, const QString &inner)
{
    doc.setContent(QStringLiteral("<page template=\"title\">%1</page>").arg(inner));
    return doc.documentElement();
}

// Owns a title page with all it depends on. Members are created from top to bottom and destroyed
// the other way round, so runMode is set before the page takes its address, and host outlives the
// page.
struct BuiltTitlePage
{
    explicit BuiltTitlePage(const QString &osKey, bool withWidget = true)
        : page(&runMode, osKey)
    {
        // Must come before buildPage(), which creates the labels only if the frame exists.
        if (withWidget)
            page.pageWidget(&host);
        page.buildPage();
    }
    int runMode = Setup;
    QWidget host;
    CSetupTitlePage page;
};

// Writes a picture of the given width into the folder "data" beside the test
// program (or elsewhere) and removes what it made again.
class PictureFile
{
public:
    PictureFile(const QString &path, int width, int height = 10)
        : m_path(path)
    {
        const QString dir = QFileInfo(path).path();
        // The folder is noted only if it was missing, so a "data" folder that was there before
        // survives the destructor.
        if (!QDir(dir).exists()) {
            QDir().mkpath(dir);
            m_madeDir = dir;
        }
        QImage image(width, height, QImage::Format_ARGB32);
        image.fill(Qt::red);
        image.save(path, "PNG");
    }
    ~PictureFile()
    {
        QFile::remove(m_path);
        // An empty path would mean the current directory to QDir, and its whole content would be
        // removed.
        if (!m_madeDir.isEmpty())
            QDir(m_madeDir).removeRecursively();
    }

private:
    QString m_path;
    QString m_madeDir;
};

} // namespace

// Receives the links that QDesktopServices would otherwise pass to the system. The handler is
// found by its name, "open", so it must stay a slot with a QUrl argument.
class LinkCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

class TestStartAndTitle : public QObject
{
    Q_OBJECT

private slots:
    // Without a window the error is a console line; a silent check prints
    // nothing at all.
    void startPageWithoutWindowPrintsTheError_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("printed");
        QTest::newRow("auto") << int(Auto) << QByteArray(" +++ Error: cannot download data from server\n");
        QTest::newRow("silent check") << int(CheckSilent) << QByteArray();
    }
    // pageWidget() isn't called, so buildPage() makes no status label and offers no Cancel; the
    // error has only the console to go to.
    void startPageWithoutWindowPrintsTheError()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, printed);
        int runMode = mode;
        CSetupStartPage page(&runMode);
        page.buildPage();
        vorntest::StdoutCapture out;
        page.showDownloadError();
        QCOMPARE(out.finish(), printed);
        QCOMPARE(page.cancelButtonState(), Hidden);
        QVERIFY(!page.statusLabel);
    }

    // The same error with a frame: it replaces the label text and nothing reaches the console.
    // Cancel is on offer as soon as the page is built.
    void startPageWithWindowShowsTheErrorAndOffersCancel()
    {
        int runMode = Setup;
        QWidget host;
        CSetupStartPage page(&runMode);
        page.pageWidget(&host);
        page.buildPage();
        QCOMPARE(page.cancelButtonState(), Enabled);
        QCOMPARE(page.nextButtonState(), Hidden);
        QVERIFY(page.statusLabel->text().contains(QLatin1String("Now communicating with VORN server")));
        vorntest::StdoutCapture out;
        page.showDownloadError();
        QCOMPARE(page.statusLabel->text(), QStringLiteral("<h3><i>Error: cannot download data from server</i></h3>"));
        QVERIFY(out.finish().isEmpty());
        QVERIFY(page.addressLabel->openExternalLinks());
    }

    // Just the exact text "yes" sets the flag: capitals or a leading blank count as no.
    void expiredFlag_data()
    {
        QTest::addColumn<QString>("inner");
        QTest::addColumn<bool>("withWidget");
        QTest::addColumn<bool>("expired");
        QTest::newRow("yes") << "<expired>yes</expired>" << true << true;
        QTest::newRow("yes, no window") << "<expired>yes</expired>" << false << true;
        QTest::newRow("capitals") << "<expired>YES</expired>" << true << false;
        QTest::newRow("padded") << "<expired> yes</expired>" << false << false;
        QTest::newRow("no") << "<expired>no</expired>" << true << false;
        QTest::newRow("missing") << "" << false << false;
    }
    void expiredFlag()
    {
        QFETCH(QString, inner);
        QFETCH(bool, withWidget);
        QFETCH(bool, expired);
        BuiltTitlePage built(QStringLiteral("win64"), withWidget);
        QDomDocument doc;
        QVERIFY(built.page.readXml(pageElement(doc, inner)));
        QCOMPARE(built.page.expired, expired);
        QCOMPARE(built.page.leftLabel != nullptr, withWidget);
    }

    void versionPhrase_data()
    {
        QTest::addColumn<QString>("osKey");
        QTest::addColumn<QString>("shown");
        QTest::newRow("lin64") << "lin64" << "<h2>Version 9 for Linuces</h2>";
        QTest::newRow("win64") << "win64" << "<h2>Version 9 for Windows</h2>";
        QTest::newRow("osx64") << "osx64" << "<h2>Version 9 for macOS and Intel processor</h2>";
        QTest::newRow("arm64") << "arm64" << "<h2>Version 9 for macOS and ARM processor</h2>";
        // The key is compared with its case. An unknown one isn't an error: the phrase stays
        // empty, and the blank before it remains in the heading.
        QTest::newRow("other case") << "Lin64" << "<h2>Version 9 </h2>";
    }
    void versionPhrase()
    {
        QFETCH(QString, osKey);
        QFETCH(QString, shown);
        BuiltTitlePage built(osKey);
        QDomDocument doc;
        // Braces stand for tag brackets in the text, so {h2} turns into a heading. On the right,
        // line breaks and runs of blanks shrink to one blank and the ends are trimmed, which
        // leaves "two words".
        built.page.readXml(pageElement(doc, QStringLiteral("<lhs>{h2}__VERSION__{/h2}</lhs>"
                                                           "<rhs type=\"text\">  two\n words </rhs>")));
        QCOMPARE(built.page.leftLabel->text(), shown);
        QCOMPARE(built.page.rightLabel->text(), QStringLiteral("two words"));
    }

    void panelsAndButtons()
    {
        BuiltTitlePage built(QStringLiteral("win64"));
        QPixmap logo(20, 20);
        logo.fill(Qt::blue);
        // Set by hand, so that a readXml() which touched the left label without an "lhs" element
        // would lose it.
        built.page.leftLabel->setPixmap(logo);
        QDomDocument doc;
        built.page.readXml(pageElement(doc, QStringLiteral("<rhs><b>bold</b> text</rhs><next>1</next><cancel>1</cancel>")));
        // No "lhs": the logo stays; markup inside "rhs": an error text.
        QVERIFY(!built.page.leftLabel->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(built.page.rightLabel->text(), QStringLiteral("XML error"));
        QCOMPARE(built.page.nextButtonState(), Enabled);
        QCOMPARE(built.page.cancelButtonState(), Enabled);
        QCOMPARE(built.page.backButtonState(), Hidden);
    }

    void pictureFromDataFolder()
    {
        const QString dataDir = QCoreApplication::applicationDirPath() + QStringLiteral("/data");
        PictureFile picture(dataDir + QStringLiteral("/logo2.png"), 600);
        BuiltTitlePage built(QStringLiteral("win64"));
        QDomDocument doc;
        // The size attribute sets the width, so 600 shrinks to 300. Without it the picture keeps
        // its own width.
        built.page.readXml(pageElement(doc, QStringLiteral("<rhs type=\"picture\" size=\"300\">logo2.png</rhs>"
                                                           "<lhs type=\"picture\">logo2.png</lhs>")));
        QCOMPARE(built.page.rightLabel->pixmap(Qt::ReturnByValue).width(), 300);
        QCOMPARE(built.page.leftLabel->pixmap(Qt::ReturnByValue).width(), 600);
    }

    void pictureWidthIsBoundedByTheScreen()
    {
        const QString dataDir = QCoreApplication::applicationDirPath() + QStringLiteral("/data");
        PictureFile picture(dataDir + QStringLiteral("/wide.png"), 100);
        BuiltTitlePage built(QStringLiteral("win64"));
        QDomDocument doc;
        built.page.readXml(pageElement(doc, QStringLiteral("<rhs type=\"picture\" size=\"20000\">wide.png</rhs>")));
        const QPixmap shown = built.page.rightLabel->pixmap(Qt::ReturnByValue);
        const int screenWidth = QGuiApplication::primaryScreen()->availableGeometry().width();
        // A width above 100 proves that the picture was scaled up, and the limit is the smaller of
        // the screen width and 4096. The height is rounded: at a width of 1366, (1366 + 5) / 10
        // gives 137.
        QVERIFY2(shown.width() > 100 && shown.width() <= qMin(screenWidth, 4096), qPrintable(QString::number(shown.width())));
        // The picture is 100 by 10: the aspect ratio holds.
        QCOMPARE(shown.height(), (shown.width() + 5) / 10);
    }

    // Here the height is the problem: at 1 by 100, a width of 20000 would mean a height of
    // 2,000,000. The height is held at 4096 or less and the width follows from it, so 4096 goes
    // with (4096 + 50) / 100 = 41.
    void tallPictureIsBoundedToo()
    {
        const QString dataDir = QCoreApplication::applicationDirPath() + QStringLiteral("/data");
        PictureFile picture(dataDir + QStringLiteral("/tall.png"), 1, 100);
        BuiltTitlePage built(QStringLiteral("win64"));
        QDomDocument doc;
        built.page.readXml(pageElement(doc, QStringLiteral("<rhs type=\"picture\" size=\"20000\">tall.png</rhs>")));
        const QPixmap shown = built.page.rightLabel->pixmap(Qt::ReturnByValue);
        QVERIFY2(shown.height() >= 100 && shown.height() <= 4096, qPrintable(QString::number(shown.height())));
        QCOMPARE(shown.width(), qMax(1, (shown.height() + 50) / 100));
    }

    void pictureNameIsNeverAPath_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << "../outside.png";
        QTest::newRow("absolute") << "%1/outside.png";
        QTest::newRow("backslash") << "..\\outside.png";
        QTest::newRow("dot dot") << "..";
    }
    void pictureNameIsNeverAPath()
    {
        QFETCH(QString, name);
        // A real picture right beside the program, one level above "data".
        const QString appDir = QCoreApplication::applicationDirPath();
        // The file exists, so an empty result below means that the name was refused and not that
        // the picture was missing.
        PictureFile outside(appDir + QStringLiteral("/outside.png"), 50);
        PictureFile inside(appDir + QStringLiteral("/data/inside.png"), 50);
        name.replace(QLatin1String("%1"), appDir);
        QCOMPARE(taskPicturePath(name), QString());
        BuiltTitlePage built(QStringLiteral("win64"));
        QDomDocument doc;
        QDomElement element = pageElement(doc, QStringLiteral("<rhs type=\"picture\"/>"));
        element.firstChildElement().appendChild(doc.createTextNode(name));
        built.page.readXml(element);
        QVERIFY(built.page.rightLabel->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(taskPicturePath(QStringLiteral("inside.png")), appDir + QStringLiteral("/data/inside.png"));
    }

    void onlyWebAndMailLinksOpen_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://www.vorn.example/news" << true;
        QTest::newRow("http") << "http://www.vorn.example/" << true;
        QTest::newRow("mailto") << "mailto:help@vorn.example" << true;
        QTest::newRow("blank in a path") << "https://example.com/x y" << true;
        QTest::newRow("blank in a mail subject") << "mailto:help@vorn.example?subject=Setup problem" << true;
        QTest::newRow("file") << "file:///bin/sh" << false;
        QTest::newRow("bare path") << "/bin/sh" << false;
        QTest::newRow("relative") << "setup.exe" << false;
        QTest::newRow("custom scheme") << "vorntestapp:run" << false;
        // The scheme alone isn't enough: a web link also needs a host.
        QTest::newRow("http without host") << "http:relative" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
    }
    void onlyWebAndMailLinksOpen()
    {
        QFETCH(QString, link);
        QFETCH(bool, opens);
        LinkCatcher catcher;
        // The schemes to be refused are caught as well, so a link that got through would be
        // counted and not started on the machine.
        const QStringList schemes{"http", "https", "mailto", "file", "vorntestapp", "javascript"};
        for (const QString &scheme : schemes)
            QDesktopServices::setUrlHandler(scheme, &catcher, "open");

        BuiltTitlePage built(QStringLiteral("win64"));
        QDomDocument doc;
        // Filled twice: one click must still open the link once.
        QDomElement element = pageElement(doc, QStringLiteral("<lhs>{a href=\"x\"}x{/a}</lhs>"));
        built.page.readXml(element);
        built.page.readXml(element);
        // With external links on, the label would open the link itself and not emit linkActivated.
        QVERIFY(!built.page.leftLabel->openExternalLinks());
        emit built.page.leftLabel->linkActivated(link);
        QCOMPARE(catcher.opened.size(), opens ? 1 : 0);
        if (opens)
            QCOMPARE(catcher.opened.first(), QUrl(link));

        // The handlers apply to the whole process and point at a local object, so they're taken
        // back before it goes.
        for (const QString &scheme : schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }
};

VORN_TEST_MAIN(TestStartAndTitle)
#include "tst_startandtitle.moc"
