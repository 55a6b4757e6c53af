// Applying bundles and restore packages: packages built byte by byte, the
// checksum, exclusion groups, removal, copies, replaces, links, permissions,
// and a table of hostile packages that must not change anything they should
// not.
#include "filesizelimit.h"
#include "logsink.h"
#include "packagebytes.h"
#include "testmain.h"
#include "treesnapshot.h"
#include "unprivileged.h"

#include "update/updatedata.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <climits>

#include <sys/inotify.h>
#include <unistd.h>

using vorntest::PackageBytes;

namespace {

// Gives the checksum as lower-case hex, the form handed to applyBundle. readFile answers
// "<missing>" for a file it cannot read, so a wrong path yields the hash of that text instead of
// an error here.
QByteArray md5Of(const QString &path)
{
    QCryptographicHash h(QCryptographicHash::Md5);
    h.addData(vorntest::readFile(path));
    return h.result().toHex();
}

// Fills the array in whole 32-bit words, so size has to be a multiple of 4: with 10, only 8 bytes
// would be written and the last two left uninitialized. A fixed seed gives the same bytes on each
// run, and random bytes hardly compress, so a record made from them stays about as long as its
// contents.
QByteArray noise(int size, quint32 seed)
{
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32 *>(out.data()), size / 4);
    return out;
}

// A record whose zlib stream holds `actual` but which declares `declared` bytes.
QByteArray lyingRecord(const QByteArray &actual, quint32 declared)
{
    // qCompress puts the uncompressed length in front of the zlib stream as four bytes, highest
    // first. Only these are overwritten, so the stream itself stays valid: a declared size of 1000
    // becomes 00 00 03 E8.
    QByteArray r = qCompress(actual, 9);
    r[0] = char(declared >> 24);
    r[1] = char(declared >> 16);
    r[2] = char(declared >> 8);
    r[3] = char(declared);
    return r;
}

// The paths whose entries differ between two snapshots, in order.
QStringList differingPaths(const vorntest::TreeSnapshot &before, const vorntest::TreeSnapshot &after)
{
    // Both key lists are joined so that paths that vanished and paths that are new are found
    // alike. The result is sorted, so callers must give their expected paths in sorted order too.
    QStringList keys = before.keys() + after.keys();
    keys.removeDuplicates();
    keys.sort();
    QStringList differing;
    for (const QString &k : keys) {
        // value() gives a default entry for a path that is not there, so presence is compared on
        // its own as well.
        if (before.value(k) != after.value(k) || before.contains(k) != after.contains(k))
            differing << k;
    }
    return differing;
}

// A package with the header and a record "new" for each file it writes.
PackageBytes withNewFiles(const PackageBytes::Header &h)
{
    PackageBytes p;
    p.header(h);
    // Records belong to the copy entries first and then to the replace entries, one each, in list
    // order. Removals, links and permissions have no record, so a package with two copies, one
    // replace and three removals gets three.
    for (int i = 0; i < h.copy.size() + h.replace.size(); ++i)
        p.record("new");
    return p;
}

// One installation root beside an "outside" folder and a download folder.
struct Site
{
    explicit Site(const QString &base)
        : root(base + "/inst")
        , outside(base + "/outside")
        , bundles(base + "/dl")
    {
        // VORN has to exist before apply is called, because the root is passed there as
        // "inst/VORN/../", which names a real folder only while VORN does.
        QDir().mkpath(root + "/VORN");
        QDir().mkpath(outside);
        QDir().mkpath(bundles);
    }
    QString pck(const QString &id = "9.0-001") const { return bundles + "/" + id + ".pck"; }
    QString at(const QString &relative) const { return root + "/" + relative; }
    // With the default empty md5 an update package is applied without a checksum test, while a
    // restore package still has to match its record. No restore list is passed, so no restore
    // package is made on the way.
    QString apply(CUpdateData &list, const QString &id = "9.0-001", const QString &md5 = QString(),
                  bool remove = false) const
    {
        // The root is spelt with a detour on purpose of the comparison: the messages and log lines
        // expected by the tests are built with at(), without the "VORN/../", so they match only
        // when the engine tidies the root first.
        return list.applyBundle(id, md5, bundles, root + "/VORN/../", nullptr, QString(), false, remove);
    }
    QString root, outside, bundles;
};

} // namespace

// Each test builds a package with PackageBytes, applies it to a fresh installation and compares
// the tree, the returned error text and often the log. An empty returned text means success. All
// fixtures lie below m_base, each test or data row in a folder of its own, except the rows of
// hostilePackages, which rebuild the same folders each time.
class TestBundleApply : public QObject
{
    Q_OBJECT
    QTemporaryDir m_base;

