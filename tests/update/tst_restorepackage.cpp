// Restore packages: what is saved before a bundle is applied, and applying
// an update and then its restore package gives back the very same tree.
#include "packagebytes.h"
#include "testmain.h"
#include "treesnapshot.h"
#include "umaskguard.h"

#include "update/updatedata.h"

#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// The package as Qt reads it, with its records inflated.
struct Package : vorntest::QtReadPackage
{
    // Filled by readPackage(), one inflated element per entry of records and in the same order, so
    // it can be compared index by index with the copy list.
    QList<QByteArray> contents;
};

// Reads the package with Qt's own reader rather than through CUpdateData, so the checks on a
// package do not depend on the code that wrote it.
Package readPackage(const QString &path)
{
    Package p;
    // The cast assigns just the base part of p, which leaves contents as an empty list for the
    // loop below to fill.
    static_cast<vorntest::QtReadPackage &>(p) = vorntest::readWithQt(path);
    for (const QByteArray &record : p.records)
        p.contents << qUncompress(record);
    return p;
}

// A scratch installation for one test. The installation root, the restore directory inside it, the
// source files of an update and the folder for its bundles share one temporary directory, and
// restores is the list in which the restore packages are recorded. Nothing is shared between two
// instances, so the tests can run in any order.
class Installation
{
public:
    // The strings are built from m_tmp, and restoreDir lies inside root, as in a real
    // installation; that is why tree() has to filter it out again.
    Installation()
        : root(m_tmp.filePath("inst"))
        , restoreDir(m_tmp.filePath("inst/VORN/restore"))
        , source(m_tmp.filePath("src"))
        , bundles(m_tmp.filePath("dl"))
    {
        QDir().mkpath(restoreDir);
        QDir().mkpath(source);
        QDir().mkpath(bundles);
        // Both values must agree with what the tests look for on disk: rst() builds its name with
        // the same suffix, and the tests read or list restores.xml by name.
        restores.listFileName = "restores.xml";
        restores.suffix = ".rst";
    }
    QString at(const QString &relative) const { return root + "/" + relative; }
    // The default id is the one that save() uses, so after a save inst.rst() is the package just
    // made.
    QString rst(const QString &id = "9.0-001") const { return restoreDir + "/" + id + ".rst"; }

    // Makes a restore package directly, without applying any bundle, from the six lists an update
    // would carry. The result is the engine's error text; the tests take an empty string as
    // success.
    QString save(const QStringList &copy, const QStringList &replace, const QStringList &remove,
                 const QStringList &backup, const QStringList &permissions, const QStringList &links)
    {
        return restores.makeRestorePackage("9.0-001", restoreDir, root + "/", "01.02.24", "desc", "msg",
                                           copy, replace, remove, backup, permissions, links,
                                           {"cmd"}, true, false);
    }

    // The tree without the restore directory, which the engine fills.
    vorntest::TreeSnapshot tree() const
    {
        // The filter drops every key that begins with VORN, not just VORN/restore, so a change to
        // a program file below VORN/bin goes unnoticed by the comparisons that use this tree.
        auto snap = vorntest::snapshotTree(root);
        for (auto it = snap.begin(); it != snap.end();) {
            // erase() already returns the iterator of the next entry; advancing after it as well
            // would skip an entry and could step past the end.
            if (it.key().startsWith("VORN"))
                it = snap.erase(it);
            else
                ++it;
        }
        return snap;
    }

