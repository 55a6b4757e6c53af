// Update records and update lists: reading rules, the written document,
// trimming, record removal and the log function.
#include "filesizelimit.h"
#include "logsink.h"
#include "stdoutcapture.h"
#include "testmain.h"
#include "treesnapshot.h"

#include "update/restorefolder.h"
#include "update/updatedata.h"

#include <QDomDocument>
#include <QTemporaryDir>
#include <QTextEdit>

#include <algorithm>

#include <sys/stat.h>

namespace {

// Wraps field tags in one update element. The inner text goes in unescaped, so a row can pass
// broken or odd markup on purpose.
QString record(const QString &inner)
{
    return QStringLiteral("<update>") + inner + QStringLiteral("</update>");
}

// A record with the fields a reading insists on. The default date matters because an empty one is
// an error: passing "" as the date makes a record that must fail, as
// readingStopsAtTheFailingRecord does with "c". Both values go in through one arg call, so a
// percent sign in the id is not taken for a placeholder.
QString fullRecord(const QString &id, const QString &date = QStringLiteral("01.02.24"))
{
    return record(QStringLiteral("<id>%1</id><date>%2</date><description>d</description>"
                                 "<size>10</size><fullsize>20</fullsize>")
                      .arg(id, date));
}

// The version v2 given here is what fieldRules later expects in the list, which proves the tag was
// read and not left at a default.
QString document(const QString &records)
{
    return QStringLiteral("<updates><version>v2</version>") + records + QStringLiteral("</updates>");
}

// Keeps list order and duplicates, so comparing the result checks order as well as content.
QStringList ids(const CUpdateData &list)
{
    QStringList out;
    for (const CUpdateItem *item : list.items)
        out << item->id;
    return out;
}

// Builds a list from "a b* c! d": "*" marks blocking, "!" on hold.
void fillList(CUpdateData &list, const QString &entries)
{
    // Skipping empty parts makes "" an empty list instead of one item with an empty id. Each entry
    // is taken by value because the flag characters are cut from it below.
    for (QString id : entries.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        auto *item = new CUpdateItem;
        // Both flags must be read before the characters are removed from the id; "b*" becomes id
        // "b" with blocking set.
        item->blocking = id.contains(QLatin1Char('*'));
        item->onhold = id.contains(QLatin1Char('!'));
        id.remove(QLatin1Char('*')).remove(QLatin1Char('!'));
        item->id = id;
        // Items go straight into the list, past the rules that readUpdates applies. They have no
        // date, so a test that writes such a list and reads it back must set one first.
        list.items.append(item);
    }
}

} // namespace

