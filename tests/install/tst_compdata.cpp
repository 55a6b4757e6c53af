// Component records: reading task-file items, matching package patterns
// against the server listing, and deciding whether a file on disk is stale.
#include "stdoutcapture.h"
#include "testmain.h"
#include "treesnapshot.h"

#include "core/setuppage.h"
#include "install/compdata.h"
#include "install/filecheck.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QDomDocument>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// Feeds small XML items and server listings to the component reader and compares the fields,
// matched files and messages that come out. A fixture that is not well-formed aborts the run, so
// it cannot pass for behaviour of the reader. Items go through readItem, which sets up a page
// without a window, captures the console and returns both with the record; matched files are
// flattened to text so that whole lists compare at once. The staleness tests write real files, and
// the last one counts the read calls of the process to see that checksums are computed piece by
// piece.
QDomElement parseItem(QDomDocument &doc, const QString &xml)
{
    if (!doc.setContent(xml))
        qFatal("bad fixture: %s", qPrintable(xml));
    return doc.documentElement();
}

// Each matched file as "name|size|md5".
QStringList describeFiles(const CPatternData &pattern)
{
    QStringList out;
    // A long-form listing line has no checksum, so its entry ends in a bare bar, as in
    // "core-2|5|".
    for (const CChunkData *chunk : pattern.files)
        out << QStringLiteral("%1|%2|%3").arg(chunk->name).arg(chunk->size).arg(chunk->md5);
    return out;
}

// Owns the record. The page and the document it was read from are gone when readItem returns, so
// tests look at the record alone.
struct ReadResult
{
    std::unique_ptr<CCompData> comp;
    // Handed to the reader by address: it is still true after a complete item and false after one
    // with missing values.
    bool ok = true;
    QString console;
};

// Reads an item as a run without a window would: messages go to the console.
ReadResult readItem(const QString &xml, const QString &listing = QString())
{
    // The page is given the address of this variable, so it is declared first and outlives the
    // page.
    int mode = Setup;
    CSetupPage page(&mode);
    QDomDocument doc;
    const QDomElement item = parseItem(doc, xml);
    ReadResult result;
    // Started after the XML is parsed, so the text holds only what the reading itself prints.
    vorntest::StdoutCapture capture;
    result.comp.reset(readComponent(&page, nullptr, item, splitListing(listing), &result.ok));
    result.console = QString::fromUtf8(capture.finish());
    return result;
}

// Holds the awkward cases on purpose: runs of blanks, markup in braces, an empty uninstall entry,
// empty parts in a ref list, a capital YES and a name_pattern of blanks only.
const char fullItem[] = R"(<item select="must" fixed="yes">
  <name>  Core   programs </name>
  <ref>core</ref>
  <desc>The {b}new{/b} core</desc>
  <size>12</size>
  <open_url>https://vorn.example/welcome</open_url>
  <subdir>VORN/lib</subdir>
  <files><uninstall> VORN/bin/core </uninstall><uninstall/></files>
  <erase> ^old-.* </erase>
  <name_pattern ref=",a,,b," phony="YES">core-</name_pattern>
  <name_pattern>   </name_pattern>
  <name_pattern>extra-</name_pattern>
  <check_component> lib </check_component>
  <deps><check_dependency>tar</check_dependency></deps>
  <verify>bin/core</verify>
</item>)";

} // namespace

// Qt Test runs a slot once per row of the _data slot with the same name. The class keeps no state,
// so a slot can also be run alone.
class TestCompData : public QObject
{
    Q_OBJECT
private slots:
    void listingMatches_data();
    void listingMatches();
    void readsEveryField();
    void missingValuesGiveDefaults();
    void selectAttribute_data();
    void selectAttribute();
    void subdirGetsOneSlash_data();
    void subdirGetsOneSlash();
    void missingPackageIsReportedOncePerPattern();
    void needsDownload_data();
    void needsDownload();
    void md5IsReadInPiecesOfAMillionBytes();
};

