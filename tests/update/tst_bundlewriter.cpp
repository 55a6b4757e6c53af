// Writing bundles: the byte layout as Qt's own reader sees it, record
// compression compatible with qCompress, the id sequence, directory
// expansion, failures, and the permission codes.
#include "faultchild.h"
#include "filesizelimit.h"
#include "logsink.h"
#include "packagebytes.h"
#include "testmain.h"
#include "treesnapshot.h"
#include "umaskguard.h"

#include "update/updatedata.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace {

// Compressible but not trivial contents.
QByteArray sampleData(int size, quint32 seed)
{
    // A generator started from a fixed seed gives the same sequence in each run, so a caller that
    // asks for the same size and seed gets the same bytes again.
    QRandomGenerator rng(seed);
    QByteArray out;
    out.reserve(size);
    while (out.size() < size)
        out.append(QByteArray::number(rng.bounded(1000)) + (rng.bounded(4) ? " " : "\n"));
    // Each pass adds two to four bytes, a number from 0 to 999 and one separator, so the loop can
    // overshoot: at size - 1 bytes a last "123 " ends three bytes too long. The cut makes the
    // length exact.
    out.truncate(size);
    return out;
}

// Builds 9.0-002 into out, from the files b and c of src, as the maintainer
// does after 9.0-001: the list read first, then the bundle built (again).
QString buildSecond(const QString &out, const QString &src)
{
    // Force is passed, so this works both when 9.0-002 is not listed yet and when it is already
    // the last record. The tests count on that after a killed build, which may have stopped on
    // either side of writing the list. Returns the first error met, empty when the bundle was
    // built.
    CUpdateData list;
    QString error = list.readUpdatesFile(out + "/updates.xml", true);
    if (error.isEmpty())
        error = list.makeBundle(out, "9.0-002", false, false, "d", "second", {"b:dat", "c/d:exe"},
                                {src + "/b", src + "/c"}, {}, {}, {}, {}, {}, {}, {}, {}, "", true, false);
    return error;
}

// Builds 9.0-003 into out from the file a of src, as the maintainer's next
// update: the list read first, no force.
QString buildThird(const QString &out, const QString &src)
{
    // Without force the build is refused if 9.0-003 is already listed, so a success here also
    // shows that the list just read ended at an earlier id.
    CUpdateData list;
    QString error = list.readUpdatesFile(out + "/updates.xml", true);
    if (error.isEmpty())
        error = list.makeBundle(out, "9.0-003", false, false, "d", "third", {"a"}, {src + "/a"}, {}, {}, {}, {},
                                {}, {}, {}, {}, "", false, false);
    return error;
}

// A list of 39 records without bundles, so that it is larger than a bundle
// of one small file: a file size limit between the two lets the bundle be
// written but not the list.
void addRecordsBefore40(CUpdateData &list)
{
    // The ids run from 9.0-001 to 9.0-039, padded with zeros to three digits, so 9.0-040 is the
    // next one in sequence for the callers.
    for (int i = 1; i < 40; ++i) {
        auto *item = new CUpdateItem;
        item->id = QString("9.0-%1").arg(i, 3, 10, QLatin1Char('0'));
        item->date = "d";
        // The descriptions alone come to 39 * 100 = 3900 bytes; ids, dates and markup add the
        // rest. The first caller checks that the written list is in fact over 8192 bytes.
        item->description = QString(100, 'x');
        list.items << item;
    }
}

// The calls that a build in a child makes without a fault, as the fault
// library lists them; empty when that build fails.
QStringList childBuildCalls(const QMap<QString, QString> &variables, const QString &prefix,
                            const vorntest::Fault &listing, const QString &work)
{
    // The child runs the slot childBuild of this same test class. The listing fault has no
    // position set, so it records calls and lets them pass.
    const vorntest::ChildRun clean = vorntest::runWithFault({"childBuild"}, variables, prefix, listing, work);
    if (!clean.finished || clean.exitCode != 0) {
        qWarning("%s", clean.output.constData());
        return QStringList();
    }
    // One line stands for one call, in the order they were made. The tests use the position of a
    // line, counted from 1, as Fault::at of a later run, so empty parts are dropped to keep the
    // count right.
    return QString::fromUtf8(vorntest::readFile(listing.log)).split('\n', Qt::SkipEmptyParts);
}

// The published folder, the maintainer's sources and the children's own
// folder of a build run in a child.
struct BuildFolders
{
    // The paths below are initialized from tmp, and members are initialized in the order of their
    // declaration, so tmp has to stay first.
    QTemporaryDir tmp;
    const QString out = tmp.filePath("out");
    const QString src = tmp.filePath("src");
    const QString work = tmp.filePath("work");
    vorntest::TreeSnapshot published;
    // Creates out and work but not src, which comes into being when a test writes its sources. To
    // be checked before anything else is done with the folders.
    bool made() const { return tmp.isValid() && QDir().mkpath(out) && QDir().mkpath(work); }

    // Publishes 9.0-002 (buildSecond) and then changes its source b, for a
    // rebuild; published keeps the folder as it was.
    bool publishSecondForARebuild()
    {
        // The order matters: both sources must be there before the build reads them, and && stops
        // at the first step that fails. c is written executable to match its exe code in
        // buildSecond.
        const bool built = vorntest::writeFile(src + "/b", "first b") && vorntest::writeFile(src + "/c", "tool", 0755)
            && buildSecond(out, src).isEmpty();
        // The snapshot is taken even if the build failed; the result returned below tells the
        // caller not to use it.
        published = vorntest::snapshotTree(out);
        return built && vorntest::writeFile(src + "/b", "second b");
    }
    // Puts the published folder back as it was.
    bool putBack() const
    {
        // The whole folder goes first, so that files a child run added, which the snapshot does
        // not know, are gone too. Writing over the old files would leave those behind.
        QDir(out).removeRecursively();
        bool ok = true;
        // The keys of the snapshot are paths relative to out. Contents and mode are both put back,
        // since the later comparison is against the same snapshot. After a first failed write, ok
        // stays false and nothing more is written.
        for (auto it = published.cbegin(); it != published.cend(); ++it)
            ok = ok && vorntest::writeFile(out + "/" + it.key(), it->contents, it->mode);
        return ok;
    }
};