    // Must stay declared before the strings: members are initialised in order of declaration, and
    // the constructor calls m_tmp.filePath() for them. Its destructor removes the whole scratch
    // tree.
    QTemporaryDir m_tmp;
    QString root, restoreDir, source, bundles;
    CUpdateData restores;
};

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the slot of the same name without that ending. Each test builds its own Installation, either
// saves directly or applies a bundle, and then looks at the package, the list or the tree.
class TestRestorePackage : public QObject
{
    Q_OBJECT
private slots:
    void newFilesAreRemovedAndReplacedOnesSaved()
    {
        Installation inst;
        QVERIFY(vorntest::writeFile(inst.at("bin/tool"), "tool v1", 0755));
        QVERIFY(vorntest::writeFile(inst.at("share/both"), "both", 0600));
        // This link is not passed to save(), so it must not turn up among the saved links,
        // although it lies beside one that does.
        QVERIFY(vorntest::makeLink("../bin/tool", inst.at("share/dangling-not")));
        QVERIFY(vorntest::makeLink("nowhere", inst.at("share/dangling")));
        // The same path may stand in several lists: share/both is copied, replaced and removed
        // here, yet must be saved just once. share/new.dat does not exist, so undoing the update
        // means removing it.
        QCOMPARE(inst.save({"share/new.dat", "bin/tool:exe", "share/both", "share/dangling"},
                           {"share/absent", "share/both:6644"}, {"share/both"}, {}, {}, {}),
                 QString());
        const Package p = readPackage(inst.rst());
        QCOMPARE(p.format, 2);
        QCOMPARE(p.id, QStringLiteral("9.0-001"));
        QCOMPARE(p.message, QStringLiteral("msg"));
        QCOMPARE(p.commands, QStringList({"cmd"}));
        // A dangling link counts as missing, and comes back as a link; a
        // missing replace target leaves no trace.
        QCOMPARE(p.remove, QStringList({"share/new.dat", "share/dangling"}));
        QCOMPARE(p.linkNames, QStringList({"share/dangling"}));
        QCOMPARE(p.linkTargets, QStringList({"nowhere"}));
        // The codes are the modes found on disk, not those the update asks for: share/both is 0600
        // and gives 6600, although its replace entry says 6644. The first digit repeats the
        // owner's, so 0755 becomes 7755.
        QCOMPARE(p.copy, QStringList({"share/both:6600", "bin/tool:7755"}));
        QCOMPARE(p.contents, QList<QByteArray>({"both", "tool v1"}));
        QVERIFY(p.backup.isEmpty());
        QVERIFY(p.replace.isEmpty());

        // Making the package also enters it in the list in memory; the fields checked next are
        // those of that entry.
        QCOMPARE(inst.restores.count(), 1);
        const CUpdateItem *item = inst.restores.items.first();
        QVERIFY(!item->onhold && !item->blocking);
        // size is the length of the package file itself, while fullsize counts the saved contents
        // before compression: 4 bytes of "both" and 7 of "tool v1".
        QCOMPARE(item->size, int(QFileInfo(inst.rst()).size()));
        QCOMPARE(item->fullsize, 4 + 7);
        // A second, fresh object reads the list back, which proves that the entry was written to
        // restores.xml and not merely kept in memory.
        CUpdateData onDisk;
        QCOMPARE(onDisk.readUpdatesFile(inst.restoreDir + "/restores.xml", false), QString());
        QCOMPARE(onDisk.items.first()->checksum, item->checksum);
    }

    void linksPermissionsAndDirectories()
    {
        Installation inst;
        QVERIFY(vorntest::writeFile(inst.at("lib/libx.so.1"), "lib"));
        QVERIFY(vorntest::makeLink("libx.so.1", inst.at("lib/libx.so")));
        QVERIFY(vorntest::writeFile(inst.at("lib/plain"), "plain", 0640));
        QVERIFY(vorntest::writeFile(inst.at("old/a"), "a", 0644));
        QVERIFY(vorntest::makeLink("a", inst.at("old/link")));
        QVERIFY(vorntest::writeFile(inst.at("doc/x"), "x", 0600));
        // Several items must leave no entry of their own: the missing backup path, the ":" items,
        // and the permission entry for lib/libx.so, which is a link. That link is also in the link
        // list and exists already, so it is saved as a link.
        QCOMPARE(inst.save({}, {}, {"old"}, {"missing", ":", "lib/libx.so.1", ":"},
                           {"doc:exe", "lib/libx.so:exe"}, {"lib/libx.so", "bin/new", "lib/plain"}),
                 QString());
        const Package p = readPackage(inst.rst());
        // A directory is saved file by file, and links in it as links.
        QCOMPARE(p.copy, QStringList({"old/a:6644", "lib/libx.so.1:6644", "lib/plain:6640"}));
        // Links by their place in the installation and, inside it, relative
        // to their folder: a server's package serves any installation.
        QCOMPARE(p.linkNames, QStringList({"old/link", "lib/libx.so"}));
        // Names and targets pair up by position: old/link points to a, and lib/libx.so to
        // libx.so.1.
        QCOMPARE(p.linkTargets, QStringList({"a", "libx.so.1"}));
        // A link over a missing path or a plain file is undone by removal;
        // the plain file comes back from the copy list.
        QCOMPARE(p.remove, QStringList({"bin/new", "lib/plain"}));
        // The directory's own code first, then each entry below it; a removed
        // directory's code comes back the same way.
        QCOMPARE(p.permissions, QStringList({"doc:7755", "doc/x:6600", "old:7755", "old/a:6644"}));
    }