// Each private slot is a test that Qt Test calls by itself, and a slot ending in _data supplies
// the rows for the slot of the same name. Every test builds its own lists and, where it needs
// files, its own temporary directory, so no test depends on another having run.
class TestUpdateList : public QObject
{
    Q_OBJECT
private slots:
    // Rows for fieldRules. An empty error column means the record must be read; in a row with an
    // error the remaining columns are only fillers, since the test returns before it looks at
    // them.
    void fieldRules_data()
    {
        QTest::addColumn<QString>("inner");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("onhold");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("rsize");
        QTest::addColumn<QString>("message");

        // Everything a valid record needs except id and size, so a row adds just those two and
        // whatever it is about. Rows about the date spell out the whole record instead, because
        // this text already holds one.
        const QString required = QStringLiteral(
            "<date>d1</date><description>x</description><fullsize>20</fullsize>");
        QTest::newRow("all fields") << QStringLiteral(
            "<id>9.0-001</id><onhold>yes</onhold><blocking>no</blocking><date>d1</date>"
            "<description>x</description><message>hello</message><checksum>ab</checksum>"
            "<size>10</size><fullsize>20</fullsize><rchecksum>cd</rchecksum><rsize>5</rsize>"
            "<rfullsize>6</rfullsize>")
                                    << QString() << "9.0-001" << true << 10 << 5 << "hello";
        // Missing optional tags are no error: the flag reads as false, the number as 0 and the
        // message as empty.
        QTest::newRow("optional fields missing")
            << "<id>a</id><size>3</size>" + required << QString() << "a" << false << 3 << 0 << "";
        // The flag is compared exactly, case included. Any change that accepts "Yes" would put
        // updates on hold that are not held now.
        QTest::newRow("Yes is not yes")
            << "<id>a</id><onhold>Yes</onhold><size>3</size>" + required << QString() << "a"
            << false << 3 << 0 << "";
        // Blanks around a number are dropped, so " 12 " reads as 12.
        QTest::newRow("size between blanks")
            << "<id>a</id><size> 12 </size>" + required << QString() << "a" << false << 12 << 0 << "";
        // An optional number that cannot be read falls back to 0, while the same fault in the
        // required size, two rows further on, refuses the record.
        QTest::newRow("optional number not a number")
            << "<id>a</id><size>3</size><rsize>x</rsize>" + required << QString() << "a" << false
            << 3 << 0 << "";
        // The whole text must be a number; the leading 12 is not taken on its own.
        QTest::newRow("size 12k") << "<id>a</id><size>12k</size>" + required << "Corrupt XML" << ""
                                  << false << 0 << 0 << "";
        QTest::newRow("size missing")
            << "<id>a</id>" + required << "Corrupt XML" << "" << false << 0 << 0 << "";
        QTest::newRow("date missing") << QStringLiteral(
            "<id>a</id><description>x</description><size>1</size><fullsize>2</fullsize>")
                                      << "Corrupt XML" << "" << false << 0 << 0 << "";
        // The id tag is present but holds an element instead of text. That counts as corrupt,
        // unlike the empty tag in the next row, which has its own message.
        QTest::newRow("id not text")
            << "<id><b/></id><size>3</size>" + required << "Corrupt XML" << "" << false << 0 << 0 << "";
        QTest::newRow("empty id")
            << "<id></id><size>3</size>" + required << "Empty update ID" << "" << false << 0 << 0 << "";
        QTest::newRow("empty date") << QStringLiteral(
            "<id>a</id><date></date><description>x</description><size>1</size><fullsize>2</fullsize>")
                                    << "Empty update date" << "" << false << 0 << 0 << "";
        // Ids name files: a path in an id is a corrupt record.
        QTest::newRow("id with slash")
            << "<id>../../x</id><size>3</size>" + required << "Corrupt XML" << "" << false << 0 << 0 << "";
        // The doubled backslash is C++ escaping; the id holds a single one.
        QTest::newRow("id with backslash")
            << "<id>a\\b</id><size>3</size>" + required << "Corrupt XML" << "" << false << 0 << 0 << "";
        // This id holds no separator, so a check for slashes alone would let it through.
        QTest::newRow("id ..")
            << "<id>..</id><size>3</size>" + required << "Corrupt XML" << "" << false << 0 << 0 << "";
        // Qt's file functions take a name that begins with ":" for a resource.
        QTest::newRow("id beginning with a colon")
            << "<id>:9.0-001</id><size>3</size>" + required << "Corrupt XML" << "" << false << 0 << 0 << "";
    }
    void fieldRules()
    {
        QFETCH(QString, inner);
        QFETCH(QString, error);
        CUpdateData list;
        // readUpdates reports through its return value: an empty string is success, anything else
        // is the error text.
        QCOMPARE(list.readUpdates(document(record(inner))), error);
        // A refused record must not be left half filled in the list, hence the count of 0.
        if (!error.isEmpty()) {
            QCOMPARE(list.count(), 0);
            return;
        }
        QCOMPARE(list.count(), 1);
        const CUpdateItem *item = list.items.first();
        QTEST(item->id, "id");
        QTEST(item->onhold, "onhold");
        QTEST(item->size, "size");
        QTEST(item->rsize, "rsize");
        QTEST(item->message, "message");
        QCOMPARE(item->mark, 0);
        QCOMPARE(list.version, QStringLiteral("v2"));
    }

    void readingStopsAtTheFailingRecord()
    {
        CUpdateData list;
        // The third record fails on its empty date. "d" and "e" are valid, yet they must not
        // appear, because reading ends at "c" and does not skip over it.
        const QString text = document(fullRecord("a") + fullRecord("b") + fullRecord("c", "")
                                      + fullRecord("d") + fullRecord("e"));
        QCOMPARE(list.readUpdates(text), QStringLiteral("Empty update date"));
        // Records read before the failure stay in the list, so a caller that gets an error cannot
        // assume that the list is empty or unchanged.
        QCOMPARE(ids(list), QStringList({"a", "b"}));
        // A new reading starts from an empty list.
        QCOMPARE(list.readUpdates(document(fullRecord("x"))), QString());
        QCOMPARE(ids(list), QStringList({"x"}));
    }