void TestCompData::listingMatches_data()
{
    QTest::addColumn<QString>("listing");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("files");

    const QString longLine = QStringLiteral("-rw-r--r-- 1 vorn vorn 1048576 Jan 12 2024 core-9.tgz");
    // Nine fields: the fifth is the size, the ninth the name, and there is no checksum.
    QTest::newRow("long form") << longLine << "core" << QStringList{"core-9.tgz|1048576|"};
    // Three fields: checksum, size and name. The checksum keeps its letter case.
    QTest::newRow("checksum form") << "ABCdef01 1234 core-9.tgz" << "core" << QStringList{"core-9.tgz|1234|ABCdef01"};
    QTest::newRow("4 and 8 fields ignored")
        << "a 1 core-4.tgz x\n-rw-r--r-- 1 vorn 5 Jan 12 2024 core-8.tgz" << "core" << QStringList();
    // Several blanks count as one separator, and a time may stand where the long form has a year.
    QTest::newRow("runs of blanks") << "   d41d8   77     core-1.tgz   \n-rw-r--r--  1  u  g  5   Jan  1  12:00  core-2"
                                    << "core" << QStringList{"core-1.tgz|77|d41d8", "core-2|5|"};
    // The empty pattern matches any name, so an empty result can only come from the way the line
    // is split.
    QTest::newRow("tab is no separator") << "d41d8\t77\tcore-1.tgz" << "" << QStringList();
    QTest::newRow("CR LF line ends") << "aa 1 core-1.tgz\r\nbb 2 core-2.tgz\r\n-rw 1 u g 3 Jan 1 2024 core-3\r\n"
                                     << "core" << QStringList{"core-1.tgz|1|aa", "core-2.tgz|2|bb", "core-3|3|"};
    QTest::newRow("CR after trailing blank") << "aa 1 core-1.tgz \r" << "core" << QStringList{"core-1.tgz|1|aa"};
    // 3000000000 does not fit a signed 32-bit number, and 4294967296 is 2 to the power 32, which
    // would shrink to 0 in 32 bits.
    QTest::newRow("size beyond 32 bits") << "aa 3000000000 core-big\n-rw 1 u g 4294967296 Jan 1 2024 core-4g"
                                         << "core" << QStringList{"core-big|3000000000|aa", "core-4g|4294967296|"};
    // One more than the largest signed 64-bit number. The size becomes 0, but the file stays in
    // the list.
    QTest::newRow("size beyond 64 bits") << "aa 9223372036854775808 core-big" << "core" << QStringList{"core-big|0|aa"};
    QTest::newRow("size not a number") << "aa 12k core-k" << "core" << QStringList{"core-k|0|aa"};
    QTest::newRow("largest size") << "aa 2147483647 core-max" << "core" << QStringList{"core-max|2147483647|aa"};
    // The pattern must be the beginning of the name, in the same letter case: "xcore-9.tgz" only
    // contains it, and "cor" is shorter than the pattern.
    QTest::newRow("prefix and letter case")
        << "a 1 core-9.tgz\nb 2 core_x.tgz\nc 3 Core-9.tgz\nd 4 xcore-9.tgz\ne 5 cor" << "core"
        << QStringList{"core-9.tgz|1|a", "core_x.tgz|2|b"};
    // Path separators of either kind, a leading dot and a double dot inside the name each rule a
    // name out. The empty pattern leaves the decision to these rules alone.
    QTest::newRow("unsafe names skipped")
        << "a 1 ../core\nb 2 core/../../etc\nc 3 core\\x\nd 4 .core\ne 5 core..tgz\nf 6 \t\ng 7 core-ok" << ""
        << QStringList{"core-ok|7|g"};
    // The scheme is recognised in capitals as well, while https is not accepted. Dots inside the
    // path of an address do no harm, since it is stored under its last part, here x.tgz.
    QTest::newRow("remote names kept") << "a 1 http://mirror.example/core-9.tgz\nb 2 HTTP://m.example/../x.tgz\n"
                                          "c 3 https://m.example/core.tgz"
                                       << "" << QStringList{"http://mirror.example/core-9.tgz|1|a",
                                                            "HTTP://m.example/../x.tgz|2|b"};
    // Such a name would be cut in two by the unpack script; an address is
    // judged by the name it is stored under.
    QTest::newRow("separators of the parameter file skipped")
        << "a 1 core~1\nb 2 core:2\nc 3 core-3^\nd 4 core^4\ne 5 core\r5\n"
           "f 6 http://m.example/core%7E6\ng 7 http://m.example/core%0A7\nh 8 http://m.example/core%3A8\n"
           "i 9 http://m.example/a:b/core-9\nj 10 http://m.example:8080/core-10"
        << "" << QStringList{"core^4|4|d", "http://m.example/a:b/core-9|9|i", "http://m.example:8080/core-10|10|j"};
    // An address is stored under the last part of its path, which must name
    // a file in the download folder, not the folder or its parent.
    QTest::newRow("addresses without a plain stored name skipped")
        << "a 1 http://host/%2e%2e\nb 2 http://host/a/.\nc 3 HTTP://host/a/%2E%2E\nd 4 http://host/a%5C..\n"
           "e 5 http://host/.hidden\nf 6 http://host/dir/\ng 7 http://host/x/core.tgz\nh 8 http://host/a%2F..\n"
           "i 9 http://host/.."
        << "" << QStringList{"http://host/dir/|6|f", "http://host/x/core.tgz|7|g"};
    // The unpack script hands the name to its unpacker, which would take it
    // for an option; an address by the name it is stored under.
    QTest::newRow("names beginning with a dash skipped")
        << "a 1 -core\nb 2 --to-command=sh\n-rw 1 u g 3 Jan 1 2024 -rf\nc 4 http://m.example/-x.tgz\n"
           "d 5 core-5\ne 6 http://m.example/-/core-6"
        << "" << QStringList{"core-5|5|d", "http://m.example/-/core-6|6|e"};
    QTest::newRow("empty lines") << "\n\n a 1 core\n\n" << "" << QStringList{"core|1|a"};
}