    // sub is a link inside the installation that leads to a folder beside it, so sub/f looks like
    // an installation path but is a file elsewhere. Neither its contents nor its mode may be
    // saved.
    void nothingOutsideTheRootIsSaved()
    {
        Installation inst;
        const QString outside = inst.m_tmp.filePath("outside");
        QVERIFY(vorntest::writeFile(outside + "/f", "private", 0600));
        QVERIFY(vorntest::writeFile(inst.at("share/own"), "own", 0644));
        QVERIFY(vorntest::makeLink(outside, inst.at("sub")));
        // Such a path is passed over without an error, and the rest of the list is still saved:
        // share/own follows it and must be in the package.
        QCOMPARE(inst.save({}, {}, {}, {"sub/f", "share/own"}, {"sub/f:exe"}, {}), QString());
        const Package p = readPackage(inst.rst());
        QCOMPARE(p.copy, QStringList({"share/own:6644"}));
        QCOMPARE(p.contents, QList<QByteArray>({"own"}));
        QVERIFY(p.permissions.isEmpty());
    }

    // A restore package copies installation files: it is readable by others
    // only when everything it copies is already, where it lies (the file, and
    // each folder on the way to it lets others in), so a private file's copy
    // stays private while the server's restore packages, made on an
    // installation as users have it, can be published.
    void packageModeFollowsWhatItHolds_data()
    {
        QTest::addColumn<unsigned>("fileMode");
        QTest::addColumn<unsigned>("folderMode");
        QTest::addColumn<bool>("link");  // a link in that folder is saved, not the file
        QTest::addColumn<bool>("over");  // an earlier package of the id is there, private
        QTest::addColumn<unsigned>("packageMode");
        QTest::newRow("public") << 0644u << 0755u << false << false << 0644u;
        // The mode has to be worked out anew for each package; keeping that of the file being
        // overwritten would leave this one at 0600.
        QTest::newRow("public, over a private package") << 0644u << 0755u << false << true << 0644u;
        QTest::newRow("private file") << 0600u << 0755u << false << false << 0600u;
        QTest::newRow("private folder") << 0644u << 0700u << false << false << 0600u;
        // With 0711 others can pass through the folder but not list it. The file's own 0644 is not
        // enough then: the package would reveal a name they cannot see, so it stays private.
        QTest::newRow("folder others may not list") << 0644u << 0711u << false << false << 0600u;
        // A link has no useful mode of its own, so here the folder alone must make the package
        // private.
        QTest::newRow("link in a private folder") << 0644u << 0700u << true << false << 0600u;
    }
    void packageModeFollowsWhatItHolds()
    {
        QFETCH(unsigned, fileMode);
        QFETCH(unsigned, folderMode);
        QFETCH(bool, link);
        QFETCH(bool, over);
        // A fixed umask keeps the expected modes independent of the environment; under 077, for
        // example, a newly created file could not come out as 0644.
        const vorntest::UmaskGuard umask(022);
        Installation inst;
        // Public in each row and saved along with the other entry, so the private rows show that a
        // single private item decides for the whole package.
        QVERIFY(vorntest::writeFile(inst.at("share/pub"), "public", 0644));
        QVERIFY(vorntest::writeFile(inst.at("etc/x/file"), "x", fileMode));
        QVERIFY(!link || vorntest::makeLink("file", inst.at("etc/x/link")));
        // The folder gets its mode after the files in it are made, because writing etc/x/file is
        // what creates it.
        QVERIFY(::chmod(QFile::encodeName(inst.at("etc/x")).constData(), folderMode) == 0);
        QVERIFY(!over || vorntest::writeFile(inst.rst(), "earlier", 0600));
        QCOMPARE(inst.save({}, {"share/pub", link ? "etc/x/link" : "etc/x/file"}, {}, {}, {}, {}), QString());
        // QTEST compares with the packageMode column of the current row. The folder is opened up
        // again afterwards, whatever mode the row gave it.
        QTEST(vorntest::fileMode(inst.rst()), "packageMode");
        ::chmod(QFile::encodeName(inst.at("etc/x")).constData(), 0755);
    }