    void recordsAnywhereAndTheVersionTag()
    {
        CUpdateData list;
        list.version = QStringLiteral("keep");
        // Records are found at any depth and under any root name: "a" is a child of the root, "b"
        // sits one level deeper. There is no version tag here, so the version set beforehand must
        // survive.
        QCOMPARE(list.readUpdates("<other>" + fullRecord("a") + "<x>" + fullRecord("b")
                                  + "</x></other>"),
                 QString());
        QCOMPARE(ids(list), QStringList({"a", "b"}));
        QCOMPARE(list.version, QStringLiteral("keep"));

        // An empty version tag differs from a missing one: it clears the version. A document
        // without records is valid and leaves the list empty.
        QCOMPARE(list.readUpdates("<updates><version/></updates>"), QString());
        QCOMPARE(list.version, QString());
        QCOMPARE(list.count(), 0);
    }

    void textThatIsNotXmlLeavesTheList()
    {
        CUpdateData list;
        QCOMPARE(list.readUpdates(document(fullRecord("a"))), QString());
        // The text must parse before the old records are dropped, so malformed XML leaves "a" in
        // place. Compare a bad record in well-formed XML, where the old list is already gone.
        QCOMPARE(list.readUpdates(QStringLiteral("<updates><update>")), QStringLiteral("Wrong XML format"));
        QCOMPARE(ids(list), QStringList({"a"}));
        // Empty text is not malformed XML: it succeeds and empties the list.
        QCOMPARE(list.readUpdates(QString()), QString());
        QCOMPARE(list.count(), 0);
    }

    void writtenDocument()
    {
        QTemporaryDir dir;
        CUpdateData list;
        auto *item = new CUpdateItem;
        item->id = QStringLiteral("9.0-001");
        item->blocking = true;
        item->date = QStringLiteral("01.02.24");
        // Mixes what the writer must leave alone (the braces), what it must turn into a numeric
        // reference (U+0141) and what XML itself requires to be escaped.
        item->description = QStringLiteral("a {b}c{/b} \u0141 <&>");
        item->size = 12;
        // A negative number is written and read back unchanged; neither side clamps it.
        item->fullsize = -3;
        list.items.append(item);
        const QString path = dir.filePath(QStringLiteral("updates.xml"));
        QCOMPARE(list.writeUpdatesFile(path), QString());
        // The exact bytes fix the tag order, the one-blank indent per level and the yes/no
        // spelling of flags. Fields never set still get their tag, empty or 0. The list's version
        // was not set here and comes out as v1.02. Of the markup characters "<" and "&" are
        // escaped, while ">" stays as it is.
        const QByteArray expected =
            "<updates>\n"
            " <version>v1.02</version>\n"
            " <update>\n"
            "  <id>9.0-001</id>\n"
            "  <onhold>no</onhold>\n"
            "  <blocking>yes</blocking>\n"
            "  <date>01.02.24</date>\n"
            "  <description>a {b}c{/b} &#x141; &lt;&amp;></description>\n"
            "  <message></message>\n"
            "  <checksum></checksum>\n"
            "  <size>12</size>\n"
            "  <fullsize>-3</fullsize>\n"
            "  <rchecksum></rchecksum>\n"
            "  <rsize>0</rsize>\n"
            "  <rfullsize>0</rfullsize>\n"
            " </update>\n"
            "</updates>\n";
        QCOMPARE(vorntest::readFile(path), expected);

        CUpdateData back;
        QCOMPARE(back.readUpdatesFile(path, false), QString());
        QCOMPARE(back.count(), 1);
        QCOMPARE(back.items.first()->description, QStringLiteral("a {b}c{/b} \u0141 <&>"));
        QVERIFY(back.items.first()->blocking);
        QCOMPARE(back.items.first()->fullsize, -3);
        QCOMPARE(back.items.first()->message, QString());
    }