void TestCompData::listingMatches()
{
    QFETCH(QString, listing);
    QFETCH(QString, pattern);
    QFETCH(QStringList, files);

    CPatternData data;
    data.pattern = pattern;
    data.matchListing(splitListing(listing));
    // Compares lists, so the files must come in the order of the listing.
    QCOMPARE(describeFiles(data), files);
    // Added up again from the matched files, so totalSize must agree with them even where an
    // unreadable size became 0.
    qint64 total = 0;
    for (const CChunkData *chunk : data.files)
        total += chunk->size;
    QCOMPARE(data.totalSize, total);
}

void TestCompData::readsEveryField()
{
    // "core-" matches the first and third line, 100 + 300 = 400 bytes; "extra-" matches the second
    // with 200.
    const ReadResult r = readItem(QString::fromUtf8(fullItem),
                                  "aa 100 core-9.tgz\nbb 200 extra-1.tgz\ncc 300 core-doc.tgz\n");
    const CCompData &c = *r.comp;
    QVERIFY(r.ok);
    QCOMPARE(c.name, "Core programs");
    QCOMPARE(c.ref, "core");
    QCOMPARE(c.desc, "The <b>new</b> core");
    // The element says 12 and the record holds 12000: the file gives thousands of bytes.
    QCOMPARE(c.size, qint64(12000));
    QCOMPARE(c.openUrl, "https://vorn.example/welcome");
    QCOMPARE(c.subdir, "VORN/lib/");
    QCOMPARE(c.state, int(CCompData::Must));
    QCOMPARE(c.initialState, int(CCompData::Must));
    QVERIFY(c.installed);
    // The text is trimmed, and the empty element still yields an entry.
    QCOMPARE(c.uninstall, (QStringList{"VORN/bin/core", ""}));
    QCOMPARE(c.erase, QStringList{"^old-.*"});
    // Unlike uninstall and erase, this value keeps its blanks.
    QCOMPARE(c.checkComponent, QStringList{" lib "});
    QCOMPARE(c.checkDependency, QStringList{"tar"});
    QCOMPARE(c.verify, QStringList{"bin/core"});

    // Three name_pattern elements, but the one made of blanks is dropped.
    QCOMPARE(c.patterns.size(), 2);
    QCOMPARE(c.pattern, c.patterns.first());
    const CPatternData &core = *c.patterns.at(0);
    QCOMPARE(core.pattern, "core-");
    // The list ",a,,b," has empty parts at both ends and in the middle, and none of them becomes a
    // ref.
    QCOMPARE(core.refs, (QStringList{"a", "b"}));
    // Written "YES" in the item: phony is read without regard to letter case, while fixed is not,
    // as the capitals row of selectAttribute shows.
    QVERIFY(core.phony);
    QCOMPARE(describeFiles(core), (QStringList{"core-9.tgz|100|aa", "core-doc.tgz|300|cc"}));
    QCOMPARE(core.totalSize, qint64(400));
    const CPatternData &extra = *c.patterns.at(1);
    QVERIFY(!extra.phony);
    QVERIFY(extra.refs.isEmpty());
    QCOMPARE(extra.totalSize, qint64(200));
    QCOMPARE(r.console, QString());
}