// Whether every record of the list in out names a bundle that is there,
// with the checksum the list gives; what is wrong, else empty.
QString listNamesWholeBundles(const QString &out)
{
    // A fresh object reads the list from disk, so the answer is about what was published and not
    // about what some builder still holds in memory.
    CUpdateData list;
    const QString error = list.readUpdatesFile(out + "/updates.xml", false);
    if (!error.isEmpty())
        return error;
    // A list without records passes, as there is nothing to compare. The callers therefore also
    // check which files are in the folder, or what the bundle contains.
    for (const CUpdateItem *item : list.items) {
        const QByteArray bytes = vorntest::readFile(out + "/" + item->id + ".pck");
        // The comparison is of text: toHex gives lower-case digits, so the checksum in the list
        // has to be written that way as well. A bundle cut short fails here just as a missing one
        // does.
        if (QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex() != item->checksum.toLatin1())
            return item->id + " is not there as the list names it";
    }
    return QString();
}

// Takes just the paths, in the same order, so that a test can compare them with a plain list of
// strings.
QStringList paths(const QList<PackSource> &sources)
{
    QStringList out;
    for (const PackSource &source : sources)
        out << source.path;
    return out;
}

} // namespace

// Qt Test runs the private slots in turn and feeds each one that has a matching _data slot with
// its rows. childBuild and childRebuildOnAFullDisk are slots too, so that a child process can run
// one by name; in an ordinary run their environment variable is unset and they skip. A test that
// needs a build killed or failing starts such a child and then looks at the folder it left.
class TestBundleWriter : public QObject
{
    Q_OBJECT
private slots:
    // Fills each list a bundle can carry with values of its own, so that a list written in the
    // wrong place or order shows up as a wrong value when the file is read back.
    void layoutAsQtReadsIt()
    {
        QTemporaryDir tmp;
        const QString src = tmp.filePath("src");
        const QByteArray big = sampleData(700 * 1024, 7); // several compression pieces
        QVERIFY(vorntest::writeFile(src + "/tool", "#!/bin/sh\n", 0755));
        QVERIFY(vorntest::writeFile(src + "/empty.dat", QByteArray()));
        QVERIFY(vorntest::writeFile(src + "/big.dat", big));
        QVERIFY(vorntest::writeFile(src + "/new.txt", "replacement"));
        const QString out = tmp.filePath("out");
        QVERIFY(QDir().mkpath(out));

        CUpdateData list;
        // The lists go by position: files to copy and their sources in parallel (bin/tool:exe
        // comes from src/tool), files to replace and their sources, then paths to remove, backup,
        // permissions, link names, link targets, commands and the message. The two flags after the
        // id set onhold and blocking of the record.
        const QString error = list.makeBundle(
            out, "9.0-001", true, true, "01.02.24", "desc \u0141", {"bin/tool:exe", "share/empty.dat", "share/big.dat:6644"},
            {src + "/tool", src + "/empty.dat", src + "/big.dat"}, {"doc/readme"}, {src + "/new.txt"},
            {"old/dir", "old/file"}, {"bin/a", ":", "share/b", ":"}, {"bin:exe"}, {"bin/link"},
            {"tool"}, {"run me"}, "note", false, false);
        QCOMPARE(error, QString());

        const QString pck = out + "/9.0-001.pck";
        const auto r = vorntest::readWithQt(pck);
        QVERIFY(r.cleanEnd);
        // Three copied files and one replacement make four records. The other lists are part of
        // the header and add none.
        QCOMPARE(r.records.size(), 4);
        QCOMPARE(r.format, 2);
        QCOMPARE(r.id, QStringLiteral("9.0-001"));
        QCOMPARE(r.date, QStringLiteral("01.02.24"));
        QCOMPARE(r.description, QStringLiteral("desc \u0141"));
        QCOMPARE(r.message, QStringLiteral("note"));
        QCOMPARE(r.remove, QStringList({"old/dir", "old/file"}));
        QCOMPARE(r.backup, QStringList({"bin/a", ":", "share/b", ":"}));
        QCOMPARE(r.permissions, QStringList({"bin:exe"}));
        QCOMPARE(r.linkNames, QStringList({"bin/link"}));
        QCOMPARE(r.linkTargets, QStringList({"tool"}));
        QCOMPARE(r.commands, QStringList({"run me"}));
        QCOMPARE(r.copy, QStringList({"bin/tool:exe", "share/empty.dat", "share/big.dat:6644"}));
        QCOMPARE(r.replace, QStringList({"doc/readme"}));
        // Byte for byte what qCompress at level 9 gives.
        QCOMPARE(r.records.at(0), qCompress(QByteArray("#!/bin/sh\n"), 9));
        // An empty file still gets a record of its own. Without it the records after it would no
        // longer line up with the entries of copy and replace.
        QCOMPARE(r.records.at(1), qCompress(QByteArray(), 9));
        QCOMPARE(r.records.at(2), qCompress(big, 9));
        QCOMPARE(r.records.at(3), qCompress(QByteArray("replacement"), 9));

        QCOMPARE(list.count(), 1);
        const CUpdateItem *item = list.items.first();
        QVERIFY(item->onhold && item->blocking);
        // The size is that of the finished bundle on disk, while fullsize below adds up the
        // unpacked files: 10 bytes for tool, 0 for empty.dat, 716800 for big.dat and 11 for
        // new.txt, together 716821.
        QCOMPARE(item->size, int(QFileInfo(pck).size()));
        QCOMPARE(item->fullsize, 10 + big.size() + 11);
        QCryptographicHash md5(QCryptographicHash::Md5);
        md5.addData(vorntest::readFile(pck));
        QCOMPARE(item->checksum, QString::fromLatin1(md5.result().toHex()));
        // This checksum belongs to a restore package, and building a bundle makes none.
        // publishedFilesAreReadableByOthers shows where it gets filled in.
        QVERIFY(item->rchecksum.isEmpty());

        // makeBundle has also written updates.xml beside the bundle. Reading it into a second
        // object shows that the file agrees with the record in memory.
        CUpdateData onDisk;
        QCOMPARE(onDisk.readUpdatesFile(out + "/updates.xml", false), QString());
        QCOMPARE(onDisk.count(), 1);
        QCOMPARE(onDisk.items.first()->checksum, item->checksum);
    }