    // Reading a FIFO would wait for ever: the update that would take one
    // away is refused before anything changes.
    void specialFileRefusesTheUpdate()
    {
        Installation inst;
        QVERIFY(QDir().mkpath(inst.at("share")));
        QCOMPARE(mkfifo(QFile::encodeName(inst.at("share/pipe")).constData(), 0644), 0);
        QVERIFY(vorntest::writeFile(inst.source + "/pipe", "a file now"));
        CUpdateData server;
        // Targets and source files are two parallel lists: share/pipe in the installation is to
        // receive the contents of the source file pipe.
        QCOMPARE(server.makeBundle(inst.bundles, "9.0-001", false, false, "d", "d", {"share/pipe"},
                                   {inst.source + "/pipe"}, {}, {}, {}, {}, {}, {}, {}, {}, "", false, false),
                 QString());
        // The restore package is made as part of applying the bundle, from the list and directory
        // passed here. The error names the installed pipe, not the new file, so it comes from the
        // saving step.
        QCOMPARE(server.applyBundle("9.0-001", server.items.first()->checksum, inst.bundles, inst.root,
                                    &inst.restores, inst.restoreDir, false, false),
                 "Cannot open source file " + inst.at("share/pipe") + " for reading");
        // lstat() looks at the entry without opening it, so the check cannot block on the FIFO,
        // and S_ISFIFO tells it from a regular file put in its place.
        struct stat st;
        QCOMPARE(lstat(QFile::encodeName(inst.at("share/pipe")).constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
        QVERIFY(!QFile::exists(inst.rst()));
    }

    // A name that an entry cannot carry, in a folder the update removes or
    // re-permissions: saved, it would come back as another file (or, read
    // with "\" as "/", from outside the installation), so the update is
    // refused before anything changes.
    void nameAnEntryCannotCarryRefusesTheUpdate_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("link");
        QTest::addColumn<QStringList>("remove");
        QTest::addColumn<QStringList>("permissions");
        // Saved as it is, the path would read share/user:7777, which is also how an entry writes
        // file share/user with code 7777.
        QTest::newRow("colon") << "user:7777" << false << QStringList{"share"} << QStringList();
        // With "/" for "\" this is share/../../outside, which from the root leads to the file
        // named outside next to the installation.
        QTest::newRow("backslash") << "..\\..\\outside" << false << QStringList{"share"} << QStringList();
        QTest::newRow("link with a colon") << "l:dat" << true << QStringList{"share"} << QStringList();
        // Nothing is removed in this row: changing the permissions of share is enough, since the
        // modes of the entries below the folder have to be saved too.
        QTest::newRow("re-permissioned") << "user:7777" << false << QStringList() << QStringList{"share:exe"};
    }
    void nameAnEntryCannotCarryRefusesTheUpdate()
    {
        QFETCH(QString, name);
        QFETCH(bool, link);
        QFETCH(QStringList, remove);
        QFETCH(QStringList, permissions);
        Installation inst;
        // The file that the colon rows would overwrite on restore if the name were cut at the
        // colon; its contents differ so that a mix-up would show.
        QVERIFY(vorntest::writeFile(inst.at("share/user"), "suite"));
        QVERIFY(link ? vorntest::makeLink("user", inst.at("share/" + name))
                     : vorntest::writeFile(inst.at("share/" + name), "the user's"));
        QVERIFY(vorntest::writeFile(inst.m_tmp.filePath("outside"), "OUTSIDE"));
        QVERIFY(vorntest::writeFile(inst.source + "/x", "new"));
        CUpdateData server;
        // The new file x has nothing to do with the awkward name. It is there to show that the
        // refusal stops the whole update: the tree comparison below would report x if it had been
        // copied.
        QCOMPARE(server.makeBundle(inst.bundles, "9.0-001", false, false, "d", "d", {"x"}, {inst.source + "/x"},
                                   {}, {}, remove, {}, permissions, {}, {}, {}, "", false, false),
                 QString());
        const auto before = inst.tree();
        QCOMPARE(server.applyBundle("9.0-001", server.items.first()->checksum, inst.bundles, inst.root,
                                    &inst.restores, inst.restoreDir, false, false),
                 "Source file '" + inst.at("share/" + name) + "' has a name that a bundle entry cannot carry");
        QCOMPARE(vorntest::describeDifference(before, inst.tree()), QString());
        QVERIFY(!QFile::exists(inst.rst()));
        // A refused update must leave no entry in the list either, or the list would offer a
        // restore package that does not exist.
        QCOMPARE(inst.restores.count(), 0);
    }

    void laterIdInTheRestoreListStopsTheUpdate()
    {
        Installation inst;
        QVERIFY(vorntest::writeFile(inst.at("share/a"), "old"));
        // The list holds 9.0-005 while the bundle is 9.0-001. Restore packages undo updates in
        // sequence, so an earlier id cannot be slipped in beneath a later one.
        auto *later = new CUpdateItem;
        later->id = "9.0-005";
        inst.restores.items << later;
        QVERIFY(vorntest::writeFile(inst.source + "/a", "new"));
        CUpdateData server;
        QCOMPARE(server.makeBundle(inst.bundles, "9.0-001", false, false, "d", "d", {"share/a"},
                                   {inst.source + "/a"}, {}, {}, {}, {}, {}, {}, {}, {}, "", false, false),
                 QString());
        const auto before = inst.tree();
        QCOMPARE(server.applyBundle("9.0-001", server.items.first()->checksum, inst.bundles, inst.root,
                                    &inst.restores, inst.restoreDir, false, false),
                 QStringLiteral("Non-sequential update id (found in existing range)"));
        QCOMPARE(vorntest::describeDifference(before, inst.tree()), QString());
        // The id is checked before anything is written: neither a changed file nor a restore
        // package may remain.
        QVERIFY(!QFile::exists(inst.rst()));
    }

    // The full round trip: a tree with varied modes, links, hidden and read-only files is
    // recorded, updated by one bundle that uses copies, replacements, removals, permissions and
    // links, and restored from the package made on the way. Comparing whole snapshots catches
    // contents, modes and link targets that a check of single files would miss.
    void applyThenRemoveGivesBackTheTree()
    {
        Installation inst;
        QVERIFY(vorntest::writeFile(inst.at("bin/tool"), "tool v1", 0755));
        QVERIFY(vorntest::writeFile(inst.at("bin/readonly"), "ro", 0444));
        QVERIFY(vorntest::writeFile(inst.at("lib/libx.so.1"), "libx 1"));
        QVERIFY(vorntest::makeLink("libx.so.1", inst.at("lib/libx.so")));
        QVERIFY(vorntest::writeFile(inst.at("share/data/a.txt"), "a", 0644));
        QVERIFY(vorntest::writeFile(inst.at("share/data/sub/b.txt"), "b", 0600));
        QVERIFY(vorntest::writeFile(inst.at("share/data/sub/.hidden"), "h", 0640));
        QVERIFY(vorntest::makeLink("../a.txt", inst.at("share/data/sub/link")));
        QVERIFY(vorntest::writeFile(inst.at("share/keep"), "keep", 0644));
        QVERIFY(vorntest::writeFile(inst.at("doc/manual"), "manual", 0644));
        QVERIFY(vorntest::writeFile(inst.at("doc/deep/page"), "page", 0600));
        QVERIFY(vorntest::writeFile(inst.at("etc/conf"), "conf v1", 0640));
        QVERIFY(vorntest::writeFile(inst.at("VORN/bin/vornsm"), "program", 0755));
        // QFileDevice::Permissions takes one hexadecimal digit each for owner, user, group and
        // others, so 0x7700 is mode 0700 and 0x7750 is 0750.
        QVERIFY(QFile::setPermissions(inst.at("doc/deep"), QFileDevice::Permissions(0x7700)));
        // Private folders that the update removes.
        QVERIFY(QFile::setPermissions(inst.at("share/data"), QFileDevice::Permissions(0x7750)));
        QVERIFY(QFile::setPermissions(inst.at("share/data/sub"), QFileDevice::Permissions(0x7700)));
        // Taken after the last mode is set, since this snapshot is what the restored tree has to
        // equal.
        const auto original = inst.tree();

        QVERIFY(vorntest::writeFile(inst.source + "/tool", "tool v2", 0755));
        QVERIFY(vorntest::writeFile(inst.source + "/new.dat", "new"));
        QVERIFY(vorntest::writeFile(inst.source + "/libz.so", "libz"));
        QVERIFY(vorntest::writeFile(inst.source + "/conf", "conf v2"));
        CUpdateData server;
        // One case per kind of change: bin/tool is overwritten, two files are new, etc/conf is
        // replaced while etc/absent has nothing to replace, a folder and a read-only file are
        // removed, lib/libx.so gets another target and bin/newlink is new.
        QCOMPARE(server.makeBundle(
                     inst.bundles, "9.0-001", false, false, "01.02.24", "an update",
                     {"bin/tool:exe", "share/new.dat", "lib/libz.so"},
                     {inst.source + "/tool", inst.source + "/new.dat", inst.source + "/libz.so"},
                     {"etc/conf:6644", "etc/absent"}, {inst.source + "/conf", inst.source + "/conf"},
                     {"share/data", "bin/readonly"}, {"share/keep"}, {"doc:exe", "share/keep:exe"},
                     {"lib/libx.so", "bin/newlink"}, {"libz.so", "tool"}, {}, "", false, false),
                 QString());

        // The root is deliberately given in a roundabout form that leads back to inst.root; the
        // paths in the restore package must still come out relative to the installation.
        QCOMPARE(server.applyBundle("9.0-001", server.items.first()->checksum, inst.bundles,
                                    inst.root + "/VORN/../", &inst.restores, inst.restoreDir, false, false),
                 QString());
        // These checks prove that the update really took effect. Without them, an update that did
        // nothing would pass the comparison with the original.
        const auto updated = inst.tree();
        QCOMPARE(updated.value("bin/tool").contents, QByteArray("tool v2"));
        QCOMPARE(updated.value("lib/libx.so").linkTarget, QStringLiteral("libz.so"));
        QCOMPARE(updated.value("etc/conf").mode, 0644u);
        // The entry for doc reaches down to the files in its subfolders: page was 0600 before.
        QCOMPARE(updated.value("doc/deep/page").mode, 0775u);
        QVERIFY(!updated.contains("share/data"));
        QVERIFY(updated.contains("bin/newlink"));
        QCOMPARE(inst.restores.count(), 1);

        // The restore list vouches for its own package.
        QCOMPARE(inst.restores.applyBundle("9.0-001", QString(), inst.restoreDir, inst.root, nullptr,
                                           QString(), false, true),
                 QString());
        QCOMPARE(vorntest::describeDifference(original, inst.tree()), QString());
        // Hidden entries are listed too, so a leftover temporary file would show. The package and
        // its list stay in place after the restore.
        QCOMPARE(QDir(inst.restoreDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({"9.0-001.rst", "restores.xml"}));
    }

    // What the update leaves alone under an exclusion group it leaves alone
    // when it is taken out: a file made there later (an optional component
    // installed meanwhile) stays, with its mode.
    void excludedPathsStayWhenTheUpdateIsTakenOut()
    {
        Installation inst;
        QVERIFY(vorntest::writeFile(inst.at("share/opt/p"), "p", 0644));
        QVERIFY(vorntest::writeFile(inst.source + "/x", "x"));
        QVERIFY(vorntest::writeFile(inst.source + "/y", "y"));
        CUpdateData server;
        // The sixth list names bin/opt-tool, which this test does not create, and the folder
        // share/opt/. Of the three targets, share/opt/x and the mode of share/opt/p fall under
        // that folder, and just share/y is outside it.
        QCOMPARE(server.makeBundle(inst.bundles, "9.0-001", false, false, "d", "d", {"share/opt/x", "share/y"},
                                   {inst.source + "/x", inst.source + "/y"}, {}, {}, {},
                                   {"bin/opt-tool", ":", "share/opt/", ":"}, {"share/opt/p:exe"}, {}, {}, {}, "",
                                   false, false),
                 QString());
        QCOMPARE(server.applyBundle("9.0-001", server.items.first()->checksum, inst.bundles, inst.root,
                                    &inst.restores, inst.restoreDir, false, false),
                 QString());
        // The bundle carries x and a new mode for p, but neither may be applied: x is not created,
        // and p keeps 0644.
        QVERIFY(!QFileInfo::exists(inst.at("share/opt/x")));
        QCOMPARE(vorntest::fileMode(inst.at("share/opt/p")), 0644u);
        const Package p = readPackage(inst.rst());
        // The restore package must match what was really done. An entry for share/opt/x here would
        // delete the component's file when the update is taken out.
        QCOMPARE(p.remove, QStringList({"share/y"}));
        QVERIFY(p.copy.isEmpty());
        QVERIFY(p.permissions.isEmpty());

        // Plays the part of a component installed after the update, with a file at the very path
        // that was skipped and a new mode on p.
        QVERIFY(vorntest::writeFile(inst.at("share/opt/x"), "the component's", 0644));
        QVERIFY(QFile::setPermissions(inst.at("share/opt/p"), QFileDevice::Permissions(0x7755)));
        QCOMPARE(inst.restores.applyBundle("9.0-001", QString(), inst.restoreDir, inst.root, nullptr, QString(),
                                           false, true),
                 QString());
        QCOMPARE(vorntest::readFile(inst.at("share/opt/x")), QByteArray("the component's"));
        // 0755 is the mode set after the update; going back to 0644 would mean that the restore
        // had touched an excluded path.
        QCOMPARE(vorntest::fileMode(inst.at("share/opt/p")), 0755u);
        QVERIFY(!QFileInfo::exists(inst.at("share/y")));
    }

    // A replace, like a copy, takes the place of a folder that the removal
    // emptied; taking the update out gives the folder back.
    void replacedFolderComesBack()
    {
        Installation inst;
        QVERIFY(vorntest::writeFile(inst.at("x/a"), "a", 0640));
        // An uncommon folder mode, so that a folder merely created anew on restore, without its
        // saved mode, would fail the last comparison.
        QVERIFY(QFile::setPermissions(inst.at("x"), QFileDevice::Permissions(0x7750)));
        const auto original = inst.tree();
        QVERIFY(vorntest::writeFile(inst.source + "/x", "a file now"));
        CUpdateData server;
        // The bundle removes x/a, not x, and replaces x with a file. The folder is in the way
        // until the removal has emptied it, so removing has to come before replacing.
        QCOMPARE(server.makeBundle(inst.bundles, "9.0-001", false, false, "d", "d", {}, {}, {"x"},
                                   {inst.source + "/x"}, {"x/a"}, {}, {}, {}, {}, {}, "", false, false),
                 QString());
        QCOMPARE(server.applyBundle("9.0-001", server.items.first()->checksum, inst.bundles, inst.root,
                                    &inst.restores, inst.restoreDir, false, false),
                 QString());
        QCOMPARE(inst.tree().value("x").contents, QByteArray("a file now"));
        // The way back has the reverse conflict: the file x must go before the folder x can be
        // made again to hold a, with 0750 on the folder and 0640 on the file.
        QCOMPARE(inst.restores.applyBundle("9.0-001", QString(), inst.restoreDir, inst.root, nullptr, QString(),
                                           false, true),
                 QString());
        QCOMPARE(vorntest::describeDifference(original, inst.tree()), QString());
    }
};

// The class is declared in a source file, so the moc output has to be included below it; without
// that, the functions that Q_OBJECT declares would be missing at link time.
VORN_TEST_CORE_MAIN(TestRestorePackage)
#include "tst_restorepackage.moc"