void TestCompData::missingValuesGiveDefaults()
{
    // The ref holds an element instead of text and the size is no number; the other elements are
    // absent.
    const ReadResult r = readItem("<item><ref><b>x</b></ref><size>twelve</size></item>");
    const CCompData &c = *r.comp;
    QVERIFY(!r.ok);
    QCOMPARE(c.name, "XML Error");
    QCOMPARE(c.ref, "XML Error");
    QCOMPARE(c.desc, "XML Error");
    QCOMPARE(c.size, qint64(0));
    // A missing address stays empty and does not get the error text, unlike name, ref and desc.
    QCOMPARE(c.openUrl, QString());
    // The error text goes through the same step as a real folder, which adds the slash.
    QCOMPARE(c.subdir, "XML Error/");
    QCOMPARE(c.state, int(CCompData::NotSelected));
    QVERIFY(!c.installed);
    QVERIFY(c.patterns.isEmpty());
    QVERIFY(!c.pattern);
}

void TestCompData::selectAttribute_data()
{
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("installed");

    // The numbers are states of CCompData: 0 is NotSelected and 2 is Must.
    QTest::newRow("absent") << "" << 0 << false;
    QTest::newRow("yes") << "select=\"yes\" fixed=\"yes\"" << 1 << true;
    QTest::newRow("no") << "select=\"no\" fixed=\"no\"" << 0 << false;
    QTest::newRow("must") << "select=\"must\"" << 2 << false;
    // Only lower-case values count; any other spelling behaves as if the attribute were absent.
    QTest::newRow("capitals") << "select=\"Yes\" fixed=\"YES\"" << 0 << false;
    QTest::newRow("MUST") << "select=\"MUST\"" << 0 << false;
}

void TestCompData::selectAttribute()
{
    QFETCH(QString, attributes);
    QFETCH(int, state);
    QFETCH(bool, installed);

    const ReadResult r = readItem(QStringLiteral("<item %1><name>n</name></item>").arg(attributes));
    QCOMPARE(r.comp->state, state);
    QCOMPARE(r.comp->initialState, state);
    QCOMPARE(r.comp->installed, installed);
}

void TestCompData::subdirGetsOneSlash_data()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("subdir");

    QTest::newRow("plain") << "<subdir>a/b</subdir>" << "a/b/";
    QTest::newRow("slash kept") << "<subdir>a/b/</subdir>" << "a/b/";
    // An empty folder gets no slash, for "/" alone would mean the root of the file system.
    QTest::newRow("empty") << "<subdir/>" << "";
    QTest::newRow("blanks simplified") << "<subdir>  a  b </subdir>" << "a b/";
}

void TestCompData::subdirGetsOneSlash()
{
    QFETCH(QString, element);
    QFETCH(QString, subdir);
    QCOMPARE(readItem("<item>" + element + "</item>").comp->subdir, subdir);
}

void TestCompData::missingPackageIsReportedOncePerPattern()
{
    // In the listing "gone" lacks the dash of its pattern, "empty-1" exists with size 0, and
    // nothing begins with "virtual-".
    const ReadResult r = readItem(R"(<item><name>n</name>
        <name_pattern>gone-</name_pattern>
        <name_pattern phony="yes">virtual-</name_pattern>
        <name_pattern>empty-</name_pattern>
        <name_pattern>here-</name_pattern></item>)",
                                  "aa 10 here-1\nbb 0 empty-1\ncc 5 gone\n");
    QCOMPARE(r.comp->patterns.size(), 4);
    // The phony pattern is missing without a message. The one whose only file has size 0 is
    // reported although that file was matched.
    QCOMPARE(r.console, " ... Error: pattern \"gone-\" not found on server.\n"
                        " ... Error: pattern \"empty-\" not found on server.\n");
    QCOMPARE(r.comp->patterns.at(2)->files.size(), 1);
}