    // The file has no declaration, so a reader takes it for UTF-8: a text
    // beyond ASCII must come back whole, not as replacement characters.
    void textBeyondAsciiReadsBackFromTheFile()
    {
        QTemporaryDir dir;
        // Two characters that fit in Latin-1 and one, U+20AC, that does not, so that an encoder
        // which handles only one of the ranges is caught.
        const QString text = QStringLiteral("caf\u00e9 \u00ff \u20ac");
        CUpdateData list;
        auto *item = new CUpdateItem;
        item->id = QStringLiteral("9.0-001");
        item->date = QStringLiteral("d");
        item->description = text;
        item->message = QStringLiteral("\u00e9");
        list.items.append(item);
        const QString path = dir.filePath(QStringLiteral("restores.xml"));
        QCOMPARE(list.writeUpdatesFile(path), QString());
        const QByteArray bytes = vorntest::readFile(path);
        // The cast to uchar is needed: where char is signed, a byte such as 0xE9 is negative and
        // would pass the comparison with 0x80.
        QVERIFY2(std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return uchar(c) < 0x80; }), bytes.constData());

        CUpdateData back;
        QCOMPARE(back.readUpdatesFile(path, false), QString());
        QCOMPARE(back.count(), 1);
        QCOMPARE(back.items.first()->description, text);
        QCOMPARE(back.items.first()->message, QStringLiteral("\u00e9"));

        // Beyond U+FFFF there is no reference Qt reads back: "?", as before.
        item->description = QString::fromUcs4(U"a\U0001F600b");
        QCOMPARE(list.writeUpdatesFile(path), QString());
        QCOMPARE(back.readUpdatesFile(path, false), QString());
        // U+1F600 takes two UTF-16 units in a QString, yet a single "?" comes back, so the pair is
        // replaced as one character.
        QCOMPARE(back.items.first()->description, QStringLiteral("a?b"));
    }

    // Qt's reader cuts a reference beyond U+FFFF to 16 bits, so a server's
    // list can hand over characters that no XML file may hold.  Written
    // as they are, the restore list could never be read again.
    void charactersNoFileCanHoldDoNotBreakTheListFile()
    {
        QTemporaryDir dir;
        CUpdateData server;
        // Cut to 16 bits the references become U+0001, U+FFFF, U+FFFE, the lone surrogate U+D800
        // and U+000D. The first four are not allowed in XML; the last, a carriage return, is.
        QCOMPARE(server.readUpdates(QStringLiteral(
                     "<updates><update><id>a</id><date>d</date><description>1&#x10001;2&#x1FFFF;3&#x1FFFE;"
                     "4&#x1D800;5&#x1000D;6</description><size>1</size><fullsize>1</fullsize></update></updates>")),
                 QString());
        QCOMPARE(server.count(), 1);
        const QString path = dir.filePath(QStringLiteral("restores.xml"));
        QCOMPARE(server.writeUpdatesFile(path), QString());
        CUpdateData back;
        QCOMPARE(back.readUpdatesFile(path, false), QString());
        QCOMPARE(back.count(), 1);
        // The four forbidden characters come back as "?". The carriage return survives only if it
        // is written as a reference, since an XML reader turns a raw one into a line feed.
        QCOMPARE(back.items.first()->description, QStringLiteral("1?2?3?4?5\r6"));
    }

    void listFileErrors()
    {
        QTemporaryDir dir;
        CUpdateData list;
        fillList(list, "a");
        const QString missing = dir.filePath(QStringLiteral("none.xml"));
        // With false as second argument a missing file is an error and the list keeps its record.
        QCOMPARE(list.readUpdatesFile(missing, false),
                 "Cannot open file\n     " + missing
                     + "\n     to read. For first update in series, use '-f' option.");
        QCOMPARE(list.count(), 1);
        // With true a missing file stands for an empty list: the call succeeds and the old record
        // goes.
        QCOMPARE(list.readUpdatesFile(missing, true), QString());
        QCOMPARE(list.count(), 0);

        const QString broken = dir.filePath(QStringLiteral("broken.xml"));
        QVERIFY(vorntest::writeFile(broken, "<updates><update>"));
        fillList(list, "a");
        // The flag excuses only a missing file. One that exists but does not parse is still an
        // error, and the list is kept.
        QCOMPARE(list.readUpdatesFile(broken, true), QStringLiteral("Wrong XML format"));
        QCOMPARE(list.count(), 1);

        // A regular file where a directory should be: even an administrator
        // cannot write there.
        QCOMPARE(list.writeUpdatesFile(broken + "/updates.xml"), QStringLiteral("Cannot open file to write"));
    }

    // A list nested tens of thousands deep (a hostile server, or anyone on a
    // plain-http path) is a broken list, not a crash.
    void deeplyNestedListsAreBroken()
    {
        QTemporaryDir dir;
        // Every tag is closed, so the text is well formed and only its depth of 50000 can be the
        // reason for refusing it.
        const QByteArray nested = "<updates>" + QByteArray("<update>").repeated(50000)
            + QByteArray("</update>").repeated(50000) + "</updates>";
        // Both list names are tried, each also set as the list's own file name, so the limit
        // cannot hold for one kind of list only.
        for (const QString &name : {QStringLiteral("updates.xml"), QStringLiteral("restores.xml")}) {
            QVERIFY(vorntest::writeFile(dir.filePath(name), nested));
            CUpdateData list;
            list.listFileName = name;
            fillList(list, "a");
            QCOMPARE(list.readUpdatesFile(dir.filePath(name), false), QStringLiteral("Wrong XML format"));
            QCOMPARE(ids(list), QStringList({"a"}));
        }
        // The same text handed over directly, because readUpdates can be called without going
        // through a file.
        CUpdateData list;
        QCOMPARE(list.readUpdates(QString::fromLatin1(nested)), QStringLiteral("Wrong XML format"));
    }

    void failedWriteKeepsTheOldList()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("restores.xml"));
        CUpdateData list;
        fillList(list, "a");
        list.items.first()->date = "d";
        QCOMPARE(list.writeUpdatesFile(path), QString());
        const QByteArray before = vorntest::readFile(path);
        // These 4000 characters alone exceed the 1024 bytes allowed below, so the write must fail
        // part way through.
        list.items.first()->description = QString(4000, QLatin1Char('x'));
        {
            vorntest::FileSizeLimit full(1024);
            QCOMPARE(list.writeUpdatesFile(path), QStringLiteral("Cannot open file to write"));
        }
        // The old file must be unchanged to the byte, which rules out opening it for writing
        // before the new content is complete.
        QCOMPARE(vorntest::readFile(path), before);
        // Hidden files are listed too, so a leftover temporary file with a leading dot would show
        // up here.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"restores.xml"}));
    }

    // A signal file or marker that another process may read the moment it
    // appears is there whole or not at all: a full disk leaves no empty one.
    void fileWrittenWholeOrNotAtAll()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("U_DONE"));
        {
            // The text is three bytes long and the limit is one, so the write fails after it has
            // begun.
            vorntest::FileSizeLimit full(1);
            QVERIFY(!restorefolder::writeWhole(path, "12\n").isEmpty());
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(restorefolder::writeWhole(path, "12\n"), QString());
        QCOMPARE(vorntest::readFile(path), QByteArray("12\n"));
    }

    // The marker of a half-done update is as readable as the list it goes
    // with, whatever the umask of the run that writes it: a check by another
    // user who may read the list sees the mark too.
    void markerIsReadableAsTheListIs()
    {
        QTemporaryDir dir;
        // Mode 0644 on the list is what the marker has to match further down.
        QVERIFY(vorntest::writeFile(dir.filePath("restores.xml"), "<updates/>", 0644));
        // Under umask 077 a newly created file would normally end up as 0600. Both results are
        // stored and compared only after the old umask is back, because a failing QCOMPARE returns
        // at once and would leave the changed umask to the rest of the process.
        const mode_t before = ::umask(077);
        const QString first = restorefolder::writePending(dir.path(), "9.0-001");
        // The second call meets an existing marker, so the mode has to be right when replacing as
        // well as when creating; the later id wins.
        const QString second = restorefolder::writePending(dir.path(), "9.0-002");
        ::umask(before);
        QCOMPARE(first, QString());
        QCOMPARE(second, QString());
        QCOMPARE(vorntest::fileMode(dir.filePath("update.pending")), 0644u);
        QString unreadable;
        QCOMPARE(restorefolder::readPending(dir.path(), &unreadable), QStringLiteral("9.0-002"));
        QCOMPARE(unreadable, QString());
    }

    // What stands at update.pending but is no readable file still marks an
    // update as half done, with the reason; a named pipe there is refused at
    // once, never waited on.
    void markerThatIsNoFileStands()
    {
        QTemporaryDir dir;
        // The starting value shows that readPending clears the reason when there is no marker at
        // all.
        QString unreadable = "x";
        QCOMPARE(restorefolder::readPending(dir.path(), &unreadable), QString());
        QCOMPARE(unreadable, QString());
        const QString marker = dir.filePath("update.pending");
        QVERIFY(vorntest::buildTree(dir.path(), {"p|update.pending"}));
        // The returned id is empty here just as it was without a marker. Only the reason tells the
        // two apart, so a caller has to look at both.
        QCOMPARE(restorefolder::readPending(dir.path(), &unreadable), QString());
        QCOMPARE(unreadable, marker + " is not a regular file");
        QVERIFY(QFile::remove(marker));
        QVERIFY(QDir().mkpath(marker));
        restorefolder::readPending(dir.path(), &unreadable);
        QCOMPARE(unreadable, marker + " is not a regular file");
    }

    void trimming_data()
    {
        // The list and kept columns use the notation of fillList. Only ids are compared in the
        // end, so flags in the kept column have no effect.
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("lastInstalled");
        QTest::addColumn<bool>("showOnHold");
        QTest::addColumn<QString>("kept");

        // "b" is already installed and no longer blocks. The next blocking entry is "d", which is
        // the last one, so nothing is cut.
        QTest::newRow("installed blocking update does not stop")
            << "a b* c d*" << "b" << false << "a b c d";
        // A blocking update is itself still offered; what follows it, "c" and "d", is cut.
        QTest::newRow("nothing installed: first blocking is the last offered")
            << "a b* c d*" << "" << false << "a b";
        // Only blocking entries after the last installed one count: "a" lies before "b" and is
        // passed, "c" ends the list and "d" is dropped.
        QTest::newRow("blocking before the last installed one is passed")
            << "a* b c* d" << "b" << false << "a b c";
        QTest::newRow("on hold first hides everything") << "a! b c" << "" << false << "";
        QTest::newRow("on hold hides itself and what follows") << "a b c! d" << "" << false << "a b";
        QTest::newRow("expert sees on-hold updates") << "a b c! d" << "" << true << "a b c! d";
        // The on-hold entry "b" is met first and is cut along with everything behind it, so the
        // blocking "c" plays no part.
        QTest::newRow("on hold before the blocking one") << "a b! c*" << "" << false << "a";
        QTest::newRow("blocking before on hold") << "a* b! c" << "" << false << "a*";
        QTest::newRow("empty list") << "" << "x" << false << "";
        QTest::newRow("no flags") << "a b c" << "b" << false << "a b c";
    }
    void trimming()
    {
        QFETCH(QString, list);
        QFETCH(QString, lastInstalled);
        QFETCH(bool, showOnHold);
        QFETCH(QString, kept);
        CUpdateData data;
        fillList(data, list);
        data.trimList(lastInstalled, showOnHold);
        CUpdateData expected;
        fillList(expected, kept);
        QCOMPARE(ids(data), ids(expected));
    }

    void removingRecords()
    {
        QTemporaryDir dir;
        CUpdateData list;
        list.suffix = QStringLiteral(".rst");
        list.listFileName = QStringLiteral("restores.xml");
        // Two records share the id "a" to show which of them a removal takes.
        fillList(list, "a b a c");
        // The list is read back from disk below, and a record with an empty date would be refused
        // there.
        for (CUpdateItem *item : list.items)
            item->date = "d";
        list.items[2]->description = QStringLiteral("second a");
        QVERIFY(vorntest::writeFile(dir.filePath("a.rst"), "x"));
        QVERIFY(vorntest::writeFile(dir.filePath("c.rst"), "x"));

        // An unknown id is no error, but nothing may happen either: no record goes, no list file
        // is written and removedId stays empty.
        QCOMPARE(list.removeUpdateRecord("zz", dir.path(), false), QString());
        QCOMPARE(list.count(), 4);
        QVERIFY(!QFile::exists(dir.filePath("restores.xml")));
        QVERIFY(list.removedId.isEmpty());

        QCOMPARE(list.removeUpdateRecord("a", dir.path(), false), QString());
        // Only the first "a" goes; the description checked next proves that the one left is the
        // second.
        QCOMPARE(ids(list), QStringList({"b", "a", "c"}));
        QCOMPARE(list.findItem("a")->description, QStringLiteral("second a"));
        QCOMPARE(list.removedId, QStringLiteral("a"));
        // The file deleted is the id plus the list's suffix. It goes even though another record
        // with the same id remains.
        QVERIFY(!QFile::exists(dir.filePath("a.rst")));
        QVERIFY(QFile::exists(dir.filePath("c.rst")));
        // Removal also writes the shortened list into the directory under listFileName, so disk
        // and memory agree.
        CUpdateData onDisk;
        QCOMPARE(onDisk.readUpdatesFile(dir.filePath("restores.xml"), false), QString());
        QCOMPARE(ids(onDisk), QStringList({"b", "a", "c"}));

        // A record whose id is no plain name never deletes a file.
        auto *odd = new CUpdateItem;
        odd->id = QStringLiteral("../c");
        list.items.append(odd);
        QVERIFY(!list.removeUpdateRecord("../c", dir.path(), false).isEmpty());
        QVERIFY(QFile::exists(dir.filePath("c.rst")));
    }

    void copyingAndSearching()
    {
        CUpdateData source;
        source.version = "v9";
        source.listFileName = "restores.xml";
        source.suffix = ".rst";
        source.exePermissions = 0x7777;
        source.excludedPaths << "x";
        fillList(source, "a b*");
        CUpdateItem *b = source.items[1];
        b->mark = -2;
        b->checksum = "c";
        b->rchecksum = "rc";
        b->size = 1;
        b->rsize = 2;
        b->fullsize = 3;
        b->rfullsize = 4;
        b->installed = true;
        b->message = "m";

        CUpdateData copy;
        fillList(copy, "old");
        // Copying replaces what the target held: "old" is gone afterwards.
        copy.copyFrom(source);
        QCOMPARE(ids(copy), ids(source));
        QCOMPARE(copy.version, QStringLiteral("v9"));
        QCOMPARE(copy.suffix, QStringLiteral(".rst"));
        QCOMPARE(copy.listFileName, QStringLiteral("restores.xml"));
        // The source's 0x7777 does not arrive as it was: the copy has 0x7775, which lacks 0x0002,
        // Qt's write permission for others. The excluded paths are not carried over either.
        QCOMPARE(copy.exePermissions, 0x7775);
        QVERIFY(copy.excludedPaths.isEmpty());
        CUpdateItem *c = copy.findItem("b");
        // The copy must own separate items; with shared ones the swap below would change the
        // source too.
        QVERIFY(c && c != b);
        QVERIFY(c->blocking);
        QCOMPARE(c->mark, -2);
        QCOMPARE(c->message, QStringLiteral("m"));
        // The installed flag is not copied, although the mark is.
        QVERIFY(!c->installed);
        // Exchanges the three plain values with their r counterparts: size 1 and rsize 2 become 2
        // and 1, and likewise for the checksum and the full size.
        c->swapRestoreData();
        QCOMPARE(c->checksum, QStringLiteral("rc"));
        QCOMPARE(c->rchecksum, QStringLiteral("c"));
        QCOMPARE(c->size, 2);
        QCOMPARE(c->rsize, 1);
        QCOMPARE(c->fullsize, 4);
        QCOMPARE(c->rfullsize, 3);

        QCOMPARE(copy.lastId(), QStringLiteral("b"));
        // The search is case-sensitive.
        QVERIFY(!copy.findItem("B"));
        copy.clear();
        QCOMPARE(copy.lastId(), QString());
    }

    void restoreDataCompleteness_data()
    {
        QTest::addColumn<QString>("rchecksum");
        QTest::addColumn<int>("rsize");
        QTest::addColumn<int>("rfullsize");
        QTest::addColumn<bool>("lacks");
        QTest::newRow("complete") << "ab" << 1 << 1 << false;
        QTest::newRow("no checksum") << "" << 1 << 1 << true;
        // Sizes must be above zero, so both 0 here and -1 in the next row count as missing.
        QTest::newRow("no size") << "ab" << 0 << 1 << true;
        QTest::newRow("negative full size") << "ab" << 1 << -1 << true;
    }
    void restoreDataCompleteness()
    {
        QFETCH(QString, rchecksum);
        QFETCH(int, rsize);
        QFETCH(int, rfullsize);
        CUpdateData list;
        // An empty list lacks nothing.
        QVERIFY(!list.lacksRestoreData());
        fillList(list, "a b");
        for (CUpdateItem *item : list.items) {
            item->rchecksum = "x";
            item->rsize = item->rfullsize = 5;
        }
        // The first record stays complete and only the second takes the row's values, so a single
        // incomplete record must be found even when it is not the first.
        list.items[1]->rchecksum = rchecksum;
        list.items[1]->rsize = rsize;
        list.items[1]->rfullsize = rfullsize;
        QTEST(list.lacksRestoreData(), "lacks");
    }

    void initialisingADirectory()
    {
        QTemporaryDir dir;
        CUpdateData list;
        fillList(list, "a");
        list.listFileName = "restores.xml";
        // Two levels are missing, so the parent directory has to be created as well.
        const QString target = dir.filePath("VORN/restore");
        vorntest::StdoutCapture capture;
        const QString result = list.initDirectory(QString(), target, true);
        // The capture ends before any comparison, so that Qt Test's own messages do not land in
        // the captured text.
        const QByteArray printed = capture.finish();
        QCOMPARE(result, QString());
        QCOMPARE(printed, " --- created update directory '" + QFile::encodeName(target) + "'\n");
        // Initialising empties the list before writing it, so the file below has no record for
        // "a", and the empty version passed in gives an empty tag.
        QCOMPARE(list.count(), 0);
        QCOMPARE(vorntest::readFile(target + "/restores.xml"), QByteArray("<updates>\n <version></version>\n</updates>\n"));

        // A path below a regular file cannot be created, whatever rights the user has.
        QVERIFY(vorntest::writeFile(dir.filePath("file"), "x"));
        QCOMPARE(list.initDirectory("v", dir.filePath("file/sub"), false),
                 "Cannot create directory '" + dir.filePath("file/sub") + "'");
    }

    void logLines()
    {
        CUpdateData list;
        QTextEdit view;
        QVERIFY(list.setLogView(&view));
        vorntest::StdoutCapture capture;
        // The view gets every line; the second argument decides whether the line also goes to
        // standard output, so only the next one is printed.
        list.log(QStringLiteral(" --- one"), false);
        list.log(QStringLiteral("   ... two \u00e9"), true);
        const QByteArray printed = capture.finish();
        // U+00E9 is printed as the single byte 0xE9, not as UTF-8.
        QCOMPARE(printed, QByteArray("   ... two \xe9\n"));
        QCOMPARE(view.toPlainText(), QStringLiteral(" --- one\n   ... two \u00e9"));

        vorntest::LogSink sink;
        QVERIFY(list.setLogView(&sink));
        list.log("three", false);
        QCOMPARE(sink.lines, QStringList({"three"}));

        QObject plain;
        // An object that cannot serve as a log view is refused, and the view set before is dropped
        // as well, not kept.
        QVERIFY(!list.setLogView(&plain));
        QVERIFY(list.logView.isNull());
        // Passing null is a valid way to have no view. The line logged next reaches nobody, so the
        // sink still holds one line.
        QVERIFY(list.setLogView(nullptr));
        list.log("four", false);
        QCOMPARE(sink.lines.size(), 1);
    }

    void metaObjectInterface()
    {
        CUpdateData list;
        QCOMPARE(list.metaObject()->className(), "CUpdateData");
        // Slots are looked up by their exact signature text, as a string-based connect does, and
        // indexOfSlot gives -1 when none matches. Renaming a slot or changing how a parameter type
        // is spelled breaks this without any compile error.
        QVERIFY(list.metaObject()->indexOfSlot("process_finished(int,QProcess::ExitStatus)") >= 0);
        QVERIFY(list.metaObject()->indexOfSlot("printProcMessage(QString)") >= 0);
        QVERIFY(!list.processFinished);
        // Called directly, without a process: the slot alone has to set the flag.
        list.process_finished(0, QProcess::NormalExit);
        QVERIFY(list.processFinished);
    }
};

// The include after it is needed because a class with Q_OBJECT is defined in this source file and
// not in a header, so moc's code must be compiled along with it.
VORN_TEST_MAIN(TestUpdateList)
#include "tst_updatelist.moc"