    void idSequence_data()
    {
        // Each row gives the ids listed before, the id to build and the ids expected afterwards.
        // An empty error means that the build succeeds, and "*" accepts any error that is not
        // empty.
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("force");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("after");
        // With 9.0-002 left out, an id that lies inside the range but is not listed can be told
        // from one that is listed already; the two have different errors.
        const QStringList gap{"9.0-001", "9.0-003"};
        QTest::newRow("inside the range") << gap << "9.0-002" << true
                                          << "Non-sequential update id (found in existing range)" << gap;
        QTest::newRow("repeat") << gap << "9.0-003" << false
                                << "Repeat update id (consider running with '-f' option)" << gap;
        // The last id may be built again with force. The ids stay as they were because the record
        // is replaced and no second one is added.
        QTest::newRow("repeat forced") << gap << "9.0-003" << true << "" << gap;
        QTest::newRow("next") << gap << "9.0-004" << false << ""
                              << QStringList({"9.0-001", "9.0-003", "9.0-004"});
        // Here 9.0-002 is listed, so this differs from the first row, yet 9.0-003 follows it.
        // Force helps for the last record, not for one with others after it.
        QTest::newRow("forced but a later one exists")
            << QStringList({"9.0-001", "9.0-002", "9.0-003"}) << "9.0-002" << true
            << "Non-sequential update id (found in existing range)"
            << QStringList({"9.0-001", "9.0-002", "9.0-003"});
        // Joined to the folder, this id would lead to x.pck one level above it. The list is empty,
        // so there is no sequence for the id to clash with and the refusal has to come from the id
        // itself.
        QTest::newRow("a path is no id") << QStringList() << "../x" << true << "*" << QStringList();
        // The list could not name such a bundle: it stores "?" for the character.
        QTest::newRow("control character")
            << gap << "9.0-004\x1b" << false << "Update id '9.0-004\x1b' cannot name a bundle file" << gap;
        QTest::newRow("tab") << gap << "9.0-004\t" << false << "Update id '9.0-004\t' cannot name a bundle file"
                             << gap;
        QTest::newRow("beyond Latin-1") << gap << QString::fromUtf8("9.0-004\u20ac") << false
                                        << QString::fromUtf8("Update id '9.0-004\u20ac' cannot name a bundle file")
                                        << gap;
    }
    void idSequence()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, id);
        QFETCH(bool, force);
        QFETCH(QString, error);
        QFETCH(QStringList, after);
        QTemporaryDir tmp;
        // The source lies in the same folder the bundle is written to, which is why a refused
        // build must leave exactly this one file there.
        QVERIFY(vorntest::writeFile(tmp.filePath("f"), "x"));
        CUpdateData list;
        for (const QString &e : existing) {
            auto *item = new CUpdateItem;
            item->id = e;
            // The old date marks the records made here. makeBundle is given "new", so the check
            // further down can tell a replaced record from one left untouched.
            item->date = "old";
            list.items << item;
        }
        const QString result = list.makeBundle(tmp.path(), id, false, false, "new", "d", {"f"},
                                               {tmp.filePath("f")}, {}, {}, {}, {}, {}, {}, {}, {},
                                               "", force, false);
        if (error == "*")
            QVERIFY(!result.isEmpty());
        else
            QCOMPARE(result, error);
        QStringList ids;
        for (const CUpdateItem *item : list.items)
            ids << item->id;
        QCOMPARE(ids, after);
        // The bundle must be there exactly when the build succeeded. For the id "../x" this looks
        // outside the temporary folder.
        QCOMPARE(QFile::exists(tmp.filePath(id + ".pck")), result.isEmpty());
        // In the forced repeat the list of ids is the same before and after, so the date is what
        // proves that the record was renewed.
        if (result.isEmpty())
            QCOMPARE(list.findItem(id)->date, QStringLiteral("new"));
        QVERIFY(!QFile::exists(tmp.filePath("x.pck")));
        // Hidden files are listed too, so a temporary file left behind would show, as would an
        // updates.xml written before the id was refused.
        if (!result.isEmpty()) // nothing at all was written
            QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"f"}));
    }

    // A forced rebuild of a published update whose list cannot be written
    // leaves the published bundle and the list as they were, in agreement.
    void forcedRebuildKeepsThePublishedBundle()
    {
        QTemporaryDir tmp;
        const QString out = tmp.filePath("out");
        QVERIFY(QDir().mkpath(out));
        QVERIFY(vorntest::writeFile(tmp.filePath("v1"), "first build"));
        QVERIFY(vorntest::writeFile(tmp.filePath("v2"), "second build"));
        CUpdateData list;
        addRecordsBefore40(list);
        QCOMPARE(list.makeBundle(out, "9.0-040", false, false, "d", "d", {"a"}, {tmp.filePath("v1")}, {}, {},
                                 {}, {}, {}, {}, {}, {}, "", false, false),
                 QString());
        // These two checks hold the test to its premise: the limit of 4096 bytes must lie above
        // the bundle and well below the list. If either size drifted past it, the build would fail
        // at another step or not at all.
        QVERIFY(QFileInfo(out + "/updates.xml").size() > 8192);
        QVERIFY(QFileInfo(out + "/9.0-040.pck").size() < 4096);
        const vorntest::TreeSnapshot before = vorntest::snapshotTree(out);
        {
            // The limit holds for this process and must end with the block, because the later
            // rebuild writes the full list again.
            vorntest::FileSizeLimit full(4096); // room for the bundle, not for the list
            QCOMPARE(list.makeBundle(out, "9.0-040", false, false, "d", "d", {"a"}, {tmp.filePath("v2")}, {},
                                     {}, {}, {}, {}, {}, {}, {}, "", true, false),
                     QStringLiteral("Cannot open file to write"));
        }
        // The snapshot covers the whole folder, so this also catches files put aside during the
        // rebuild and not cleared away after it failed.
        QCOMPARE(vorntest::describeDifference(before, vorntest::snapshotTree(out)), QString());
        CUpdateData onDisk;
        QCOMPARE(onDisk.readUpdatesFile(out + "/updates.xml", false), QString());
        // The last record is the one of 9.0-040. The 39 before it name bundles that do not exist,
        // so listNamesWholeBundles cannot be used on this folder.
        QCOMPARE(onDisk.items.last()->checksum.toLatin1(),
                 QCryptographicHash::hash(vorntest::readFile(out + "/9.0-040.pck"), QCryptographicHash::Md5)
                     .toHex());

        // With room for both, the rebuild takes the place of the old bundle.
        QCOMPARE(list.makeBundle(out, "9.0-040", false, false, "d", "d", {"a"}, {tmp.filePath("v2")}, {}, {},
                                 {}, {}, {}, {}, {}, {}, "", true, false),
                 QString());
        QCOMPARE(onDisk.readUpdatesFile(out + "/updates.xml", false), QString());
        QCOMPARE(onDisk.items.last()->checksum.toLatin1(),
                 QCryptographicHash::hash(vorntest::readFile(out + "/9.0-040.pck"), QCryptographicHash::Md5)
                     .toHex());
        // After the successful rebuild nothing may remain of the old bundle that was kept aside,
        // not even under a hidden name.
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList({"9.0-040.pck", "updates.xml"}));
        // The new bundle is a new file put in the place of the old one, so its mode has to come
        // out the same as that of the first build.
        QCOMPARE(vorntest::fileMode(out + "/9.0-040.pck"), before.value("9.0-040.pck").mode);
    }

    // Every file that publishing writes into the update folder is readable
    // by others (as the umask lets a new file be), so that a web server of
    // another user serves it: the list after each build and after it is
    // written again with the restore data, each bundle, and the server's
    // restore packages made on an installation whose files others may read.
    void publishedFilesAreReadableByOthers()
    {
        // With this umask a new file asked for with 0666 gets 0666 & ~022 = 0644, the mode checked
        // below. The guard stands before the first write so that the umask of whoever runs the
        // test has no say.
        const vorntest::UmaskGuard umask(022);
        QTemporaryDir tmp;
        const QString out = tmp.filePath("out");
        const QString scratch = tmp.filePath("scratch");
        QVERIFY(vorntest::writeFile(tmp.filePath("src/a"), "a v1"));
        QVERIFY(vorntest::writeFile(tmp.filePath("src/b"), "b v1"));
        // These play the installed files that the bundles replace. The entries are named VORN/a
        // and VORN/b, so with scratch as the target folder they land on exactly these two.
        QVERIFY(vorntest::writeFile(scratch + "/VORN/a", "a v0", 0644));
        QVERIFY(vorntest::writeFile(scratch + "/VORN/b", "b v0", 0755));
        CUpdateData published;
        QCOMPARE(published.initDirectory(published.version, out, false), QString());
        for (const QString &name : {QStringLiteral("a"), QStringLiteral("b")}) {
            const QString id = name == "a" ? "9.0-001" : "9.0-002";
            QCOMPARE(published.makeBundle(out, id, false, false, "d", "d", {"VORN/" + name}, {tmp.filePath("src/" + name)},
                                          {}, {}, {}, {}, {}, {}, {}, {}, "", false, false),
                     QString());
            // Checked inside the loop because the second build writes the list anew, and a wrong
            // mode after the first build would otherwise go unseen.
            QCOMPARE(vorntest::fileMode(out + "/updates.xml"), 0644u);
            QCOMPARE(vorntest::fileMode(out + "/" + id + ".pck"), 0644u);
        }
        // The restore packages get a list of their own, with another file name and suffix. That
        // lets them share the folder with the published bundles: 9.0-001.rst stands beside
        // 9.0-001.pck.
        CUpdateData restores;
        restores.listFileName = "restores.xml";
        restores.suffix = ".rst";
        for (CUpdateItem *item : published.items) {
            QCOMPARE(published.applyBundle(item->id, item->checksum, out, scratch + "/", &restores, out, false, false),
                     QString());
            // The restore package is recorded under the id of the bundle that was applied, so that
            // id finds it. Its checksum and sizes are then carried over to the published record.
            const CUpdateItem *made = restores.findItem(item->id);
            QVERIFY(made);
            item->rchecksum = made->checksum;
            item->rsize = made->size;
            item->rfullsize = made->fullsize;
        }
        // The restore data is now in the published records, so the separate list is not needed any
        // more. The removal also checks that applyBundle had written it.
        QVERIFY(QFile::remove(out + "/restores.xml"));
        QCOMPARE(published.writeUpdatesFile(out + "/updates.xml"), QString());
        // The exact listing comes first, so the loop over the modes below cannot pass just because
        // a file is missing.
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({"9.0-001.pck", "9.0-001.rst", "9.0-002.pck", "9.0-002.rst", "updates.xml"}));
        for (const QString &name : QDir(out).entryList(QDir::Files))
            QVERIFY2(vorntest::fileMode(out + "/" + name) == 0644u, qPrintable(name));
    }

    // A build killed at any of its calls leaves a list that names only
    // bundles that are there, whole; the next build clears away what the
    // killed one left aside.
    void killedBuildNeverNamesAMissingBundle()
    {
        // First the calls of one undisturbed build are listed, then the same build is run once for
        // each of them and killed there. After each kill the list on disk is checked, the build is
        // repeated, and the folder must end up as if nothing had happened.
        BuildFolders folders;
        const QTemporaryDir &tmp = folders.tmp;
        const QString &out = folders.out, &src = folders.src, &work = folders.work;
        QVERIFY(folders.made());
        QVERIFY(vorntest::writeFile(src + "/a", "first"));
        QVERIFY(vorntest::writeFile(src + "/b", sampleData(200000, 7)));
        QVERIFY(vorntest::writeFile(src + "/c", "tool", 0755));
        CUpdateData first;
        QCOMPARE(first.makeBundle(out, "9.0-001", false, false, "d", "first", {"a"}, {src + "/a"}, {}, {}, {}, {},
                                  {}, {}, {}, {}, "", false, false),
                 QString());
        // Both files are kept in memory because the folder is removed and written again before
        // each round.
        const QByteArray firstBundle = vorntest::readFile(out + "/9.0-001.pck");
        const QByteArray firstList = vorntest::readFile(out + "/updates.xml");
        // The maintainer's own copies, named much like what a build puts aside.
        const QStringList own{"9.0-001.pck.before", "updates.xml.backup"};
        // Gives each round the same start: 9.0-001 published, its list, and the two copies.
        // Removing the folder first gets rid of whatever the round before left in it.
        const auto publish = [&] {
            QDir(out).removeRecursively();
            return vorntest::writeFile(out + "/9.0-001.pck", firstBundle)
                && vorntest::writeFile(out + "/updates.xml", firstList)
                && vorntest::writeFile(out + "/" + own.at(0), firstBundle)
                && vorntest::writeFile(out + "/" + own.at(1), firstList);
        };
        // The folder's own sync counts too; the children's private homes do not.
        const QString prefix = QFileInfo(tmp.path()).canonicalFilePath() + "/";
        // The child has no arguments of its own; childBuild finds its folders through these two
        // variables, and without the first it would skip.
        const QMap<QString, QString> variables{{"VORN_CHILD_BUILD", out}, {"VORN_CHILD_SOURCE", src}};

        vorntest::Fault listing;
        listing.kinds = "*";
        // The work folder lies under the same prefix, so its calls have to be left out by name.
        // Otherwise they would take up positions that have nothing to do with the build.
        listing.skip = "/work/";
        listing.log = tmp.filePath("calls.txt");
        const QStringList calls = childBuildCalls(variables, prefix, listing, work);
        // childBuildCalls returns an empty list when the build fails, and the loop would then pass
        // without a single round. This check turns that into a failure.
        QVERIFY(calls.size() > 5);
        for (int n = 1; n <= calls.size(); ++n) {
            const QString where = "killed at " + calls.at(n - 1);
            QVERIFY(publish());
            // The copy keeps kinds and skip, so call n here is counted as it was in the listing.
            // The log is cleared because the list of calls is already in hand. No error is set,
            // which makes this a kill; the tests of failing calls set one.
            vorntest::Fault kill = listing;
            kill.log.clear();
            kill.at = n;
            const vorntest::ChildRun killed = vorntest::runWithFault({"childBuild"}, variables, prefix, kill, work);
            // A child that was not killed never reached call n, and its round would prove nothing
            // about being interrupted there.
            QVERIFY2(killed.killed, qPrintable(where + "\n" + killed.output));
            // This has to come before the next build, which may put right what the kill left
            // behind.
            const QString wrong = listNamesWholeBundles(out);
            QVERIFY2(wrong.isEmpty(), qPrintable(where + ": " + wrong));
            QCOMPARE(buildSecond(out, src), QString());
            QCOMPARE(listNamesWholeBundles(out), QString());
            // Only what is put aside by a build may be cleared away: the two copies of the
            // maintainer have to survive although their names begin like those of published files.
            // The expected names are in the sorted order that entryList gives.
            QVERIFY2(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                         == QStringList({"9.0-001.pck", own.at(0), "9.0-002.pck", "updates.xml", own.at(1)}),
                     qPrintable(where));
        }
    }

    // The same where no second name can be made for the published bundle
    // (a file system without hard links): with each link call of the
    // rebuild failing in turn, the published folder stays as it was, the
    // bundle kept aside as a copy where no second name could be made.
    void forcedRebuildWithoutASecondName()
    {
        BuildFolders folders;
        const QString &out = folders.out;
        QVERIFY(folders.made());
        QVERIFY(vorntest::writeFile(folders.src + "/v1", "first build"));
        QVERIFY(vorntest::writeFile(folders.src + "/v2", "second build"));
        CUpdateData list;
        addRecordsBefore40(list);
        QCOMPARE(list.makeBundle(out, "9.0-040", false, false, "d", "d", {"a"}, {folders.src + "/v1"}, {}, {}, {},
                                 {}, {}, {}, {}, {}, "", false, false),
                 QString());
        // publishSecondForARebuild is not used here, so the snapshot that putBack works from is
        // set by hand. It must be taken before the first child run.
        folders.published = vorntest::snapshotTree(out);
        const QMap<QString, QString> variables{{"VORN_CHILD_BUILD", out}, {"VORN_CHILD_SOURCE", folders.src}};
        const QString prefix = QFileInfo(out).canonicalFilePath();
        vorntest::Fault listing;
        // Only link calls are listed and counted, so position n below is the nth attempt to make a
        // second name and not the nth call of the build.
        listing.kinds = "link";
        listing.log = folders.tmp.filePath("calls.txt");
        const vorntest::ChildRun clean =
            vorntest::runWithFault({"childRebuildOnAFullDisk"}, variables, prefix, listing, folders.work);
        // The child expects its build to fail on the full disk, so an exit code of 0 means that
        // the build was refused as planned.
        QVERIFY2(clean.finished && clean.exitCode == 0, clean.output.constData());
        const QStringList calls = QString::fromUtf8(vorntest::readFile(listing.log)).split('\n', Qt::SkipEmptyParts);
        // The loop needs link calls to work on. With none it would pass without having tested the
        // copy that takes the place of a second name.
        QVERIFY2(calls.size() >= 2, qPrintable(calls.join('\n')));
        for (int n = 1; n <= calls.size(); ++n) {
            const QString where = "failed at " + calls.at(n - 1);
            QVERIFY(folders.putBack());
            vorntest::Fault fault = listing;
            fault.log.clear();
            fault.at = n;
            // With an error set the call returns it and the child goes on, so that the build has
            // to find another way by itself.
            fault.error = "EIO";
            const vorntest::ChildRun child =
                vorntest::runWithFault({"childRebuildOnAFullDisk"}, variables, prefix, fault, folders.work);
            QVERIFY2(child.finished && child.exitCode == 0, qPrintable(where + "\n" + child.output));
            const QString changed = vorntest::describeDifference(folders.published, vorntest::snapshotTree(out));
            QVERIFY2(changed.isEmpty(), qPrintable(where + ":\n" + changed));
        }
    }
    void childRebuildOnAFullDisk()
    {
        // The folder comes from the parent through the environment. Its absence is how this slot
        // knows that it was started in an ordinary run of the class.
        const QString out = qEnvironmentVariable("VORN_CHILD_BUILD");
        if (out.isEmpty())
            QSKIP("run by the test of a rebuild without a second name");
        CUpdateData list;
        QCOMPARE(list.readUpdatesFile(out + "/updates.xml", false), QString());
        vorntest::FileSizeLimit full(4096); // room for the bundle, not for the list
        // What is expected here is an error, whatever its text. Whether the published folder came
        // through unchanged is for the parent to check, after this process has ended.
        QVERIFY(!list.makeBundle(out, "9.0-040", false, false, "d", "d", {"a"},
                                 {qEnvironmentVariable("VORN_CHILD_SOURCE") + "/v2"}, {}, {}, {}, {}, {}, {}, {}, {}, "",
                                 true, false)
                     .isEmpty());
    }

    // A forced rebuild of a published update killed at any of its calls,
    // then a build of the next update: the list names only bundles that are
    // there, whole.  Killed between its two renames, the rebuild left the new
    // bundle in place under the old list, and the published one aside: the
    // next build puts that one back before it clears away what is left.
    void killedRebuildThenTheNextBuild()
    {
        BuildFolders folders;
        const QTemporaryDir &tmp = folders.tmp;
        const QString &out = folders.out, &src = folders.src, &work = folders.work;
        QVERIFY(folders.made());
        QVERIFY(vorntest::writeFile(src + "/a", "third a"));
        // From here on out holds 9.0-002 built from the first b, while the source already has the
        // second b. The childBuild runs are therefore rebuilds over a published bundle.
        QVERIFY(folders.publishSecondForARebuild());
        const QString prefix = QFileInfo(tmp.path()).canonicalFilePath() + "/";
        const QMap<QString, QString> variables{{"VORN_CHILD_BUILD", out}, {"VORN_CHILD_SOURCE", src}};
        vorntest::Fault listing;
        listing.kinds = "*";
        listing.skip = "/work/";
        listing.log = tmp.filePath("calls.txt");
        // The folder is written again even before the listing, so that this run starts from files
        // made the same way as in the rounds that follow and its calls can be matched with theirs.
        QVERIFY(folders.putBack());
        const QStringList calls = childBuildCalls(variables, prefix, listing, work);
        QVERIFY(calls.size() > 5);
        for (int n = 1; n <= calls.size(); ++n) {
            const QString where = "killed at " + calls.at(n - 1);
            QVERIFY(folders.putBack());
            vorntest::Fault kill = listing;
            kill.log.clear();
            kill.at = n;
            const vorntest::ChildRun killed = vorntest::runWithFault({"childBuild"}, variables, prefix, kill, work);
            QVERIFY2(killed.killed, qPrintable(where + "\n" + killed.output));
            // The next update is built, not the same one again. The repair of the interrupted
            // rebuild must therefore not depend on 9.0-002 being built once more.
            QCOMPARE(buildThird(out, src), QString());
            // The check follows the next build and not the kill itself, unlike in
            // killedBuildNeverNamesAMissingBundle: in between, the new bundle may stand under the
            // old list.
            const QString wrong = listNamesWholeBundles(out);
            QVERIFY2(wrong.isEmpty(), qPrintable(where + ": " + wrong));
            // Neither the bundle put aside nor a temporary file may be left after the next build,
            // whichever call the rebuild was stopped at.
            QVERIFY2(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                         == QStringList({"9.0-002.pck", "9.0-003.pck", "updates.xml"}),
                     qPrintable(where));
        }
    }

    // A bundle built again over the published one, with a failure at each
    // call of the build in turn: a build that fails leaves the published
    // folder as it was, one that succeeds publishes the new bundle, and the
    // list names only bundles that are there, whole.
    void failedRebuildLeavesThePublishedFolder()
    {
        BuildFolders folders;
        const QTemporaryDir &tmp = folders.tmp;
        const QString &out = folders.out, &src = folders.src, &work = folders.work;
        QVERIFY(folders.made());
        QVERIFY(folders.publishSecondForARebuild());
        const vorntest::TreeSnapshot &published = folders.published;
        // The folder's own sync counts too; the children's private homes do not.
        const QString prefix = QFileInfo(out).canonicalFilePath();
        const QMap<QString, QString> variables{{"VORN_CHILD_BUILD", out}, {"VORN_CHILD_SOURCE", src}};
        // No skip is needed this time: the prefix is the published folder itself, and the work
        // folder lies beside it.
        vorntest::Fault listing;
        listing.kinds = "*";
        listing.log = tmp.filePath("calls.txt");
        QVERIFY(folders.putBack());
        const QStringList calls = childBuildCalls(variables, prefix, listing, work);
        QVERIFY(calls.size() > 5);
        // The listing run has just built the new bundle without a fault, so its bytes serve as the
        // expected result. They must be read before putBack removes them in the first round.
        const QByteArray rebuilt = vorntest::readFile(out + "/9.0-002.pck");
        // The two bundles have to differ, or the test could not tell a rebuild that was published
        // from one that was not.
        QVERIFY(rebuilt != published.value("9.0-002.pck").contents);
        for (int n = 1; n <= calls.size(); ++n) {
            const QString where = "failed at " + calls.at(n - 1);
            QVERIFY(folders.putBack());
            vorntest::Fault fault = listing;
            fault.log.clear();
            fault.at = n;
            fault.error = "EIO";
            const vorntest::ChildRun failed = vorntest::runWithFault({"childBuild"}, variables, prefix, fault, work);
            // A failing call must be reported by the build in the normal way; a child that is
            // killed or does not finish counts as a failure of the test.
            QVERIFY2(failed.finished && !failed.killed, qPrintable(where + "\n" + failed.output));
            const QString wrong = listNamesWholeBundles(out);
            QVERIFY2(wrong.isEmpty(), qPrintable(where + ": " + wrong));
            // A build may get past a failed call, so success is allowed, but then the new bundle
            // must be in place in full. There is no third outcome: after an error the folder has
            // to match the snapshot.
            if (failed.exitCode == 0) {
                QVERIFY2(vorntest::readFile(out + "/9.0-002.pck") == rebuilt, qPrintable(where));
            } else {
                const QString changed = vorntest::describeDifference(published, vorntest::snapshotTree(out));
                QVERIFY2(changed.isEmpty(), qPrintable(where + ", the build failed:\n" + changed));
            }
        }
    }
    void childBuild()
    {
        const QString out = qEnvironmentVariable("VORN_CHILD_BUILD");
        if (out.isEmpty())
            QSKIP("run by the tests of a build that is killed or fails");
        // A failed comparison makes the child exit with a code other than 0. That is how the
        // parent learns that the build returned an error.
        QCOMPARE(buildSecond(out, qEnvironmentVariable("VORN_CHILD_SOURCE")), QString());
    }

    void directoryExpansion_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QStringList>("entries");
        // A code on the destination goes to each file found in the folder. Without one, as in the
        // next row, each file gets the code of its own mode.
        QTest::newRow("with code") << "share/data:6644"
                                   << QStringList({"share/data/.hidden:6644", "share/data/a:6644",
                                                   "share/data/sub/b:6644"});
        QTest::newRow("trailing slash, no code")
            << "share/data/" << QStringList({"share/data/.hidden:dat", "share/data/a:4444", "share/data/sub/b:exe"});
        // The root as destination must give paths without a leading slash, "a" and not "/a".
        QTest::newRow("root") << "/" << QStringList({".hidden:dat", "a:4444", "sub/b:exe"});
    }
    void directoryExpansion()
    {
        QFETCH(QString, destination);
        QFETCH(QStringList, entries);
        QTemporaryDir tmp;
        const QString src = tmp.filePath("src");
        // Three modes for the three kinds of code: 0444 has no short name and becomes 4444, 0664
        // becomes dat and 0775 becomes exe.
        QVERIFY(vorntest::writeFile(src + "/a", "a", 0444));
        QVERIFY(vorntest::writeFile(src + "/.hidden", "h", 0664));
        QVERIFY(vorntest::writeFile(src + "/sub/b", "b", 0775));
        QVERIFY(vorntest::writeFile(tmp.filePath("single"), "s"));
        CUpdateData list;
        QList<PackSource> collected;
        QStringList destinations;
        QString error;
        // The first source is given through this variable, so the call also shows that $NAME is
        // replaced in a source path before the folder is walked.
        qputenv("VORN_TEST_SRC", QFile::encodeName(tmp.path()));
        list.collectFiles({destination, "etc/one:dat", "etc/missing"},
                          {"$VORN_TEST_SRC/src", tmp.filePath("single"), tmp.filePath("none")},
                          collected, destinations, false, error);
        const QStringList sources = paths(collected);
        QCOMPARE(error, QString());
        // The folder is replaced by its files at its place in the list, and the single entries
        // follow unchanged. etc/missing stays although its source does not exist: collecting does
        // not report that, packing does.
        QCOMPARE(destinations, entries + QStringList({"etc/one:dat", "etc/missing"}));
        QCOMPARE(sources.mid(0, 3), QStringList({src + "/.hidden", src + "/a", src + "/sub/b"}));
        QCOMPARE(sources.mid(3), QStringList({tmp.filePath("single"), tmp.filePath("none")}));
    }

    // Links in a copied folder are followed: a file behind one is packed
    // under the link's name, and a link back to a folder being walked is left
    // out.
    void directoryExpansionFollowsLinks()
    {
        QTemporaryDir tmp;
        const QString src = tmp.filePath("src");
        // One real file is reached by three names: its own, through the folder link current, and
        // through the link core at the top. The links up and self both lead back to lib, which is
        // being walked when they are met, and following them would not end.
        QVERIFY(vorntest::writeFile(src + "/lib/v2/core.so", "c"));
        QVERIFY(vorntest::makeLink("v2", src + "/lib/current"));
        QVERIFY(vorntest::makeLink("..", src + "/lib/v2/up"));
        QVERIFY(vorntest::makeLink(".", src + "/lib/self"));
        QVERIFY(vorntest::makeLink("lib/current/core.so", src + "/core"));
        CUpdateData list;
        QList<PackSource> collected;
        QStringList destinations;
        QString error;
        list.collectFiles({"d:dat"}, {src}, collected, destinations, false, error);
        const QStringList sources = paths(collected);
        QCOMPARE(error, QString());
        // The same contents appear three times, since the result is a tree of plain files. Both
        // ways into v2 are walked, because current does not lead back to a folder that is still
        // open above it.
        QCOMPARE(destinations, QStringList({"d/core:dat", "d/lib/current/core.so:dat", "d/lib/v2/core.so:dat"}));
        QCOMPARE(sources, QStringList({src + "/core", src + "/lib/current/core.so", src + "/lib/v2/core.so"}));
    }

    // What the walk found is opened again when packed: a file or folder
    // swapped for a link out of the copied folder meanwhile is refused, so
    // the bytes packed are always those of a file inside it.
    void swappedForALinkBeforePacking_data()
    {
        // The first column is what gets replaced by a link, the second the collected file that the
        // error must name. They differ when the folder above the file is swapped.
        QTest::addColumn<QString>("swapped");
        QTest::addColumn<QString>("packed");
        QTest::newRow("file") << "a.txt" << "a.txt";
        QTest::newRow("folder") << "sub" << "sub/b.txt";
    }
    void swappedForALinkBeforePacking()
    {
        QFETCH(QString, swapped);
        QFETCH(QString, packed);
        QTemporaryDir tmp;
        const QString src = tmp.filePath("src");
        QVERIFY(vorntest::writeFile(src + "/a.txt", "a"));
        QVERIFY(vorntest::writeFile(src + "/sub/b.txt", "b"));
        // The outside folder has files of both names, so a swapped link leads to something that
        // can be read. The refusal then cannot come from a file that is missing.
        QVERIFY(vorntest::writeFile(tmp.filePath("canary/a.txt"), "CANARY"));
        QVERIFY(vorntest::writeFile(tmp.filePath("canary/b.txt"), "CANARY"));
        CUpdateData list;
        QList<PackSource> collected;
        QStringList destinations;
        QString error;
        // Collecting and packing are called separately here to make room for the swap between
        // them; the list of sources is complete before anything changes on disk.
        list.collectFiles({"d"}, {src}, collected, destinations, false, error);
        QCOMPARE(error, QString());
        QCOMPARE(paths(collected), QStringList({src + "/a.txt", src + "/sub/b.txt"}));

        QVERIFY(swapped == "sub" ? QDir(src + "/sub").removeRecursively() : QFile::remove(src + "/a.txt"));
        QVERIFY(vorntest::makeLink(swapped == "sub" ? tmp.filePath("canary") : tmp.filePath("canary/a.txt"),
                                   src + "/" + swapped));
        QByteArray bundle;
        QBuffer out(&bundle);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QDataStream stream(&out);
        qint64 total = 0;
        // The sources still hold the paths found by the walk. The check has to happen when they
        // are opened, since by now a path may lead somewhere else.
        list.packFiles(collected, total, stream, false, error);
        QCOMPARE(error, "Source '" + src + "/" + packed + "' lies outside the copied directory '" + src + "'");
        // qCompress puts the length of the data in four bytes before the zlib stream. Leaving them
        // out searches for the stream alone, so the outside bytes would be found whatever length
        // stood before them.
        QVERIFY(!bundle.contains(qCompress("CANARY", 9).mid(4)));
    }

    void failuresLeaveNothing_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("error");
        // The words in capitals stand for paths in the temporary folder, which is not known until
        // the test runs; it puts them in there.
        QTest::newRow("missing source") << "MISSING"
                                        << "Cannot open source file MISSING for reading";
        QTest::newRow("unset variable") << "$VORN_NOT_SET_ANYWHERE/x"
                                        << "Environmental variable $VORN_NOT_SET_ANYWHERE not found";
        QTest::newRow("bundle directory is a file") << "GOOD" << "Cannot open file 'OUT/9.0-002.pck' for writing";
        // This row relies on random data that does not shrink: a source of 1 MiB cannot fit in a
        // bundle limited to 512 KiB.
        QTest::newRow("disk full") << "BIG" << "Cannot open file 'OUT/9.0-002.pck' for writing";
        QTest::newRow("4 GiB") << "HUGE" << "Source file HUGE is too large for an update bundle";
    }
    void failuresLeaveNothing()
    {
        QFETCH(QString, source);
        QFETCH(QString, error);
        QTemporaryDir tmp;
        QString out = tmp.filePath("out");
        QVERIFY(QDir().mkpath(out));
        QVERIFY(vorntest::writeFile(tmp.filePath("good"), "x"));
        // The buffer starts uninitialized but is filled completely: 1048576 bytes are 262144
        // values of four bytes, with no remainder.
        QByteArray noise(1 << 20, Qt::Uninitialized);
        QRandomGenerator(5).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        QVERIFY(vorntest::writeFile(tmp.filePath("big"), noise));
        // Here out becomes a plain file, so no bundle can be created below it. This must come
        // before OUT is replaced in the expected error, which has to name the changed path.
        if (QTest::currentDataTag() == QByteArray("bundle directory is a file")) {
            out = tmp.filePath("good");
        }
        source.replace("MISSING", tmp.filePath("missing"));
        source.replace("GOOD", tmp.filePath("good"));
        source.replace("BIG", tmp.filePath("big"));
        // The comparison needs the word itself, so it stands before the replacement below. The
        // file is made for this row alone; 4 << 30 is 4294967296, one more than an unsigned 32-bit
        // length can hold.
        if (source == "HUGE") {
            QFile huge(tmp.filePath("huge")); // sparse: no 4 GiB are written
            QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(qint64(4) << 30));
        }
        source.replace("HUGE", tmp.filePath("huge"));
        error.replace("HUGE", tmp.filePath("huge"));
        error.replace("MISSING", tmp.filePath("missing"));
        error.replace("OUT", out);
        CUpdateData list;
        // With 9.0-001 listed, 9.0-002 is an ordinary next id, so no row fails because of the
        // sequence. The count of 1 afterwards shows that the failed build added no record.
        auto *first = new CUpdateItem;
        first->id = "9.0-001";
        list.items << first;
        QString result;
        {
            // The limit is set for the full disk alone; the other rows pass RLIM_INFINITY, which
            // is no limit. It ends with the block, before the results are compared.
            vorntest::FileSizeLimit limit(QTest::currentDataTag() == QByteArray("disk full") ? 512 * 1024 : RLIM_INFINITY);
            result = list.makeBundle(out, "9.0-002", false, false, "d", "d", {"a", "b"},
                                     {tmp.filePath("good"), source}, {}, {}, {}, {}, {}, {}, {}, {},
                                     "", false, false);
        }
        QCOMPARE(result, error);
        QCOMPARE(list.count(), 1);
        // Where out is a plain file there is no folder to list. Otherwise it must be empty, hidden
        // files included: no bundle, no part of one and no list.
        if (QFileInfo(out).isDir())
            QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void permissionCodes()
    {
        CUpdateData list;
        // The values are Qt's permission bits, one hex digit each for owner, user, group and
        // others. The two common sets have short names, and any other is written as its digits.
        QCOMPARE(list.permissionCode(0x7775), QStringLiteral(":exe"));
        QCOMPARE(list.permissionCode(0x6664), QStringLiteral(":dat"));
        QCOMPARE(list.permissionCode(0x6644), QStringLiteral(":6644"));
        // The digits are written as they are, without a leading zero to fill up to four.
        QCOMPARE(list.permissionCode(0x755), QStringLiteral(":755"));
    }

    void targetPermissions_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("existingMode"); // 0: the target does not exist
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("formatError");
        // For a file that exists without a code in the entry, its mode decides between the two
        // standard sets and is not copied: 0644 gives 0x6664 and not 0x6644.
        QTest::newRow("existing without execute") << "share/f" << 0644 << 0x6664 << false;
        QTest::newRow("existing with execute") << "share/f" << 0755 << 0x7775 << false;
        QTest::newRow("existing writable by others") << "share/f" << 0666 << 0x6664 << false;
        // A new file without a code is judged by its path. A bin folder further down, as in
        // opt/bin/x/tool, gives execute permission, while a path that begins with bin does not.
        QTest::newRow("new under bin") << "bin/tool" << 0 << 0x6664 << false;
        QTest::newRow("new under a nested bin") << "opt/bin/x/tool" << 0 << 0x7775 << false;
        // A code in the entry wins over the mode of the existing file and over the path, and its
        // case does not matter.
        QTest::newRow("EXEC") << "share/f:EXEC" << 0644 << 0x7775 << false;
        QTest::newRow("Data") << "bin/tool:Data" << 0 << 0x6664 << false;
        QTest::newRow("hex") << "share/f:6644" << 0 << 0x6644 << false;
        // An unknown code is reported and then treated as if none had been given, so this path
        // still gets execute permission from its nested bin folder. The malformed codes further
        // down fall back in the same way, to 0x6664 for share/f.
        QTest::newRow("rw") << "opt/bin/x/tool:rw" << 0 << 0x7775 << true;
        // No code from a package makes a file writable by others.
        QTest::newRow("writable by others") << "share/f:7777" << 0 << 0x7775 << false;
        QTest::newRow("beyond the permission bits") << "share/f:17775" << 0 << 0x6664 << true;
        // 8 is a valid hex digit, but one permission digit goes up to 7, as read, write and
        // execute add up to 4 + 2 + 1.
        QTest::newRow("not a permission digit") << "share/f:6648" << 0 << 0x6664 << true;
        QTest::newRow("negative") << "share/f:-1" << 0 << 0x6664 << true;
    }
    void targetPermissions()
    {
        QFETCH(QString, entry);
        QFETCH(int, existingMode);
        QFETCH(int, expected);
        QFETCH(bool, formatError);
        QTemporaryDir root;
        // The entry is split into path and code, and parts has a single element when there is no
        // code. Rows with a format error must have one, as the expected message uses parts.at(1).
        const QStringList parts = entry.split(':', Qt::SkipEmptyParts);
        const QString target = root.filePath(parts.first());
        if (existingMode)
            QVERIFY(vorntest::writeFile(target, "x", unsigned(existingMode)));
        CUpdateData list;
        // Collects the lines the list object logs. It has to be set before the call, as the format
        // error is reported there and not in the return value.
        vorntest::LogSink view;
        QVERIFY(list.setLogView(&view));
        QFile file(target);
        QCOMPARE(list.targetPermissions(file, parts.first(), QDir(root.path()), parts, false), expected);
        // For a new file nothing was created below root beforehand, so the folder found here was
        // made by targetPermissions itself.
        QVERIFY(QFileInfo(QFileInfo(target).absolutePath()).isDir());
        QCOMPARE(view.lines.isEmpty(), !formatError);
        if (formatError)
            QCOMPARE(view.lines.first(), " *** permissions format error: '" + parts.first() + ":" + parts.at(1) + "'");
    }

    // A link at the target counts as what it leads to; a dangling one as missing.
    void targetPermissionsBehindALink()
    {
        QTemporaryDir root;
        QVERIFY(vorntest::writeFile(root.filePath("lib/tool-1"), "t", 0755));
        // The link text is relative to the folder the link is in, so from bin it leads to
        // lib/tool-1. The expected 0x7775 can only come from the mode of that file, since bin/tool
        // as a new file would get 0x6664.
        QVERIFY(vorntest::makeLink("../lib/tool-1", root.filePath("bin/tool")));
        QVERIFY(vorntest::makeLink("nowhere", root.filePath("bin/gone")));
        CUpdateData list;
        QFile tool(root.filePath("bin/tool"));
        QCOMPARE(list.targetPermissions(tool, "bin/tool", QDir(root.path()), {"bin/tool"}, false), 0x7775);
        QFile gone(root.filePath("bin/gone"));
        QCOMPARE(list.targetPermissions(gone, "bin/gone", QDir(root.path()), {"bin/gone"}, false), 0x6664);
        // Working out the permissions must not change any: the file behind the link keeps 0755 and
        // does not become 0775.
        QCOMPARE(vorntest::fileMode(root.filePath("lib/tool-1")), 0755u);
    }
};

// The class is defined in a source file and uses Q_OBJECT, so the moc file has to be included
// after it, as done on the next line.
VORN_TEST_MAIN(TestBundleWriter)
#include "tst_bundlewriter.moc"