void TestCompData::needsDownload_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("md5");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("needed");

    const QByteArray small(1000, 'v');
    const QString smallMd5 = QCryptographicHash::hash(small, QCryptographicHash::Md5).toHex();
    // Bigger than one read piece and not a multiple of it.
    QByteArray big;
    // Ends a few bytes above 2500000, after some 240000 rounds. The product is an int and would
    // overflow from i = 271182 on, so a much larger fixture needs a wider type.
    for (int i = 0; big.size() < 2500001; ++i)
        big += QByteArray::number(i * 7919) + ' ';
    const QString bigMd5 = QCryptographicHash::hash(big, QCryptographicHash::Md5).toHex();

    QTest::newRow("missing") << QByteArray() << "missing" << smallMd5 << qint64(1000) << true;
    QTest::newRow("missing without md5") << QByteArray() << "missing" << "" << qint64(0) << true;
    // A name that exists is not enough: it has to be a file.
    QTest::newRow("folder of that name") << QByteArray() << "dir" << "" << qint64(0) << true;
    QTest::newRow("md5 lower case") << small << "file" << smallMd5.toLower() << qint64(1000) << false;
    QTest::newRow("md5 upper case") << small << "file" << smallMd5.toUpper() << qint64(1000) << false;
    QTest::newRow("wrong md5") << small << "file" << "0123456789abcdef0123456789abcdef" << qint64(1000) << true;
    // The size must be exact even where the MD5 matches: a listing that
    // disagrees with itself is not trusted.
    QTest::newRow("right md5, other size listed") << small << "file" << smallMd5 << qint64(1001) << true;
    // Without a checksum the size alone decides, and it has to match in both directions.
    QTest::newRow("no md5, size exact") << small << "file" << "" << qint64(1000) << false;
    QTest::newRow("no md5, 1 more listed") << small << "file" << "" << qint64(1001) << true;
    QTest::newRow("no md5, 3 fewer listed") << small << "file" << "" << qint64(997) << true;
    // Differs by 2 to the power 32, which a comparison in 32 bits would take for equal.
    QTest::newRow("no md5, 4 GiB more listed") << small << "file" << "" << qint64(1000) + (qint64(1) << 32) << true;
    QTest::newRow("multi-megabyte, right md5") << big << "file" << bigMd5 << qint64(big.size()) << false;
    QByteArray changed = big;
    // The text consists of digits and blanks, so an x is a real change. It lies in the third piece
    // of a million bytes and leaves the size alone, so only a checksum over the whole file finds
    // it.
    changed[2400000] = 'x';
    QTest::newRow("multi-megabyte, late change") << changed << "file" << bigMd5 << qint64(big.size()) << true;
}

void TestCompData::needsDownload()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, kind);
    QFETCH(QString, md5);
    QFETCH(qint64, size);
    QFETCH(bool, needed);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.path() + QLatin1Char('/');
    // The kind "missing" matches neither branch, and the folder stays empty.
    if (kind == QLatin1String("file"))
        QVERIFY(vorntest::writeFile(folder + "core-9.tgz", contents));
    else if (kind == QLatin1String("dir"))
        QVERIFY(QDir(folder).mkdir("core-9.tgz"));

    CChunkData chunk;
    chunk.name = QStringLiteral("core-9.tgz");
    chunk.md5 = md5;
    chunk.size = size;
    QCOMPARE(chunk.needsDownload(folder), needed);
}

namespace {

// Read calls this process has made so far; looking costs one call itself.
qint64 readCalls()
{
    // One byte is kept back for the terminating zero that strstr needs.
    char text[4096];
    const int fd = ::open("/proc/self/io", O_RDONLY);
    const ssize_t n = fd < 0 ? -1 : ::read(fd, text, sizeof text - 1);
    if (fd >= 0)
        ::close(fd);
    // Covers a counter file that cannot be opened as well as one that gives nothing. The caller
    // checks for -1, so the test fails instead of comparing meaningless numbers.
    if (n <= 0)
        return -1;
    text[n] = 0;
    const char *line = std::strstr(text, "syscr:");
    // Skips the 6 characters of "syscr:"; atoll passes over the blank that follows.
    return line ? std::atoll(line + 6) : -1;
}

} // namespace

// A million bytes fit one piece, one more byte needs a second: memory stays
// bounded by the piece, whatever the file.
void TestCompData::md5IsReadInPiecesOfAMillionBytes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    qint64 calls[2];
    // The two files have 1000000 and 1000001 bytes, one on each side of the piece limit.
    for (int extra = 0; extra < 2; ++extra) {
        const QByteArray contents(1000000 + extra, char('a' + extra));
        const QString path = dir.filePath(QStringLiteral("f%1").arg(extra));
        QVERIFY(vorntest::writeFile(path, contents));
        const qint64 before = readCalls();
        QVERIFY(before >= 0);
        QCOMPARE(fileMd5(path), QString::fromLatin1(QCryptographicHash::hash(contents, QCryptographicHash::Md5)
                                                        .toHex()
                                                        .toUpper()));
        // Both differences contain the same cost of looking at the counter, so it does not affect
        // which one is larger.
        calls[extra] = readCalls() - before;
    }
    // Compares the two counts with each other and not with fixed numbers, as one piece may take
    // several read calls.
    QVERIFY2(calls[1] > calls[0], qPrintable(QStringLiteral("%1 and %2 reads").arg(calls[0]).arg(calls[1])));
}

VORN_TEST_MAIN(TestCompData)
#include "tst_compdata.moc"
