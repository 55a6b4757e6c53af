// The network-problem text and its two reports: the console text byte for
// byte, the message box, and what a server or URL may not smuggle in.
#include "testmain.h"
#include "modalanswerer.h"
#include "stdoutcapture.h"
#include "testserver.h"

#include "qtx/connectionerror.h"
#include "qtx/downloadmanager.h"

#include <QSignalSpy>

namespace {

const QString prefix = " has encountered a network problem:<h3><i>";
const QString suffix = " </i></h3>This is likely to be due to an intermittent<br>unavailability of one of the "
                       "web-servers.<br><br><i>Please try again later on.</i>";

qtx::DownloadData failed(const QString &errorString)
{
    qtx::DownloadData data;
    data.status = qtx::DownloadData::NetworkError;
    data.errorString = errorString;
    return data;
}

} // namespace

class TestConnectionError : public QObject
{
    Q_OBJECT
private slots:
    void problemText_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "Host vorn.example not found" << "Host vorn.example not found";
        QTest::newRow("markup escaped") << "<b>x</b> & \"y\"" << "&lt;b&gt;x&lt;/b&gt; &amp; &quot;y&quot;";
        QTest::newRow("credentials dropped")
            << "Error transferring http://user:secret@vorn.example/a.zip - server replied: Not Found"
            << "Error transferring http://vorn.example/a.zip - server replied: Not Found";
        QTest::newRow("at sign in password") << "ftp://u:p@ss@h:21/x failed" << "ftp://h:21/x failed";
        QTest::newRow("blanks in user and password")
            << "Error transferring http://al ice:my secret@vorn.example/a.zip - server replied: Not Found"
            << "Error transferring http://vorn.example/a.zip - server replied: Not Found";
        QTest::newRow("user alone") << "https://alice@h/" << "https://h/";
        QTest::newRow("two urls") << "http://a:b@h1/ then https://c:d@h2" << "http://h1/ then https://h2";
        QTest::newRow("at sign in query kept") << "http://h/p?mail=a@b" << "http://h/p?mail=a@b";
        QTest::newRow("at sign in path kept") << "http://h/p/a@b" << "http://h/p/a@b";
        QTest::newRow("line break ends the address") << "http://h\nwrite to a@b" << "http://h\nwrite to a@b";
        QTest::newRow("mail address later on the line")
            << "see https://h and write to a@b" << "see https://h and write to a@b";
        QTest::newRow("reason phrase with an at sign")
            << "Error transferring https://u:p@h - server replied: ask admin@h.example"
            << "Error transferring https://h - server replied: ask admin@h.example";
        QTest::newRow("empty") << "" << "";
    }

    void problemText()
    {
        QFETCH(QString, error);
        QFETCH(QString, shown);
        QCOMPARE(qtx::networkProblemText(failed(error), "Update"), "Update" + prefix + shown + suffix);
    }

    // Without a window: the text without its markup, wrapped at 72 columns
    // behind an indent of five blanks, byte for byte.
    void consoleTextByteForByte_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QByteArray>("printed");
        QTest::newRow("ascii") << "Connection refused" << QByteArray("Connection refused");
        QTest::newRow("latin-1") << QString::fromUtf8("caf\u00e9 <x>") << QByteArray("caf\xe9 <x>");
        QTest::newRow("beyond latin-1") << QString::fromUtf8("\u20ac%s") << QByteArray("?%s");
        QTest::newRow("a long reason wraps")
            << "Error transferring http://127.0.0.1:40000/dist/vorn-core-9.0.tar - server replied: Not Found"
            << QByteArray("Error transferring http://127.0.0.1:40000/dist/vorn-core-9.0.tar -\n"
                          "     server replied: Not Found");
    }

    void consoleTextByteForByte()
    {
        QFETCH(QString, error);
        QFETCH(QByteArray, printed);
        vorntest::StdoutCapture capture;
        qtx::reportConnectionError(failed(error), nullptr, "Setup");
        const QByteArray out = capture.finish();
        QCOMPARE(out, " +++ Connection error: Setup has encountered a network problem:\n     " + printed
                          + "\n     This is likely to be due to an intermittent\n"
                            "     unavailability of one of the web-servers.\n"
                            "     \n"
                            "     Please try again later on.\n");
    }

    void messageBoxWithAWindow()
    {
        QWidget window;
        window.show();
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        vorntest::ModalAnswerer answerer;
        answerer.queueButton(QMessageBox::Ok, [&](QMessageBox *box) {
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->standardButtons();
        });
        vorntest::StdoutCapture capture;
        const qtx::DownloadData data = failed("Operation canceled");
        qtx::reportConnectionError(data, &window, "Setup");
        // QtTest logs its own warnings to standard output; the report adds nothing.
        QVERIFY(!capture.finish().contains("Connection error"));
        QVERIFY(answerer.count() > 0);
        QCOMPARE(title, QString("Connection error"));
        QCOMPARE(text, qtx::networkProblemText(data, "Setup"));
        QCOMPARE(icon, QMessageBox::Critical);
        QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

    // A real failed download whose URL carries a user name and password; the
    // reply's text shows them decoded, blanks included.
    void passwordOfARealFailureIsNotShown_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << "alice" << "s3cret";
        QTest::newRow("blanks") << "al ice" << "my s3cret";
        QTest::newRow("delimiters") << "alice" << "s3cret/@#?:x";
    }

    void passwordOfARealFailureIsNotShown()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        vorntest::TestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        server.answerStatus("/missing.zip", 404, "<h1>gone</h1>");
        QUrl url = server.url("/missing.zip");
        url.setUserName(user);
        url.setPassword(password);

        qtx::DownloadManager manager;
        manager.setInMemory(1);
        qtx::DownloadData last;
        QObject::connect(&manager, &qtx::DownloadManager::progress, [&](const qtx::DownloadData &d) {
            if (d.status == qtx::DownloadData::QueueEmpty)
                last = d;
        });
        QSignalSpy finished(&manager, SIGNAL(finished()));
        manager.append(url);
        QVERIFY(finished.wait(20000));
        QVERIFY(!last.errorString.isEmpty());

        const QString text = qtx::networkProblemText(last, "Setup");
        QVERIFY2(!text.contains("s3cret"), qPrintable(text));
        QVERIFY2(!text.contains("ice"), qPrintable(text));
        QVERIFY2(text.contains(server.url("/missing.zip").toString()), qPrintable(text));
    }
};

VORN_TEST_MAIN(TestConnectionError)
#include "tst_connectionerror.moc"