    // Makes a folder name from the data row's tag by turning each character other than a letter or
    // digit into an underscore: "format version 1" becomes "format_version_1". Two tags of one
    // process that differ only in such characters would share a folder and see each other's files,
    // so tags have to differ in letters or digits.
    QString rowBase() const
    {
        QString tag = QString::fromLatin1(QTest::currentDataTag());
        tag.replace(QRegularExpression("[^A-Za-z0-9]"), "_");
        return m_base.filePath(tag);
    }

private slots:
    void handBuiltPackages_data()
    {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QList<QByteArray>>("contents");

        // Spells out the version 2 layout by hand: the version number, four texts beginning with
        // the id, six lists, the copy list, the replace list, and then the file records. Null and
        // empty texts alternate here, and both have to be read as empty without shifting what
        // follows.
        PackageBytes emptyTexts;
        emptyTexts.int32(2).text("9.0-001").nullText().text("").nullText();
        // The six lists that stand before the copy list, all empty.
        for (int i = 0; i < 6; ++i)
            emptyTexts.list({});
        emptyTexts.list({"a.txt", "b/empty.dat"}).list({});
        emptyTexts.record("hello").record(QByteArray());
        QTest::newRow("both encodings of an empty text, an empty file record")
            << emptyTexts.bytes() << QStringList({"a.txt", "b/empty.dat"})
            << QList<QByteArray>({"hello", ""});

        PackageBytes version1;
        // Version 1 ends its header with the copy list, so the records begin right after it. A
        // reader that expected a replace list here would take the first record's length for a list
        // count.
        version1.int32(1).text("9.0-001").text("d").text("x").text("m");
        version1.list({}).list({}).list({}).list({}).list({}).list({"cmd"});
        version1.list({"one", "sub/two"}); // no replace list in version 1
        version1.record("first").record("second");
        QTest::newRow("format version 1") << version1.bytes() << QStringList({"one", "sub/two"})
                                          << QList<QByteArray>({"first", "second"});

        PackageBytes nullRecords;
        PackageBytes::Header h;
        h.copy = QStringList({"zero", "null"});
        // In QDataStream's format a length of 0xFFFFFFFF marks a null byte array and has no bytes
        // after it. It has to be read as an empty file, not as a huge length, and the file "null"
        // must still be created.
        nullRecords.header(h).rawRecord(QByteArray()).int32(0xFFFFFFFFu);
        QTest::newRow("empty and null byte arrays") << nullRecords.bytes()
                                                    << QStringList({"zero", "null"})
                                                    << QList<QByteArray>({"", ""});
    }
    void handBuiltPackages()
    {
        QFETCH(QByteArray, package);
        QFETCH(QStringList, files);
        QFETCH(QList<QByteArray>, contents);
        Site site(rowBase());
        QVERIFY(QFile(site.pck()).open(QIODevice::WriteOnly));
        QFile f(site.pck());
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(package) == package.size());
        // Closed before the checksum is taken, since QFile buffers its writes and md5Of reads the
        // package from disk.
        f.close();
        CUpdateData list;
        QCOMPARE(site.apply(list, "9.0-001", QString::fromLatin1(md5Of(site.pck()))), QString());
        for (int i = 0; i < files.size(); ++i) {
            QVERIFY2(QFileInfo(site.at(files[i])).isFile(), qPrintable(files[i]));
            QCOMPARE(vorntest::readFile(site.at(files[i])), contents[i]);
        }
        // Directories are left out of this snapshot, so the VORN folder made by Site and the
        // parents of new files do not count. An equal number means that the package's files are
        // all there is, with no temporary file left beside them.
        QCOMPARE(vorntest::snapshotTree(site.root, false).size(), files.size());
    }

    // Exclusions are plain text prefixes, and the list may change between
    // questions in any way.
    void exclusionLookupFollowsTheList()
    {
        // The same list object is asked throughout, so an answer remembered from an earlier state
        // of excludedPaths would show up as a wrong one.
        CUpdateData list;
        QVERIFY(list.isWritable("share/doc/a"));
        // "share/do" ends in the middle of a name and still covers "share/doc/a", as matching goes
        // by characters and not by path components. "bin/" and "share/d" are shorter than the
        // entries they resemble, so they stay writable.
        list.excludedPaths << "share/do" << "bin/x";
        QVERIFY(!list.isWritable("share/doc/a"));
        QVERIFY(!list.isWritable("bin/x"));
        QVERIFY(list.isWritable("bin/"));
        QVERIFY(list.isWritable("share/d"));
        list.excludedPaths.removeFirst();
        QVERIFY(list.isWritable("share/doc/a"));
        // The list held one entry before and holds one now. A lookup that noticed only a changed
        // length would keep answering for "bin/x".
        list.excludedPaths = QStringList({"lib"});
        QVERIFY(list.isWritable("bin/x"));
        QVERIFY(!list.isWritable("lib64/y"));
        // Absolute prefixes are kept in a list of their own, which isWritableAbsolute consults.
        list.excludedAbsolutePaths << "/opt/v/share";
        QVERIFY(!list.isWritableAbsolute("/opt/v/share/x"));
        QVERIFY(list.isWritableAbsolute("/opt/v/bin"));
    }

    // The checksum is taken from the file as it lies on disk, before any
    // record is inflated: nothing at all is created beside the bundle.
    void nothingIsStagedForAWrongChecksum()
    {
        Site site(m_base.filePath("staging"));
        PackageBytes::Header h;
        h.copy = QStringList({"share/big"});
        // The file is 4 << 20 bytes, or 4 MiB, of one letter, so the package is small while its
        // contents are not.
        QVERIFY(PackageBytes().header(h).record(QByteArray(4 << 20, 'z')).save(site.pck()));
        // Non-blocking, because created() reads until nothing is left: on a blocking descriptor
        // the last read would wait for an event that never comes.
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        // The watch begins after the package has been saved, so that file's own creation is not
        // reported. IN_CREATE covers files and folders made directly in the bundle folder.
        QVERIFY(inotify_add_watch(watch, QFile::encodeName(site.bundles).constData(), IN_CREATE) >= 0);
        const auto created = [watch]() {
            // The kernel fills the buffer with inotify_event structures, hence the alignment.
            // Their contents are not looked at, only that some arrived.
            alignas(inotify_event) char buffer[4096];
            bool any = false;
            // Reading also empties the queue, so each call answers for the time since the previous
            // one. The check after the refused package therefore does not affect the one after the
            // accepted package.
            while (read(watch, buffer, sizeof buffer) > 0)
                any = true;
            return any;
        };
        CUpdateData list;
        QCOMPARE(site.apply(list, "9.0-001", "0123456789abcdef0123456789abcdef"),
                 "MD5 sum mismatch for update package '" + site.pck() + "'");
        QVERIFY(!created());
        // The probe sees the staging of a package that passes.
        QCOMPARE(site.apply(list, "9.0-001", QString::fromLatin1(md5Of(site.pck()))), QString());
        // Without this counter-check the test would pass just as well if the watch never reported
        // anything.
        QVERIFY(created());
        close(watch);
        QCOMPARE(vorntest::readFile(site.at("share/big")), QByteArray(4 << 20, 'z'));
    }

    // Goes through the checksum cases on one site in order: a wrong sum, the right one in
    // capitals, none at all, and then packages that are not there. The steps build on each other,
    // as the file is still "old" after the first and "new" after the second.
    void checksumAndLog()
    {
        Site site(m_base.filePath("checksum"));
        PackageBytes::Header h;
        h.copy = QStringList({"share/a.txt"});
        QVERIFY(PackageBytes().header(h).record("new").save(site.pck()));
        QVERIFY(vorntest::writeFile(site.at("share/a.txt"), "old"));
        CUpdateData list;
        vorntest::LogSink log;
        QVERIFY(list.setLogView(&log));

        const QString wrong = "MD5 sum mismatch for update package '" + site.pck() + "'";
        QCOMPARE(site.apply(list, "9.0-001", "0123456789abcdef0123456789abcdef"), wrong);
        QCOMPARE(vorntest::readFile(site.at("share/a.txt")), QByteArray("old"));
        // A refused package writes no log line, not even about the check. The reason is only in
        // the returned text.
        QVERIFY(log.lines.isEmpty());
        QCOMPARE(QDir(site.bundles).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({"9.0-001.pck"}));

        // The sum is given in upper case here although md5Of makes lower case: the comparison has
        // to ignore case.
        QCOMPARE(site.apply(list, "9.0-001", QString::fromLatin1(md5Of(site.pck())).toUpper()), QString());
        QCOMPARE(vorntest::readFile(site.at("share/a.txt")), QByteArray("new"));
        // The whole log is compared, so an extra, missing or reordered line fails. The entry was
        // given without a code, and the line shows the ":dat" that was filled in for it.
        QCOMPARE(log.lines,
                 QStringList({" --- MD5 check passed", " --- applying update 9.0-001",
                              " --- update header read",
                              "   ... file '" + site.at("share/a.txt") + ":dat' written"}));

        log.lines.clear();
        // An empty checksum is no failure for an update package. The package is applied and the
        // log's first line says that nothing was compared.
        QCOMPARE(site.apply(list), QString());
        QCOMPARE(log.lines.first(), QStringLiteral(" --- MD5 check not performed"));

        QCOMPARE(site.apply(list, "9.0-002"),
                 "Cannot open update package '" + site.pck("9.0-002") + "' for reading (wrong update id?)");
        // The suffix decides which file is opened and whether messages speak of an update or a
        // restore package. The sum "x" matches nothing, yet the missing file is what gets
        // reported, so opening comes before comparing.
        list.suffix = ".rst";
        QCOMPARE(site.apply(list, "9.0-002", "x", true),
                 "Cannot open restore package '" + site.bundles + "/9.0-002.rst' for reading (wrong update id?)");
    }

    // A restore package is judged by the record in its own list when the caller passes no
    // checksum, unlike an update package, which is then applied unchecked. The steps run from no
    // record, through a wrong one, to a right one, and the file may appear only at the last.
    void restorePackagesAreAlwaysChecked()
    {
        Site site(m_base.filePath("restorecheck"));
        CUpdateData restores;
        restores.suffix = ".rst";
        PackageBytes::Header h;
        h.copy = QStringList({"back.txt"});
        const QString rst = site.bundles + "/9.0-001.rst";
        QVERIFY(PackageBytes().header(h).record("restored").save(rst));

        // Neither the server nor the restore list vouches for it.
        QCOMPARE(site.apply(restores, "9.0-001", QString(), true),
                 "MD5 sum mismatch for restore package '" + rst + "'");
        // The pointer stays in use after the item is in the list: the lines below change its
        // checksums in place, and the next apply sees the new values.
        auto *item = new CUpdateItem;
        item->id = "9.0-001";
        item->checksum = "00000000000000000000000000000000";
        restores.items << item;
        QCOMPARE(site.apply(restores, "9.0-001", QString(), true),
                 "MD5 sum mismatch for restore package '" + rst + "'");
        QVERIFY(!QFile::exists(site.at("back.txt")));

        item->checksum = QString::fromLatin1(md5Of(rst));
        QCOMPARE(site.apply(restores, "9.0-001", QString(), true), QString());
        QCOMPARE(vorntest::readFile(site.at("back.txt")), QByteArray("restored"));

        // A record taken over from the server names its restore package's
        // checksum in rchecksum.
        QVERIFY(QFile::remove(site.at("back.txt")));
        // Now only rchecksum is right, and checksum matches nothing. The package is accepted, so a
        // filled rchecksum is the one that counts.
        item->rchecksum = item->checksum;
        item->checksum = "ffffffffffffffffffffffffffffffff";
        QCOMPARE(site.apply(restores, "9.0-001", QString(), true), QString());
        QVERIFY(QFile::exists(site.at("back.txt")));
    }

    // In a backup list, paths up to a ":" are tested for existence, and those from there to the
    // next ":" are excluded when a tested path is missing. With "bin/opt-tool", ":", "share/opt/",
    // ":" and no bin/opt-tool on disk, the exclusion is "share/opt", without its trailing slash.
    void exclusionGroups_data()
    {
        QTest::addColumn<QStringList>("backup");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("excluded");
        const QStringList group{"bin/opt-tool", ":", "share/opt/", ":"};
        QTest::newRow("paths only exclude nothing")
            << QStringList({"bin/opt-tool", "share/opt/"}) << QStringList() << QStringList();
        QTest::newRow("test path missing") << group << QStringList() << QStringList({"share/opt"});
        QTest::newRow("test path present") << group << QStringList({"bin/opt-tool"}) << QStringList();
        // bin/opt-tool exists but bin/a does not, and one missing path is enough to exclude the
        // group.
        QTest::newRow("earlier plain paths are tested too")
            << QStringList({"bin/a", "bin/opt-tool", ":", "share/opt/", ":"})
            << QStringList({"bin/opt-tool"}) << QStringList({"share/opt"});
        // The two groups are decided separately: bin/opt-tool is there, so share/opt stays
        // writable, while the missing bin/b excludes share/y and share/z.
        QTest::newRow("second group only")
            << QStringList({"bin/opt-tool", ":", "share/opt/", ":", "bin/b", ":", "share/y", "share/z/", ":"})
            << QStringList({"bin/opt-tool"}) << QStringList({"share/y", "share/z"});
    }
    void exclusionGroups()
    {
        QFETCH(QStringList, backup);
        QFETCH(QStringList, present);
        QFETCH(QStringList, excluded);
        Site site(rowBase());
        for (const QString &p : present)
            QVERIFY(vorntest::writeFile(site.at(p), "x"));
        PackageBytes::Header h;
        h.backup = backup;
        // Chosen around the prefix "share/opt": share/opt/f lies in that folder, and share/optx/g
        // only begins with the same letters but is excluded too. share/y/h belongs to the second
        // group, and share/other matches no exclusion of any row, so it is written every time.
        h.copy = QStringList({"share/opt/f", "share/optx/g", "share/y/h", "share/other:6644"});
        PackageBytes p;
        p.header(h).record("f").record("g").record("h").record("other");
        QVERIFY(p.save(site.pck()));
        CUpdateData list;
        QCOMPARE(site.apply(list), QString());
        QCOMPARE(list.excludedPaths, excluded);
        QStringList absolute;
        for (const QString &e : excluded)
            absolute << site.at(e);
        // The same exclusions are also kept with the root in front, in the same order, for lookups
        // by absolute path.
        QCOMPARE(list.excludedAbsolutePaths, absolute);
        // Excluded by prefix; the records of skipped entries keep the rest in step.
        const bool optOut = excluded.contains("share/opt");
        QCOMPARE(QFile::exists(site.at("share/opt/f")), !optOut);
        QCOMPARE(QFile::exists(site.at("share/optx/g")), !optOut);
        QCOMPARE(QFile::exists(site.at("share/y/h")), !excluded.contains("share/y"));
        // As the last of four records this one tells whether skipped entries still used up their
        // data. Were a skipped record not read past, share/other would hold "f", "g" or "h".
        QCOMPARE(vorntest::readFile(site.at("share/other")), QByteArray("other"));
        QCOMPARE(vorntest::fileMode(site.at("share/other")), 0644u);
    }

    // The group's test path is missing, so share/opt is excluded, and yet it is removed with all
    // it holds. The remaining entries are a plain file and two paths that do not exist, one of
    // them below the exclusion.
    void removal()
    {
        Site site(m_base.filePath("removal"));
        QVERIFY(vorntest::writeFile(site.at("share/opt/a"), "a"));
        QVERIFY(vorntest::writeFile(site.at("share/opt/sub/.hidden"), "h"));
        QVERIFY(vorntest::writeFile(site.at("share/keep"), "k"));
        QVERIFY(vorntest::writeFile(site.at("bin/old"), "o"));
        PackageBytes::Header h;
        h.backup = QStringList({"bin/missing", ":", "share/opt", ":"});
        h.remove = QStringList({"share/opt", "bin/old", "bin/never", "share/opt/gone"});
        QVERIFY(PackageBytes().header(h).save(site.pck()));
        CUpdateData list;
        vorntest::LogSink log;
        QVERIFY(list.setLogView(&log));
        // Two of the removals find nothing to remove, and the apply still succeeds: an entry that
        // is already gone is at most a log line, unlike one that is there and cannot be removed.
        QCOMPARE(site.apply(list), QString());
        // Exclusions do not stop removal, they only silence its failures.
        QVERIFY(!QFileInfo::exists(site.at("share/opt")));
        QVERIFY(!QFileInfo::exists(site.at("bin/old")));
        QVERIFY(QFileInfo::exists(site.at("share/keep")));
        QVERIFY(log.contains("   ... file '" + site.at("share/opt/sub/.hidden") + "' removed"));
        QVERIFY(log.contains("   ... directory '" + site.at("share/opt/sub") + "' removed"));
        QVERIFY(log.contains("   ... directory '" + site.at("share/opt") + "' removed"));
        QVERIFY(log.contains("   !!! cannot remove file '" + site.at("bin/never") + "'"));
        // bin/never was reported as not removable, but this entry lies below the excluded
        // share/opt, so its failure must not be mentioned at all.
        QVERIFY(!log.lines.join("\n").contains("share/opt/gone"));
        // Within a folder the subfolders go before the files: share/opt/sub is finished before
        // share/opt/a is touched.
        QVERIFY(log.lines.indexOf("   ... directory '" + site.at("share/opt/sub") + "' removed")
                < log.lines.indexOf("   ... file '" + site.at("share/opt/a") + "' removed"));
    }

    void copiesAndReplaces()
    {
        Site site(m_base.filePath("copies"));
        // Neither old file may be written to by its mode, and both are replaced all the same.
        QVERIFY(vorntest::writeFile(site.at("bin/tool"), "old tool", 0555));
        QVERIFY(vorntest::writeFile(site.at("share/doc"), "old doc", 0444));
        PackageBytes::Header h;
        h.copy = QStringList({"bin/tool", "opt/bin/x/new"});
        h.replace = QStringList({"share/missing", "share/doc:6644", "bin/tool"});
        PackageBytes p;
        // Records in the order copy, then replace: the first two are for bin/tool and
        // opt/bin/x/new, the other three for share/missing, share/doc and bin/tool. "never"
        // belongs to the entry without a target and has to be read past.
        p.header(h).record("new tool").record("new exe").record("never").record("new doc").record("tool 2");
        QVERIFY(p.save(site.pck()));
        CUpdateData list;
        QCOMPARE(site.apply(list), QString());
        // bin/tool is in both lists, and "tool 2" shows that replaces are carried out after
        // copies. No code was given for it or for opt/bin/x/new, and both come out as 0775, not
        // with the old file's mode.
        QCOMPARE(vorntest::readFile(site.at("bin/tool")), QByteArray("tool 2"));
        QCOMPARE(vorntest::fileMode(site.at("bin/tool")), 0775u);
        QCOMPARE(vorntest::readFile(site.at("opt/bin/x/new")), QByteArray("new exe"));
        QCOMPARE(vorntest::fileMode(site.at("opt/bin/x/new")), 0775u);
        // A replace entry without a target writes nothing, and the next
        // entry still gets its own data.
        QVERIFY(!QFileInfo::exists(site.at("share/missing")));
        QCOMPARE(vorntest::readFile(site.at("share/doc")), QByteArray("new doc"));
        QCOMPARE(vorntest::fileMode(site.at("share/doc")), 0644u);
        QCOMPARE(QDir(site.bundles).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({"9.0-001.pck"}));
    }

    // The second of three copies fails. What was written before it stays, the third copy and the
    // link are not made, the permission list is still worked through, and the returned error is
    // that of the copy.
    void failingCopyStopsWritingButNotPermissions()
    {
        Site site(m_base.filePath("failing"));
        QVERIFY(vorntest::writeFile(site.at("share/file"), "f"));
        QVERIFY(vorntest::writeFile(site.at("share/p"), "p", 0600));
        PackageBytes::Header h;
        // Nothing can be written below a file.
        h.copy = QStringList({"share/first", "share/file/inside", "share/after"});
        h.linkNames = QStringList({"share/link"});
        h.linkTargets = QStringList({"first"});
        h.permissions = QStringList({"share/p:6644"});
        PackageBytes p;
        p.header(h).record("1").record("2").record("3");
        QVERIFY(p.save(site.pck()));
        CUpdateData list;
        // The error names share/file, the parent that would have to be a folder, and not the entry
        // share/file/inside.
        QCOMPARE(site.apply(list), "Cannot create directory '" + site.at("share/file") + "'");
        QCOMPARE(vorntest::readFile(site.at("share/first")), QByteArray("1"));
        QVERIFY(!QFileInfo::exists(site.at("share/after")));
        QVERIFY(!QFileInfo(site.at("share/link")).isSymLink());
        // Started as 0600, so 0644 proves that the permission step ran in spite of the failed
        // copy.
        QCOMPARE(vorntest::fileMode(site.at("share/p")), 0644u);
        QCOMPARE(vorntest::readFile(site.at("share/file")), QByteArray("f"));
        QCOMPARE(QDir(site.bundles).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({"9.0-001.pck"}));
    }

    // A file or link takes the place of a folder once the package's removal
    // has left nothing in it but folders; a folder that holds anything else
    // refuses the package before anything changes.
    void folderInTheWay_data()
    {
        // Each row gives a starting tree, the package's lists, and the refusal expected, with an
        // empty error where the package must go through.
        QTest::addColumn<QStringList>("tree"); // vorntest::buildTree entries
        QTest::addColumn<QStringList>("remove");
        QTest::addColumn<QStringList>("copy");
        QTest::addColumn<QStringList>("replace");
        QTest::addColumn<QStringList>("links"); // "name|target"
        QTest::addColumn<QString>("error");     // "ROOT" and "DL" stand for the root and the bundle folder
        using L = QStringList;
        // Once x/a is removed, x holds only the empty folders sub and sub/deeper, so it may give
        // way. keep lies beside it as the link's target, and must be unchanged at the end.
        const L folder{"f|x/a|old|644", "d|x/sub/deeper", "f|keep|old|644"};
        QTest::newRow("emptied folder gives way to a file") << folder << L{"x/a"} << L{"x"} << L{} << L{} << "";
        QTest::newRow("emptied folder gives way to a replace") << folder << L{"x/a"} << L{} << L{"x"} << L{} << "";
        QTest::newRow("emptied folder gives way to a link") << folder << L{"x/a"} << L{} << L{} << L{"x|keep"} << "";
        QTest::newRow("folder removed as a whole") << folder << L{"x"} << L{"x"} << L{} << L{} << "";
        // via leads to the folder x, so removing via/a would empty x by another way. The entry is
        // refused for going through a link before it matters whether x would become empty.
        QTest::newRow("folder emptied through a link to it")
            << (folder + L{"l|via|x"}) << L{"via/a"} << L{"x"} << L{} << L{}
            << "Corrupt update package 'DL/9.0-001.pck': entry 'via/a' leads through the link 'via'";
        // The file in the way sits one level down, in x/sub, so the whole folder has to be
        // searched. The extra copy "new" would show up in the tree if anything were written before
        // the refusal.
        QTest::newRow("a user's file refuses a file")
            << (folder + L{"f|x/sub/user.ini|old|644"}) << L{"x/a"} << L{"x", "new"} << L{} << L{}
            << "Cannot open file 'ROOT/x' for writing: the folder there holds 'ROOT/x/sub/user.ini'";
        QTest::newRow("a user's file refuses a replace")
            << (folder + L{"f|x/user.ini|old|644"}) << L{"x/a"} << L{} << L{"x"} << L{}
            << "Cannot open file 'ROOT/x' for writing: the folder there holds 'ROOT/x/user.ini'";
        QTest::newRow("a user's file refuses a link")
            << (folder + L{"f|x/user.ini|old|644"}) << L{"x/a"} << L{"new"} << L{} << L{"x|keep"}
            << "Cannot create link 'ROOT/x' to 'keep': the folder there holds 'ROOT/x/user.ini'";
        QTest::newRow("a link in the folder is held, not followed")
            << (folder + L{"l|x/l|../keep"}) << L{"x/a"} << L{"x"} << L{} << L{}
            << "Cannot open file 'ROOT/x' for writing: the folder there holds 'ROOT/x/l'";
    }
    void folderInTheWay()
    {
        QFETCH(QStringList, tree);
        QFETCH(QStringList, remove);
        QFETCH(QStringList, copy);
        QFETCH(QStringList, replace);
        QFETCH(QStringList, links);
        QFETCH(QString, error);
        Site site(rowBase());
        QVERIFY(vorntest::buildTree(site.root, tree));
        PackageBytes::Header h;
        h.remove = remove;
        h.copy = copy;
        h.replace = replace;
        // Splits "x|keep" at the first bar: the name is "x", and the target is everything after
        // it.
        for (const QString &link : links) {
            h.linkNames << link.section('|', 0, 0);
            h.linkTargets << link.section('|', 1);
        }
        QVERIFY(withNewFiles(h).save(site.pck()));
        // Taken after the package is saved and before it is applied, folders included, so even an
        // emptied or newly made folder counts as a change in a refused row.
        const auto before = vorntest::snapshotTree(site.root);
        CUpdateData list;
        const QString result = site.apply(list);
        if (!error.isEmpty()) {
            // The placeholders are filled in on a copy, as replace() changes the string it is
            // called on. Real paths are not known until the temporary folder exists.
            QCOMPARE(result, QString(error).replace("ROOT", site.root).replace("DL", site.bundles));
            QCOMPARE(vorntest::describeDifference(before, vorntest::snapshotTree(site.root)), QString());
            return;
        }
        QCOMPARE(result, QString());
        // Rows that succeed either write x as a file with the record "new" or make it a link to
        // keep, and the links column tells which.
        if (links.isEmpty())
            QCOMPARE(vorntest::readFile(site.at("x")), QByteArray("new"));
        else
            QCOMPARE(vorntest::snapshotTree(site.root).value("x").linkTarget, QStringLiteral("keep"));
        QCOMPARE(vorntest::readFile(site.at("keep")), QByteArray("old"));
    }

    // A step that fails is an error, and nothing is written once a removal
    // has failed: the link that stays would be written through.  Run as an
    // unprivileged user, for whom a folder without write access is one.
    void failedStepsAreErrors_data()
    {
        QTest::addColumn<QStringList>("tree");   // vorntest::buildTree entries
        QTest::addColumn<QStringList>("closed"); // folders made read-only
        QTest::addColumn<bool>("remove");        // a restore package
        QTest::addColumn<QStringList>("removeList");
        QTest::addColumn<QStringList>("copy");
        QTest::addColumn<QString>("error");      // "ROOT" stands for the root
        QTest::addColumn<QStringList>("changed"); // what differs afterwards
        using L = QStringList;
        // lib/cur leads to lib/v1, which itself stays writable. If the copy went ahead after
        // lib/cur could not be removed, lib/cur/a.so would overwrite lib/v1/a.so through the link.
        const L linked{"f|lib/v1/a.so|old|644", "l|lib/cur|v1"};
        QTest::newRow("a link that cannot be removed")
            << linked << L{"lib"} << false << L{"lib/cur"} << L{"lib/cur/a.so"} << "Cannot remove file 'ROOT/lib/cur'"
            << L{};
        // Entries are removed in list order: "a" is gone before ro/x fails, so it is the one
        // difference that remains.
        QTest::newRow("a file that cannot be removed, taking an update out")
            << L{"f|ro/x|x|644", "f|a|a|644"} << L{"ro"} << true << L{"a", "ro/x"} << L{}
            << "Cannot remove file 'ROOT/ro/x'" << L{"a"};
        // Only ro is closed, not ro/d. The file in ro/d can therefore be removed, but ro/d itself
        // cannot be taken out of ro, and the difference is ro/d/x alone. The copy "new" must not
        // appear.
        QTest::newRow("a folder that cannot be removed")
            << L{"f|ro/d/x|x|644"} << L{"ro"} << false << L{"ro/d"} << L{"new"}
            << "Cannot remove directory 'ROOT/ro/d'" << L{"ro/d/x"};
        QTest::newRow("a folder that cannot be made")
            << L{"d|ro"} << L{"ro"} << false << L{} << L{"ro/new/x"} << "Cannot create directory 'ROOT/ro/new'" << L{};
        // The remove list names only the file. The folder ro/made becomes empty by that, and
        // taking an update out then tries to remove it too, which the closed parent prevents.
        QTest::newRow("an emptied folder that cannot go, taking an update out")
            << L{"f|ro/made/x|x|644"} << L{"ro"} << true << L{"ro/made/x"} << L{}
            << "Cannot remove directory 'ROOT/ro/made'" << L{"ro/made/x"};
        // The removal stops at its first failure: what comes after stays.
        QTest::newRow("a file that cannot be removed before one that can")
            << L{"f|ro/x|x|644", "f|a|a|644"} << L{"ro"} << true << L{"ro/x", "a"} << L{}
            << "Cannot remove file 'ROOT/ro/x'" << L{};
        // The subfolder d/ro is entered before the files of d, so the failure in it comes first
        // and d/z stays although it could have been removed.
        QTest::newRow("a file that cannot be removed in a folder, before one that can")
            << L{"f|d/ro/x|x|644", "f|d/z|z|644"} << L{"d/ro"} << false << L{"d"} << L{"new"}
            << "Cannot remove file 'ROOT/d/ro/x'" << L{};
    }
    void failedStepsAreErrors()
    {
        // Has to stand before any fixture is built: as root, the whole function runs again in the
        // child and returns here with its verdict, and the child makes its own folders under its
        // own temporary folder.
        VORN_RUN_UNPRIVILEGED((QMap<QString, QString>()));
        QFETCH(QStringList, tree);
        QFETCH(QStringList, closed);
        QFETCH(bool, remove);
        QFETCH(QStringList, removeList);
        QFETCH(QStringList, copy);
        QFETCH(QString, error);
        QFETCH(QStringList, changed);
        Site site(rowBase());
        QVERIFY(vorntest::buildTree(site.root, tree));
        PackageBytes::Header h;
        h.remove = removeList;
        h.copy = copy;
        CUpdateData list;
        if (remove)
            list.suffix = ".rst";
        // The file name has to follow the list's suffix, since apply opens id plus suffix: an
        // update package here, or 9.0-001.rst for rows that take an update out.
        const QString package = site.bundles + "/9.0-001" + list.suffix;
        QVERIFY(withNewFiles(h).save(package));
        // The folders are closed only now, when the tree has been built in them. The value is
        // hexadecimal in Qt's flags, one digit each for owner, user, group and others, so 0x5555
        // is mode 0555: it may be read and entered, but nothing in it added or removed.
        for (const QString &folder : closed)
            QVERIFY(QFile::setPermissions(site.at(folder), QFileDevice::Permissions(0x5555)));
        // Both snapshots are taken while the folders are closed, so the changes of mode made by
        // the test itself do not count as differences.
        const auto before = vorntest::snapshotTree(site.root);
        const QString result = site.apply(list, "9.0-001", QString::fromLatin1(md5Of(package)), remove);
        const auto after = vorntest::snapshotTree(site.root);
        // Opened again before the comparisons, because a failing QCOMPARE leaves the function at
        // once, and the temporary folder could then not be emptied.
        for (const QString &folder : closed)
            QVERIFY(QFile::setPermissions(site.at(folder), QFileDevice::Permissions(0x7755)));
        QCOMPARE(result, QString(error).replace("ROOT", site.root));
        // Nothing was written after the failure.
        QCOMPARE(differingPaths(before, after), changed);
    }

    // A code written by hand whose owner digit is not its user digit: the
    // file gets the owner's bits, as from any other code.
    void ownerDigitCounts_data()
    {
        // A code's digits stand for owner, user, group and others, and a file on disk has a single
        // set of bits for the first two. "7000" and "0700" both end as 0700, and "7555" as 0755
        // rather than 0555, so a bit in either of the two digits counts.
        QTest::addColumn<QString>("code");
        QTest::addColumn<unsigned>("mode");
        QTest::newRow("7000") << "7000" << 0700u;
        QTest::newRow("7555") << "7555" << 0755u;
        QTest::newRow("0700") << "0700" << 0700u;
    }
    void ownerDigitCounts()
    {
        QFETCH(QString, code);
        QFETCH(unsigned, mode);
        Site site(rowBase());
        QVERIFY(vorntest::writeFile(site.at("share/old"), "old", 0644));
        PackageBytes::Header h;
        // The code is tried on both ways a mode is set: on a file that the package writes, and on
        // an existing one that only the permission list names.
        h.copy = QStringList({"bin/new:" + code});
        h.permissions = QStringList({"share/old:" + code});
        QVERIFY(withNewFiles(h).save(site.pck()));
        CUpdateData list;
        QCOMPARE(site.apply(list), QString());
        QCOMPARE(vorntest::fileMode(site.at("bin/new")), mode);
        QCOMPARE(vorntest::fileMode(site.at("share/old")), mode);
    }

    // An update applied with its restore package made first, then taken out
    // with that package, in a folder the user may not change: where the
    // update cannot change the tree it fails, and taking it out finds nothing
    // to undo there, so it succeeds and the tree is the one it started from.
    // Run as an unprivileged user, for whom a folder without write access is
    // one.
    void takenOutWhereNothingCanChange_data()
    {
        // All rows close the folder lib. Those that must remove something directly in it fail, and
        // the last one changes only lib/v1, which is still writable.
        QTest::addColumn<QStringList>("tree"); // vorntest::buildTree entries
        QTest::addColumn<QStringList>("removeList");
        QTest::addColumn<QStringList>("copy");
        QTest::addColumn<QString>("applyError"); // "ROOT" stands for the root
        using L = QStringList;
        QTest::newRow("a link that cannot be removed")
            << L{"f|lib/v1/a.so|old|644", "l|lib/cur|v1"} << L{"lib/cur"} << L{"lib/cur/a.so"}
            << "Cannot remove file 'ROOT/lib/cur'";
        QTest::newRow("a file that cannot be removed")
            << L{"f|lib/x|x|644", "f|lib/v1/a|a|644"} << L{"lib/x"} << L{"lib/v1/new"}
            << "Cannot remove file 'ROOT/lib/x'";
        // The new file can be written here, so the apply succeeds and the removal has something
        // real to undo. lib/v1 also holds a file from before and must therefore stay.
        QTest::newRow("a new file in a folder that stays")
            << L{"f|lib/v1/a|a|644"} << L{} << L{"lib/v1/new"} << QString();
    }
    void takenOutWhereNothingCanChange()
    {
        VORN_RUN_UNPRIVILEGED((QMap<QString, QString>()));
        QFETCH(QStringList, tree);
        QFETCH(QStringList, removeList);
        QFETCH(QStringList, copy);
        QFETCH(QString, applyError);
        Site site(rowBase());
        // The restore folder lies beside the installation and stays writable, so the restore
        // package can be made and is not part of the compared tree.
        const QString restoreDir = rowBase() + "/restore";
        QVERIFY(QDir().mkpath(restoreDir));
        QVERIFY(vorntest::buildTree(site.root, tree));
        PackageBytes::Header h;
        h.remove = removeList;
        h.copy = copy;
        QVERIFY(withNewFiles(h).save(site.pck()));
        QVERIFY(QFile::setPermissions(site.at("lib"), QFileDevice::Permissions(0x5555)));
        const auto before = vorntest::snapshotTree(site.root);
        CUpdateData list;
        // Collects the record of the restore package while the update is applied. The removal
        // below relies on it, as it passes no checksum of its own.
        CUpdateData restores;
        restores.listFileName = "restores.xml";
        restores.suffix = ".rst";
        QCOMPARE(list.applyBundle("9.0-001", QString::fromLatin1(md5Of(site.pck())), site.bundles, site.root,
                                  &restores, restoreDir, false, false),
                 QString(applyError).replace("ROOT", site.root));
        // Called whatever the apply returned: the restore package was made before the tree was to
        // be changed, so it is there after a failure as well. It may then describe changes that
        // never happened, and those must not be errors.
        const QString removed =
            restores.applyBundle("9.0-001", QString(), restoreDir, site.root, nullptr, QString(), false, true);
        const auto after = vorntest::snapshotTree(site.root);
        // Put back after the second snapshot and before the checks, so that a failing check still
        // leaves a tree that can be deleted.
        QVERIFY(QFile::setPermissions(site.at("lib"), QFileDevice::Permissions(0x7755)));
        QCOMPARE(removed, QString());
        QCOMPARE(vorntest::describeDifference(before, after), QString());
    }

    // A file is replaced by renaming the new one over it: its other names
    // (a backup made with hard links, inside the installation or outside)
    // keep their contents and their mode.
    void replacingKeepsOtherNamesOfAFile()
    {
        Site site(m_base.filePath("hardlinks"));
        QVERIFY(vorntest::writeFile(site.at("bin/tool"), "old tool", 0755));
        QVERIFY(vorntest::writeFile(site.at("share/doc"), "old doc", 0664));
        // A hard link is a second name for the same file. Writing into the old file, or changing
        // its mode, would show under this name too; a rename over the first name leaves it
        // untouched.
        QCOMPARE(::link(QFile::encodeName(site.at("bin/tool")).constData(),
                        QFile::encodeName(site.outside + "/tool").constData()), 0);
        QCOMPARE(::link(QFile::encodeName(site.at("share/doc")).constData(),
                        QFile::encodeName(site.at("share/doc.copy")).constData()), 0);
        PackageBytes::Header h;
        // The codes turn the modes around: the former 0755 file becomes 0644, and the former 0664
        // file is made executable. A mode set on the old file instead of the new one would thus be
        // seen under the other name.
        h.copy = QStringList({"bin/tool:6644", "share/doc:exe"});
        QVERIFY(PackageBytes().header(h).record("new tool").record("new doc").save(site.pck()));
        CUpdateData list;
        QCOMPARE(site.apply(list), QString());
        QCOMPARE(vorntest::readFile(site.at("bin/tool")), QByteArray("new tool"));
        QCOMPARE(vorntest::fileMode(site.at("bin/tool")), 0644u);
        QCOMPARE(vorntest::readFile(site.outside + "/tool"), QByteArray("old tool"));
        QCOMPARE(vorntest::fileMode(site.outside + "/tool"), 0755u);
        QCOMPARE(vorntest::readFile(site.at("share/doc")), QByteArray("new doc"));
        QCOMPARE(vorntest::readFile(site.at("share/doc.copy")), QByteArray("old doc"));
        QCOMPARE(vorntest::fileMode(site.at("share/doc.copy")), 0664u);
    }

    // Taking an update out takes the folders it made once they are empty;
    // applying an update leaves the folders it empties.
    void removalTakesEmptiedFolders()
    {
        // The same tree and the same lists are applied once as an update and once as a restore
        // package, so the removed folders are the only expected difference between the two.
        for (const bool remove : {false, true}) {
            Site site(m_base.filePath(remove ? "prune-restore" : "prune-update"));
            QVERIFY(vorntest::writeFile(site.at("new/deep/f"), "made by the update"));
            QVERIFY(vorntest::writeFile(site.at("new/deep/g"), "made by the update"));
            QVERIFY(vorntest::writeFile(site.at("kept/f"), "made by the update"));
            QVERIFY(vorntest::writeFile(site.at("kept/user.ini"), "the user's"));
            // A folder whose first entry is looked at while its subfolder
            // still stands.
            QVERIFY(vorntest::writeFile(site.at("plugins/a.so"), "made by the update"));
            QVERIFY(vorntest::writeFile(site.at("plugins/extra/b.so"), "made by the update"));
            // An empty folder from before the package, reachable a second time through the link
            // "linked". It has to survive even when emptied folders are cleared away.
            QVERIFY(QDir().mkpath(site.at("empty/before")));
            QVERIFY(vorntest::makeLink("empty", site.at("linked")));
            PackageBytes::Header h;
            // plugins/a.so comes first, when plugins still holds extra and cannot go. Only after
            // plugins/extra/b.so is removed are both folders empty, so looking at the parent once,
            // at the first entry, would leave plugins behind.
            h.remove = QStringList({"new/deep/f", "new/deep/g", "kept/f", "linked/before/none", "plugins/a.so",
                                    "plugins/extra/b.so"});
            // Behind a link that the package gives back, an entry is left alone.
            h.linkNames = QStringList({"linked"});
            h.linkTargets = QStringList({"empty"});
            const QString id = remove ? "9.0-002" : "9.0-001";
            CUpdateData list;
            if (remove) {
                list.suffix = ".rst";
                QVERIFY(PackageBytes().header(h).save(site.bundles + "/9.0-002.rst"));
            } else {
                QVERIFY(PackageBytes().header(h).save(site.pck()));
            }
            // Taken for both rounds because a restore package without a matching sum is refused.
            // An update package would do without.
            const QString md5 = QString::fromLatin1(md5Of(site.bundles + "/" + id + list.suffix));
            vorntest::LogSink log;
            QVERIFY(list.setLogView(&log));
            QCOMPARE(site.apply(list, id, md5, remove), QString());
            QVERIFY2(log.contains("   ... '" + site.at("linked/before/none") + "' left alone: it lies behind the link '"
                                  + site.at("linked") + "'"),
                     qPrintable(log.lines.join('\n')));
            // Taking out the update removes new/deep and then new as well, one level after the
            // other, while the plain update leaves them standing empty. kept stays in both rounds,
            // since it still holds the user's file.
            QCOMPARE(QFileInfo::exists(site.at("new")), !remove);
            QCOMPARE(QFileInfo::exists(site.at("plugins")), !remove);
            QCOMPARE(vorntest::readFile(site.at("kept/user.ini")), QByteArray("the user's"));
            // Only what a removed entry was in: not a folder reached through a link.
            QVERIFY(QFileInfo(site.at("empty/before")).isDir());
            QVERIFY(QFileInfo(site.at("linked")).isSymLink());
        }
    }

    void links()
    {
        Site site(m_base.filePath("links"));
        QVERIFY(vorntest::writeFile(site.at("lib/libx.so.1"), "lib"));
        QVERIFY(vorntest::writeFile(site.at("lib/libx.so"), "a file in the way"));
        PackageBytes::Header h;
        // Four names against three targets. A name may have a code, which is dropped, and its
        // parent folders are made when missing, as for new/dir/y.
        h.linkNames = QStringList({"lib/libx.so", "bin/x:exe", "new/dir/y", "unpaired"});
        h.linkTargets = QStringList({"libx.so.1", site.at("lib/libx.so.1"), "../../lib"});
        QVERIFY(PackageBytes().header(h).save(site.pck()));
        CUpdateData list;
        vorntest::LogSink log;
        QVERIFY(list.setLogView(&log));
        QCOMPARE(site.apply(list), QString());
        const auto snap = vorntest::snapshotTree(site.root);
        // A regular file stood under this name, and the link takes its place.
        QCOMPARE(snap.value("lib/libx.so").linkTarget, QStringLiteral("libx.so.1"));
        // The package gave an absolute target inside the installation, and the link is stored
        // relative to its own folder: from bin up one level, then lib/libx.so.1. It so keeps
        // working when the installation is moved as a whole.
        QCOMPARE(snap.value("bin/x").linkTarget, QStringLiteral("../lib/libx.so.1"));
        QCOMPARE(snap.value("new/dir/y").linkTarget, QStringLiteral("../../lib"));
        // A name without a target is passed over without an error.
        QVERIFY(!snap.contains("unpaired"));
        // Read through the link, to show that the rewritten target really leads to the library
        // file.
        QCOMPARE(vorntest::readFile(site.at("bin/x")), QByteArray("lib"));
        QVERIFY(log.contains("    ... link '" + site.at("bin/x") + "' to '../lib/libx.so.1' created"));
    }

    // A link that cannot be made is an error that says why, while its log
    // line stands as it always has; the other links are still made.
    void linkThatCannotBeMade()
    {
        Site site(m_base.filePath("link-fails"));
        QVERIFY(vorntest::writeFile(site.at("file"), "a file where a folder would be"));
        PackageBytes::Header h;
        // The first link cannot be made, since "file" is no folder. The second comes after it in
        // the list and must be made all the same.
        h.linkNames = QStringList({"file/below", "beside"});
        h.linkTargets = QStringList({"x", "file"});
        QVERIFY(PackageBytes().header(h).save(site.pck()));
        CUpdateData list;
        vorntest::LogSink log;
        QVERIFY(list.setLogView(&log));
        // The part that log and returned error have in common. The log line has one space in front
        // and no reason, while the error goes on with the folder that could not be made.
        const QString failed = "Cannot create link '" + site.at("file/below") + "' to 'x'";
        QCOMPARE(site.apply(list), failed + ": Cannot create directory '" + site.at("file") + "'");
        QVERIFY2(log.lines.contains(" " + failed), qPrintable(log.lines.join('\n')));
        QCOMPARE(vorntest::snapshotTree(site.root).value("beside").linkTarget, QStringLiteral("file"));
    }

    void permissionWalk()
    {
        Site site(m_base.filePath("perms"));
        QVERIFY(vorntest::writeFile(site.at("share/a"), "a", 0600));
        QVERIFY(vorntest::writeFile(site.at("share/sub/.b"), "b", 0600));
        QVERIFY(vorntest::writeFile(site.outside + "/secret", "s", 0600));
        QVERIFY(vorntest::makeLink(site.outside + "/secret", site.at("share/out")));
        QVERIFY(vorntest::makeLink(site.outside, site.at("share/outdir")));
        PackageBytes::Header h;
        // The first entry covers the whole folder with everything in it. The others are an entry
        // without a code, one for a missing path, and one whose code cannot be read, and none of
        // them makes the apply fail.
        h.permissions = QStringList({"share:exe", "share/a", "missing:exe", "share/a:rw"});
        QVERIFY(PackageBytes().header(h).save(site.pck()));
        CUpdateData list;
        vorntest::LogSink log;
        QVERIFY(list.setLogView(&log));
        QCOMPARE(site.apply(list), QString());
        // Files, folders and hidden entries alike get 0775 from ":exe", the folder named in the
        // entry included.
        for (const char *p : {"share", "share/a", "share/sub", "share/sub/.b"})
            QCOMPARE(vorntest::fileMode(site.at(p)), 0775u);
        // share/out and share/outdir both lead to the place of this file, by name and by folder.
        // Its unchanged 0600 shows that the walk neither follows links nor sets a mode through
        // one.
        QCOMPARE(vorntest::fileMode(site.outside + "/secret"), 0600u);
        QStringList set;
        for (const QString &line : log.lines) {
            if (line.startsWith("   ... permissions set: '"))
                set << line;
        }
        QStringList expected;
        for (const char *p : {"share", "share/a", "share/sub", "share/sub/.b"})
            expected << "   ... permissions set: '" + site.at(p) + ":7775'";
        // The order among the entries of a folder is left open, so both lists are sorted.
        // Duplicates still count, so the second and the last entry for share/a must not have
        // produced a line of their own.
        set.sort();
        expected.sort();
        QCOMPARE(set, expected);
        // The directory itself comes after everything below it.
        const int directoryLine = log.lines.indexOf("   ... permissions set: '" + site.at("share") + ":7775'");
        // The folder's own line is among those expected, which is why its index may be equal.
        for (const QString &line : expected)
            QVERIFY(log.lines.indexOf(line) <= directoryLine);
        QVERIFY(log.contains(" *** permissions format error: 'share/a:rw'"));
    }

    void fullDiskWhileStaging()
    {
        Site site(m_base.filePath("fulldisk"));
        QVERIFY(vorntest::writeFile(site.at("share/old"), "old"));
        PackageBytes::Header h;
        // A removal that would be easy to carry out. share/old is still there at the end only
        // because staging comes before the first change to the tree.
        h.remove = QStringList({"share/old"});
        h.copy = QStringList({"share/small", "share/big"});
        QVERIFY(PackageBytes().header(h).record("small").record(noise(1 << 20, 9)).save(site.pck()));
        const auto before = vorntest::snapshotTree(site.root);
        CUpdateData list;
        QString result;
        {
            // The limit is 262144 bytes and the second file has 1 MiB, so staging it must fail
            // part of the way, after the small one went through. The block keeps the guard to the
            // apply alone, as the package was saved before and the checks come after.
            vorntest::FileSizeLimit full(256 * 1024);
            result = site.apply(list);
        }
        // Only the start and the end of the message are compared, because the staging folder's
        // name goes on with a part that the test does not know.
        QVERIFY2(result.startsWith("Cannot open file '" + site.bundles + "/.staging-"), qPrintable(result));
        QVERIFY(result.endsWith("' for writing"));
        QCOMPARE(vorntest::describeDifference(before, vorntest::snapshotTree(site.root)), QString());
        QCOMPARE(QDir(site.bundles).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({"9.0-001.pck"}));
    }

    // The folders the engine works in lie inside the installation: an entry
    // at or above one (the restore folder, the folder the package is read
    // from) would take away the restore data, the staging folder or the
    // package itself, so the package is refused before anything changes.
    void entriesOverTheEnginesFolders_data()
    {
        QTest::addColumn<bool>("remove");    // a restore package, read from the restore folder
        QTest::addColumn<QString>("list");   // the list that holds the entry
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("folder"); // the folder named in the refusal; empty: accepted
        QTest::newRow("remove the suite folder") << false << "remove" << "VORN" << "VORN/restore";
        QTest::newRow("remove the restore folder") << false << "remove" << "VORN/restore" << "VORN/restore";
        QTest::newRow("remove the download folder") << false << "remove" << "VORN/restore/tmp"
                                                    << "VORN/restore/tmp";
        // The entry is resolved before it is compared: "VORN/./bin/../restore/" comes down to
        // VORN/restore.
        QTest::newRow("spelt another way") << false << "remove" << "VORN/./bin/../restore/" << "VORN/restore";
        QTest::newRow("back up the suite folder") << false << "backup" << "VORN" << "VORN/restore";
        QTest::newRow("a file in place of the restore folder")
            << false << "copy" << "VORN/restore:dat" << "VORN/restore";
        QTest::newRow("a link in place of the suite folder") << false << "link" << "VORN" << "VORN/restore";
        QTest::newRow("the suite folder's mode") << false << "permission" << "VORN:dat" << "VORN/restore";
        QTest::newRow("remove the suite folder, taking an update out")
            << true << "remove" << "VORN" << "VORN/restore";
        // What lies inside the restore folder, or beside it, may still be removed. Only an entry
        // that is the folder itself or one above it is refused.
        QTest::newRow("a file in the restore folder") << false << "remove" << "VORN/restore/old.txt" << "";
        QTest::newRow("a folder beside it") << false << "remove" << "VORN/bin" << "";
    }
    void entriesOverTheEnginesFolders()
    {
        QFETCH(bool, remove);
        QFETCH(QString, list);
        QFETCH(QString, entry);
        QFETCH(QString, folder);
        const QString root = rowBase();
        const QString restoreDir = root + "/VORN/restore";
        // Taking an update out reads its package from the restore folder itself, while an update
        // is read from the tmp folder in it. One of these always lies below VORN.
        const QString bundleDir = remove ? restoreDir : restoreDir + "/tmp";
        QVERIFY(vorntest::writeFile(root + "/VORN/bin/tool", "tool", 0755));
        QVERIFY(vorntest::writeFile(restoreDir + "/old.txt", "old", 0644));
        QVERIFY(QDir().mkpath(bundleDir));
        CUpdateData restores;
        restores.listFileName = "restores.xml";
        restores.suffix = ".rst";
        QCOMPARE(restores.writeUpdatesFile(restoreDir + "/restores.xml"), QString());
        PackageBytes::Header h;
        // The pointers and the names after them run in the same order, as a row's list name is
        // turned into an index here. A row has to use one of the five names: for another, indexOf
        // would give -1 and the access would go out of bounds.
        QStringList *lists[] = {&h.remove, &h.backup, &h.copy, &h.linkNames, &h.permissions};
        const QStringList names{"remove", "backup", "copy", "link", "permission"};
        lists[names.indexOf(list)]->append(entry);
        // A link name needs a target beside it, as names without one are passed over.
        if (list == "link")
            h.linkTargets << "elsewhere";
        CUpdateData server;
        // An update is applied through server with restores to record its restore package, whereas
        // a removal is applied through restores itself, with no further list.
        CUpdateData &applying = remove ? restores : server;
        const QString package = bundleDir + "/9.0-001" + applying.suffix;
        QVERIFY(withNewFiles(h).save(package));
        const QString md5 = QString::fromLatin1(md5Of(package));
        const auto before = vorntest::snapshotTree(root);
        const QString result = applying.applyBundle("9.0-001", md5, bundleDir, root, remove ? nullptr : &restores,
                                                    remove ? QString() : restoreDir, false, remove);
        if (folder.isEmpty()) {
            QCOMPARE(result, QString());
            QVERIFY(!QFileInfo::exists(root + "/" + entry));
            return;
        }
        // The entry is quoted as the package spells it, with its detours and its code, while the
        // folder is given in its plain form.
        QCOMPARE(result, "Corrupt " + QString(remove ? "restore" : "update") + " package '" + package
                             + "': entry '" + entry + "' is or holds '" + root + "/" + folder
                             + "', which the update engine works in");
        QCOMPARE(vorntest::describeDifference(before, vorntest::snapshotTree(root)), QString());
    }

    // Builds one package per row with the start of the refusal it must meet, or an empty error and
    // the paths that may change. The rows use the fixed tree that hostilePackages sets up, where
    // linkout, toolink and share/lnk lead outside and lib/cur leads to lib/v1 inside.
    void hostilePackages_data()
    {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("error"); // start of the expected error; empty: accepted
        QTest::addColumn<QStringList>("changed");

        const QString corrupt = "Corrupt update package '";
        const auto row = [&](const char *tag, const PackageBytes &p, const QString &error,
                             const QStringList &changed = QStringList(), const QString &id = "9.0-001") {
            QTest::newRow(tag) << p.bytes() << id << error << changed;
        };
        // Gives each copy entry a valid record, so that a refusal can only come from the path.
        const auto copyOf = [](const QStringList &copy) {
            PackageBytes::Header h;
            h.copy = copy;
            PackageBytes p;
            p.header(h);
            for (int i = 0; i < copy.size(); ++i)
                p.record("data");
            return p;
        };
        // Takes a plain function pointer, so only lambdas that capture nothing can be passed. Rows
        // that need a local value fill in a header by hand.
        const auto headerWith = [](void (*set)(PackageBytes::Header &)) {
            PackageBytes::Header h;
            set(h);
            PackageBytes p;
            p.header(h);
            return p;
        };
        // Has to be the same path that hostilePackages uses for its outside folder, as both are
        // made from m_base.
        const QString out = m_base.filePath("hostile_outside");

        row("copy through ../", copyOf({"share/../../outside/new"}), corrupt);
        row("copy to an absolute path outside", copyOf({out + "/new"}), corrupt);
        // Nothing stands before the colon, so the path is empty once the code is split off.
        row("copy to an empty path", copyOf({":"}), corrupt);
        // A sibling whose name begins with the root's name is still outside.
        row("copy to a sibling named like the root", copyOf({"../hostile_root.evil/victim"}), corrupt);
        row("copy to the absolute path of a sibling named like the root",
            copyOf({m_base.filePath("hostile_root.evil") + "/victim"}), corrupt);
        row("copy to the root", copyOf({"."}), corrupt);
        row("copy with backslashes", copyOf({"share\\..\\..\\outside\\new"}), corrupt);
        row("remove ../", headerWith([](PackageBytes::Header &h) { h.remove = QStringList({"../outside"}); }), corrupt);
        // "share/.." comes back to the root after it is resolved, so comparing the text alone
        // would not find it.
        row("remove the root", headerWith([](PackageBytes::Header &h) { h.remove = QStringList({"share/.."}); }), corrupt);
        row("remove an empty entry", headerWith([](PackageBytes::Header &h) { h.remove = QStringList({""}); }), corrupt);
        row("permission outside", headerWith([](PackageBytes::Header &h) {
                h.permissions = QStringList({"../outside/secret:7775"});
            }), corrupt);
        row("link name outside", headerWith([](PackageBytes::Header &h) {
                h.linkNames = QStringList({"../outside/evil"});
                h.linkTargets = QStringList({"x"});
            }), corrupt);
        row("exclusion path outside", headerWith([](PackageBytes::Header &h) {
                h.backup = QStringList({"missing", ":", "../outside", ":"});
            }), corrupt);
        row("copy through a linked parent directory", copyOf({"linkout/new"}), corrupt);
        row("remove through a linked parent directory",
            headerWith([](PackageBytes::Header &h) { h.remove = QStringList({"linkout/keep"}); }), corrupt);
        row("backup through a linked parent directory",
            headerWith([](PackageBytes::Header &h) { h.backup = QStringList({"linkout/keep"}); }), corrupt);
        row("permission through a linked parent directory",
            headerWith([](PackageBytes::Header &h) { h.permissions = QStringList({"linkout/keep:7777"}); }), corrupt);

        PackageBytes hugeCount;
        hugeCount.int32(2).text("9.0-001").text("").text("").text("");
        // Announces 2147483647 entries with a single text after it. The count has to be held
        // against the bytes that are left before space is set aside for it.
        hugeCount.int32(0x7FFFFFFF).text("x");
        row("list count larger than the file", hugeCount, corrupt);
        PackageBytes hugeText;
        // An even length, so it cannot be refused as an odd one: the reason has to be that only
        // four bytes follow.
        hugeText.int32(2).text("9.0-001").int32(0x7FFFFFF0).raw("abcd");
        row("text longer than the file", hugeText, corrupt);
        PackageBytes hugeHeader;
        // 33 << 20 characters at two bytes each make a text of 66 MiB. All else in the package is
        // well formed, down to the record for its one copy entry, so the size of the header is the
        // only thing to refuse.
        hugeHeader.int32(2).text("9.0-001").text("").text(QString(33 << 20, QLatin1Char('x'))).text("");
        hugeHeader.list({}).list({}).list({}).list({}).list({}).list({}).list({"share/new"}).list({});
        hugeHeader.record("data");
        row("header larger than any real one", hugeHeader, corrupt);
        PackageBytes tinyTexts;
        tinyTexts.int32(2).text("9.0-001").text("").text("").text("");
        // Each text takes four bytes for its length and two for its letter, so the list is
        // 15,000,000 bytes in the file, but would need many times that in memory as separate
        // strings. The count is true, so a comparison with the file's size does not catch it.
        tinyTexts.int32(2500000);
        for (int i = 0; i < 2500000; ++i)
            tinyTexts.text("x");
        tinyTexts.list({}).list({}).list({}).list({}).list({}).list({}).list({});
        row("header of many tiny texts", tinyTexts, corrupt);
        PackageBytes oddText;
        // Texts are stored in UTF-16, two bytes to a unit, so a length of 3 cannot be right even
        // though the three bytes are there.
        oddText.int32(2).text("9.0-001").int32(3).raw("abc");
        row("odd text length", oddText, corrupt);
        // Used for the rows with a damaged second record. The first record is sound and the
        // removal possible, so share/first appearing or share/data missing would show that work
        // began before all records had been checked.
        PackageBytes::Header two;
        two.remove = QStringList({"share/data"});
        two.copy = QStringList({"share/first", "share/second"});
        PackageBytes bomb;
        // The stream holds 100000 bytes and declares 1000, so inflating has to stop at the
        // declared size.
        bomb.header(two).record("first").rawRecord(lyingRecord(QByteArray(100000, 'z'), 1000));
        row("record inflates beyond its declared size", bomb, corrupt);
        PackageBytes shortRecord;
        // The opposite case: 100 bytes come out where 1000 were declared, and a file that is too
        // short must not be accepted.
        shortRecord.header(two).record("first").rawRecord(lyingRecord(QByteArray(100, 'z'), 1000));
        row("record inflates short of its declared size", shortRecord, corrupt);
        PackageBytes longRecord;
        longRecord.header(two).record("first").int32(0x7FFFFFFF).raw("\0\0\0\5abc");
        row("record longer than the file", longRecord, corrupt);
        PackageBytes garbage;
        // The first four bytes declare 16, which is just the length of the text after them, so
        // only the missing zlib stream is wrong. The length of 20 is given because the literal
        // begins with zero bytes, where a plain C string would end.
        garbage.header(two).record("first").rawRecord(QByteArray("\0\0\0\x10garbagegarbage!!", 20));
        row("record that is no zlib stream", garbage, corrupt);
        PackageBytes trailing;
        trailing.header(two).record("first").rawRecord(qCompress("second", 9) + "tail");
        row("record with bytes after its stream", trailing, corrupt);
        PackageBytes full;
        // Random contents keep the second record near 64 KiB when compressed, so cutting 1000
        // bytes from the end surely falls into that record and not into the header.
        full.header(two).record("first").record(noise(64 * 1024, 3));
        PackageBytes truncated;
        truncated.raw(full.bytes().left(full.bytes().size() - 1000));
        row("truncated package", truncated, corrupt);
        PackageBytes headerOnly;
        // Even with its remaining texts and lists empty, the header takes 66 bytes: 4 for the
        // version, 18 for the id, 12 for three texts and 32 for eight lists. A cut at 40 thus
        // falls inside it.
        headerOnly.raw(full.bytes().left(40));
        row("truncated header", headerOnly, corrupt);
        // An id that walks out of the bundle folder and back must be turned down as a package that
        // cannot be opened, not used as a path.
        row("bad id", copyOf({"share/new"}), "Cannot open update package '", {}, "../dl/9.0-001");

        // Handled rather than refused: the link itself changes, nothing it
        // points to does.
        row("link at the target pointing outside", copyOf({"toolink"}), QString(), {"toolink"});
        row("link to an outside directory on the remove list",
            headerWith([](PackageBytes::Header &h) { h.remove = QStringList({"linkout"}); }),
            QString(), {"linkout"});
        // The folder goes with all it holds, share/lnk as a link and not by way of what it leads
        // to. The check on the outside tree shows the difference.
        row("link inside a removed directory",
            headerWith([](PackageBytes::Header &h) { h.remove = QStringList({"share"}); }), QString(),
            {"share", "share/data", "share/lnk"});
        row("permission on a link to outside",
            headerWith([](PackageBytes::Header &h) { h.permissions = QStringList({"toolink:7775"}); }),
            QString(), {});
        row("link replacing a link to outside",
            headerWith([](PackageBytes::Header &h) {
                h.linkNames = QStringList({"toolink"});
                h.linkTargets = QStringList({"share/data"});
            }),
            QString(), {"toolink"});
        // With a slash or "/." at the end the system would resolve the link and mean the folder
        // behind it. Both spellings must act like plain "linkout" and remove the link.
        row("link to an outside directory removed as \"linkout/\"",
            headerWith([](PackageBytes::Header &h) { h.remove = QStringList({"linkout/"}); }),
            QString(), {"linkout"});
        row("link to an outside directory removed as \"linkout/.\"",
            headerWith([](PackageBytes::Header &h) { h.remove = QStringList({"linkout/."}); }),
            QString(), {"linkout"});
        // Links made by the package itself: what lies below one is refused
        // before anything changes.
        row("link below a link the package makes", headerWith([](PackageBytes::Header &h) {
                h.linkNames = QStringList({"evil", "evil/keep", "evil/new"});
                h.linkTargets = QStringList({"linkout", "x", "x"});
            }),
            corrupt);
        row("permission below a link the package makes", headerWith([](PackageBytes::Header &h) {
                h.linkNames = QStringList({"evil"});
                h.linkTargets = QStringList({"linkout"});
                h.permissions = QStringList({"evil/keep:7775"});
            }),
            corrupt);
        PackageBytes copyBelowOwnLink;
        // lib/cur is removed and then made again as a link, so a copy below it would have to go
        // through the new link. The removal alone does not help, unlike in the row where the
        // package gives no link back.
        PackageBytes::Header own;
        own.copy = QStringList({"lib/cur/x"});
        own.remove = QStringList({"lib/cur"});
        own.linkNames = QStringList({"lib/cur"});
        own.linkTargets = QStringList({"v1"});
        row("copy below a link the package makes", copyBelowOwnLink.header(own).record("data"), corrupt);

        // A link inside the installation: only an entry's last component
        // may be one.  Below a link that the package removes or gives back,
        // removal leaves an entry alone, and a file goes into a new folder.
        row("removal below a link the package gives back", headerWith([](PackageBytes::Header &h) {
                h.remove = QStringList({"lib/cur/a.so", "lib/cur/notes.txt"});
                h.linkNames = QStringList({"lib/cur"});
                h.linkTargets = QStringList({"v1"});
            }),
            QString(), {});
        // The file entry stands before the link it goes through, so the link still exists at that
        // moment. notes.txt in lib/v1 must stay nevertheless, and lib/cur is all that changes.
        row("removal below a link the package removes", headerWith([](PackageBytes::Header &h) {
                h.remove = QStringList({"lib/cur/notes.txt", "lib/cur"});
            }),
            QString(), {"lib/cur"});
        row("removal below a link the package does not name",
            headerWith([](PackageBytes::Header &h) { h.remove = QStringList({"lib/cur/notes.txt"}); }), corrupt);
        PackageBytes intoNewFolder;
        // Here the link goes and does not come back, so lib/cur becomes a real folder with the new
        // a.so in it. lib/v1/a.so is not among the changes, which shows that nothing was written
        // through the old link.
        PackageBytes::Header replacingLink;
        replacingLink.remove = QStringList({"lib/cur"});
        replacingLink.copy = QStringList({"lib/cur/a.so"});
        row("copy below a link the package removes", intoNewFolder.header(replacingLink).record("data"), QString(),
            {"lib/cur", "lib/cur/a.so"});
        row("copy below a link that stays", copyOf({"lib/cur/a.so"}), corrupt);
        PackageBytes replaceThrough;
        PackageBytes::Header replacing;
        replacing.replace = QStringList({"lib/cur/a.so"});
        row("replace below a link that stays", replaceThrough.header(replacing).record("data"), corrupt);
        row("link below a link that stays", headerWith([](PackageBytes::Header &h) {
                h.linkNames = QStringList({"lib/cur/l"});
                h.linkTargets = QStringList({"a.so"});
            }),
            corrupt);
        row("permission below a link that stays",
            headerWith([](PackageBytes::Header &h) { h.permissions = QStringList({"lib/cur/a.so:7775"}); }), corrupt);
        row("absolute path inside is accepted", copyOf({m_base.filePath("hostile_root") + "/share/new"}),
            QString(), {"share/new"});

        // A path this installation cannot hold (the system's limit, with room
        // for the temporary name beside a file) would fail half-way: refused
        // before anything changes, whatever names it.
        QString deep = "share/";
        // Each round adds 40 characters, 39 and a slash, so no single name is too long. With
        // PATH_MAX at 4096 the loop ends at 4086 and the "f" makes 4087: below the limit as
        // written, and above it with the installation's root in front.
        while (deep.size() < PATH_MAX - 40)
            deep += QString(39, 'd') + "/";
        deep += "f";
        row("copy at a path longer than the installation takes", copyOf({deep}), corrupt);
        // One character more than the 255 that a file name may have, in a path that is otherwise
        // short.
        row("copy with a name longer than a folder holds", copyOf({"share/" + QString(256, 'n')}), corrupt);
        row("removal of such a path", headerWith([](PackageBytes::Header &h) {
                h.remove = QStringList({"share/" + QString(256, 'n')});
            }),
            corrupt);
        PackageBytes deepLink;
        // Filled in by hand because deep is a local value, which a lambda given to headerWith
        // could not capture.
        PackageBytes::Header linking;
        linking.linkNames = QStringList({deep});
        linking.linkTargets = QStringList({"data"});
        row("link at such a path", deepLink.header(linking), corrupt);
    }
    // Rebuilds the three folders, applies the row's package and checks four things: the returned
    // text, the outside tree, the exact paths changed inside, and what is left in the bundle
    // folder.
    void hostilePackages()
    {
        QFETCH(QByteArray, package);
        QFETCH(QString, id);
        QFETCH(QString, error);
        QFETCH(QStringList, changed);
        // Every row works on the same paths, so absolute entries can name them.
        QDir(m_base.filePath("hostile_root")).removeRecursively();
        QDir(m_base.filePath("hostile_outside")).removeRecursively();
        QDir(m_base.filePath("hostile_dl")).removeRecursively();
        QDir(m_base.filePath("hostile_root.evil")).removeRecursively();
        const QString root = m_base.filePath("hostile_root");
        const QString outside = m_base.filePath("hostile_outside");
        const QString bundles = m_base.filePath("hostile_dl");
        QVERIFY(QDir().mkpath(bundles));
        QVERIFY(vorntest::writeFile(outside + "/secret", "secret", 0600));
        // The folder behind linkout and share/lnk. Its keep file is what a removal or change of
        // mode through one of these links would hit.
        QVERIFY(vorntest::writeFile(outside + "/dir/keep", "keep", 0600));
        QVERIFY(vorntest::writeFile(root + "/share/data", "data", 0644));
        QVERIFY(vorntest::writeFile(root + "/bin/tool", "tool", 0755));
        QVERIFY(vorntest::writeFile(root + "/lib/v1/a.so", "a", 0644));
        QVERIFY(vorntest::writeFile(root + "/lib/v1/notes.txt", "the user's", 0644));
        QVERIFY(vorntest::makeLink("v1", root + "/lib/cur"));
        QVERIFY(vorntest::makeLink(outside + "/dir", root + "/linkout"));
        QVERIFY(vorntest::makeLink(outside + "/secret", root + "/toolink"));
        QVERIFY(vorntest::makeLink(outside + "/dir", root + "/share/lnk"));
        QFile f(bundles + "/9.0-001.pck");
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(package) == package.size());
        f.close();

        const auto insideBefore = vorntest::snapshotTree(root);
        const auto outsideBefore = vorntest::snapshotTree(outside);
        CUpdateData list;
        // No checksum is passed, so a package is not turned away by a wrong sum and has to be
        // judged by its contents.
        const QString result = list.applyBundle(id, QString(), bundles, root, nullptr, QString(), false, false);
        if (error.isEmpty())
            QCOMPARE(result, QString());
        else
            QVERIFY2(result.startsWith(error), qPrintable(result));

        QCOMPARE(vorntest::describeDifference(outsideBefore, vorntest::snapshotTree(outside)), QString());
        QVERIFY(!QFileInfo::exists(root + ".evil"));
        // differingPaths returns its list sorted, so the row's paths are put in the same order.
        changed.sort();
        QCOMPARE(differingPaths(insideBefore, vorntest::snapshotTree(root)), changed);
        // Holds for the refused exclusion row in particular: a package that is turned down must
        // not leave its exclusions in the list for the next one.
        QVERIFY(list.excludedPaths.isEmpty());
        // Refused or accepted, each package leaves only itself in the folder, so staged files are
        // cleared on both ways out.
        QCOMPARE(QDir(bundles).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({"9.0-001.pck"}));
        // Compared as a QByteArray so that the text of the tag counts and not its address. The
        // tree comparison says only that toolink changed; here it is shown to have become a
        // regular file with the package's data.
        if (QTest::currentDataTag() == QByteArray("link at the target pointing outside")) {
            QVERIFY(!QFileInfo(root + "/toolink").isSymLink());
            QCOMPARE(vorntest::readFile(root + "/toolink"), QByteArray("data"));
        }
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so its moc output is
// included at the end, after the class is complete.
VORN_TEST_MAIN(TestBundleApply)
#include "tst_bundleapply.moc"
