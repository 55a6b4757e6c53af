// Deriving the next update from build trees and from published bundles, the
// next id, the summary, and withdrawing and releasing updates.
#include "descriptionrecord.h"
#include "faultchild.h"
#include "filesizelimit.h"
#include "logsink.h"
#include "testmain.h"
#include "treesnapshot.h"
#include "unprivileged.h"

#include "update/description.h"
#include "update/updatedata.h"

#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Output lists of one comparison. copyDestinations and copySources run in parallel: entry i of the
// one says where the file goes and with which permission code, entry i of the other which file is
// taken. The lists are passed by reference and may be used for several calls, so what an earlier
// call left in them matters.
struct Diff
{
    QStringList copyDestinations, copySources, removeList, permissionList;
};

// Runs in a directory of its own for the lifetime of the guard: the derived
// description file is written to the current directory.
class CurrentDir
{
public:
    // The initialiser saves the path before the body changes it. Declare a guard after the
    // QTemporaryDir it points into: locals are destroyed in reverse order, so the process has left
    // the directory by the time it is deleted.
    explicit CurrentDir(const QString &path) : m_saved(QDir::currentPath()) { QDir::setCurrent(path); }
    ~CurrentDir() { QDir::setCurrent(m_saved); }

private:
    QString m_saved;
};

// An update directory whose list holds the given records ("id" or "id*" for
// on hold), without bundles.
void writeList(const QString &dir, const QStringList &ids)
{
    // QVERIFY and QCOMPARE return only from the function they stand in. When this helper fails the
    // test is marked as failed, but the caller runs on.
    CUpdateData list;
    for (const QString &shorthand : ids) {
        auto *item = new CUpdateItem;
        item->id = shorthand;
        // "9.0-004*" becomes the id "9.0-004" on hold. The asterisk has to go before the lines
        // below build the date and the description from the id, since summary() expects texts such
        // as "d9.0-003" there.
        item->onhold = shorthand.endsWith('*');
        if (item->onhold)
            item->id.chop(1);
        item->date = "d" + item->id;
        item->description = "about " + item->id;
        item->fullsize = 100;
        list.items.append(item);
    }
    QVERIFY(QDir().mkpath(dir));
    QCOMPARE(list.writeUpdatesFile(dir + "/updates.xml"), QString());
}

// The reverse of writeList, giving the same shorthand back so that a test can compare the two
// directly. A list that cannot be read yields one entry that no test uses as an id, so it is not
// mistaken for an empty list.
QStringList listedIds(const QString &dir)
{
    CUpdateData list;
    if (!list.readUpdatesFile(dir + "/updates.xml", false).isEmpty())
        return {"<unreadable>"};
    QStringList ids;
    for (const CUpdateItem *item : list.items)
        ids << item->id + (item->onhold ? "*" : "");
    return ids;
}

// Arguments that make setpriv run a command as user and group 65534. The supplementary groups are
// dropped as well, since a group kept from root could still open a file that is meant to be
// unreadable.
const QStringList asNobody({"--reuid=65534", "--regid=65534", "--clear-groups"});

// Runs "test -x" on this very program as the other user, which fails when setpriv is missing and
// also when a folder on the way to the program is closed to that user. The check for root comes
// first, so setpriv is not started at all without it.
bool nobodyCanRunThis()
{
    const QString self = QCoreApplication::applicationFilePath();
    return geteuid() == 0 && QProcess::execute("setpriv", asNobody + QStringList({"test", "-x", self})) == 0;
}

// Runs childDiff on the two trees as an unprivileged user, so that what
// cannot be read really cannot.
void diffAsNobody(const QString &oldTree, const QString &newTree, QByteArray *out)
{
    // The test program starts itself with childDiff as the one function to run. The two trees
    // travel in the environment, and Qt Test's own report goes to /dev/null, so that standard
    // output carries just what the comparison and childDiff print.
    const QString self = QCoreApplication::applicationFilePath();
    QProcess child;
    child.setProgram("setpriv");
    child.setArguments(asNobody + QStringList({self, "childDiff", "-o", "/dev/null,txt"}));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VORN_DIFF_OLD", oldTree);
    env.insert("VORN_DIFF_NEW", newTree);
    child.setProcessEnvironment(env);
    child.start();
    QVERIFY(child.waitForFinished(30000));
    *out = child.readAllStandardOutput();
    // The output is stored before the exit code is checked, so a failing child's own text becomes
    // the failure message and the caller has it too.
    QVERIFY2(child.exitCode() == 0, out->constData());
}


// The tree as the engine leaves it for the given one: files with the
// permissions an installation gives them (never writable by others), links
// relative to their folder and inside the tree, folders without their
// permissions.  A link also carries where it leads, so that one whose text
// stays the same but leads elsewhere differs.
vorntest::TreeSnapshot asInstalled(const QString &root, bool installing = true)
{
    // With installing false the tree is one the engine has already written. Then only links and
    // folder modes are brought to the common form, and the files keep the modes found on disk, so
    // that a wrong mode shows up as a difference.
    vorntest::TreeSnapshot snapshot = vorntest::snapshotTree(root);
    // canonicalFilePath below also resolves links in the path of the temporary directory, so the
    // root must be resolved the same way or no link would count as inside.
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    for (auto it = snapshot.begin(); it != snapshot.end(); ++it) {
        vorntest::TreeEntry &e = it.value();
        if (e.kind == 'l') {
            const QString folder = QFileInfo(realRoot + "/" + it.key()).path();
            const QString leadsTo = QFileInfo(realRoot + "/" + it.key()).canonicalFilePath();
            // The slash after the root matters: without it a sibling folder such as "new2" would
            // count as lying inside "new".
            const bool inside = leadsTo == realRoot || leadsTo.startsWith(realRoot + "/");
            e.contents = inside ? QDir(realRoot).relativeFilePath(leadsTo).toUtf8() : "<outside>";
            // Follows the link's text one part at a time and notes whether it ever rises above the
            // root. For "d/l" with the target "../../new/a" the depth starts at 1, goes to 0 and
            // then to -1, so the link climbs out even though "new/a" leads back in.
            int depth = it.key().count('/');
            bool climbsOut = false;
            for (const QString &part : e.linkTarget.split('/', Qt::SkipEmptyParts)) {
                depth += part == ".." ? -1 : part == "." ? 0 : 1;
                climbsOut = climbsOut || depth < 0;
            }
            // Only such a climbing link gets a new text. "d/l" from the example above leads to "a"
            // in the tree and is expected as "../a", while a relative link that stays inside keeps
            // the text it has.
            if (installing && inside && !QDir::isAbsolutePath(e.linkTarget) && climbsOut)
                e.linkTarget = QDir(folder).relativeFilePath(leadsTo);
        }
        if (e.kind == 'd') {
            e.mode = 0;
        } else if (!installing) {
            // Skips the absolute links too. One that is still absolute in an installation is left
            // as it is and so differs from the relative form expected of it.
            continue;
        } else if (e.kind == 'f') {
            // Works out the mode an installation gives from the one in the tree. 0600 and 0644
            // become 0664, 0666 gains nothing from the first step and loses the write bit for
            // others in the last, giving 0664, and 0777 has an execute bit and becomes 0775. Bits
            // above the lowest nine are dropped.
            unsigned mode = e.mode & 0777;
            if (mode & 0664)
                mode |= 0664;
            if (mode & 0111)
                mode = 0775;
            e.mode = mode & ~0002u;
        } else if (e.kind == 'l' && QDir::isAbsolutePath(e.linkTarget)) {
            // relativeFilePath compares the two paths as text, so an absolute target below root
            // comes out relative to the link's folder: "lib/current" leading to "lib/v2" under
            // root is expected as "v2".
            e.linkTarget = QDir(QFileInfo(root + "/" + it.key()).path()).relativeFilePath(e.linkTarget);
        }
    }
    return snapshot;
}

// Drops the folders of snapshot that hold nothing but folders and that other
// lacks: bundles and restore packages carry no folders of their own.
void dropEmptyFolders(vorntest::TreeSnapshot *snapshot, const vorntest::TreeSnapshot &other)
{
    // The first pass collects every folder above an entry that is not a folder: "d/e/f" adds "d/e"
    // and "d". What is missing from this set holds folders at most.
    QSet<QString> holding;
    for (auto it = snapshot->cbegin(); it != snapshot->cend(); ++it) {
        if (it->kind == 'd')
            continue;
        for (QString p = it.key(); p.contains('/');) {
            p.truncate(p.lastIndexOf('/'));
            holding.insert(p);
        }
    }
    // erase returns the iterator to the next entry, so the loop steps on by itself only when
    // nothing was erased. A folder that other has as well is kept, empty or not.
    for (auto it = snapshot->begin(); it != snapshot->end();) {
        if (it->kind == 'd' && !holding.contains(it.key()) && !other.contains(it.key()))
            it = snapshot->erase(it);
        else
            ++it;
    }
}

// What differs between the installation and the new tree with the user's
// files beside it, apart from emptied folders the new tree lacks.
QString leftAfterApplying(const QString &newTree, const QString &root, const QString &userTree = QString())
{
    // The user's entries go in last and replace an entry of the same name, so where the user and
    // the suite both have a file, the user's is the one that must be found.
    vorntest::TreeSnapshot expected = asInstalled(newTree);
    if (!userTree.isEmpty()) {
        const vorntest::TreeSnapshot user = asInstalled(userTree);
        for (auto it = user.cbegin(); it != user.cend(); ++it)
            expected.insert(it.key(), it.value());
    }
    // Empty folders are dropped on this side only. A folder left over in the installation is
    // forgiven, while one that the new tree has and the installation lacks is still reported.
    vorntest::TreeSnapshot now = asInstalled(root, false);
    dropEmptyFolders(&now, expected);
    return vorntest::describeDifference(expected, now);
}

// Links as where they lead, for trees of the same root: a link comes back
// with its target relative to its folder.
vorntest::TreeSnapshot withLinkDestinations(vorntest::TreeSnapshot snapshot, const QString &root)
{
    // The destination is worked out from text alone, without looking at the disk, because one of
    // the two snapshots describes a state that is gone by then. "v1" in a link at "lib/cur" and
    // "../lib/v1" there both come out as "lib/v1". The snapshot is a copy, so the caller's stays
    // as it was.
    for (auto it = snapshot.begin(); it != snapshot.end(); ++it) {
        if (it->kind != 'l')
            continue;
        const QString folder = QFileInfo(root + "/" + it.key()).path();
        const QString leadsTo = QDir::cleanPath(QDir::isAbsolutePath(it->linkTarget)
                                                    ? it->linkTarget
                                                    : folder + "/" + it->linkTarget);
        it->linkTarget = QDir(root).relativeFilePath(leadsTo);
    }
    return snapshot;
}

// What differs between the installation and what it was before the update:
// contents, kinds, modes and where links lead.
QString leftAfterRemoving(const vorntest::TreeSnapshot &before, const QString &root)
{
    const vorntest::TreeSnapshot now = vorntest::snapshotTree(root);
    return vorntest::describeDifference(withLinkDestinations(before, root), withLinkDestinations(now, root));
}

// An installation's restore list.
struct RestoreList : CUpdateData
{
    RestoreList()
    {
        // With these two values the engine keeps its list in restores.xml and its packages under
        // the suffix .rst, where a plain CUpdateData in these tests uses updates.xml and .pck.
        // They must be set before anything is read or written.
        listFileName = QStringLiteral("restores.xml");
        suffix = QStringLiteral(".rst");
    }
};

// A folder reached by two links from the one before, at every level.
QStringList linkLattice(int levels)
{
    // Level i is a folder s<i> with a file f and two links, a and b, that both lead to level i+1.
    // With 10 levels there are 2 to the 9th, or 512, ways from s0 to s9, so a walk that went
    // through links would multiply its work at each level. The last level gets no links, as they
    // would lead nowhere.
    QStringList entries;
    for (int i = 0; i < levels; ++i) {
        entries << QString("f|s%1/f|%1").arg(i);
        if (i + 1 < levels)
            entries << QString("l|s%1/a|../s%2").arg(i).arg(i + 1)
                    << QString("l|s%1/b|../s%2").arg(i).arg(i + 1);
    }
    return entries;
}

// The path ends in a slash and is empty for depth 0, so a name can be put straight behind it.
// Depth 150 gives 300 characters.
QString deepPath(int depth)
{
    return QString("d/").repeated(depth);
}

// A chain of folders with a second folder beside each, which the walk must
// come back to: more folders wait at once than it keeps open.
QStringList deepAndWide(int depth, const QString &contents)
{
    // Depth 3 gives "e/x", "d/e/x" and "d/d/e/x": at each level the folder e stands beside the
    // folder d that leads further down.
    QStringList entries;
    for (int i = 0; i < depth; ++i)
        entries << "f|" + deepPath(i) + "e/x|" + contents;
    return entries;
}
// One step of the update road on an installation: the update applied, with
// the restore package made here first, or taken out with that package.
QString runStep(const QString &step, const QString &root, const QString &bundles, const QString &restoreDir,
                const QString &checksum)
{
    // The list is read anew from disk for each step, so a step that ran in another process and was
    // killed there hands on just what it had written. The true accepts a folder without a list,
    // which is what the first apply finds.
    RestoreList restores;
    const QString read = restores.readUpdatesFile(restoreDir + "/restores.xml", true);
    if (!read.isEmpty())
        return read;
    if (step == "apply") {
        CUpdateData list;
        return list.applyBundle("9.0-001", checksum, bundles, root, &restores, restoreDir, false, false);
    }
    // A step of another name than "apply" is taken as the removal. It gets no restore list and no
    // restore folder, so it has nowhere to record a package of its own, and it passes an empty
    // checksum.
    return restores.applyBundle("9.0-001", QString(), restoreDir, root, nullptr, QString(), false, true);
}

// An installation for one run of the fault table, in a folder of its own:
// the tree, a folder outside it, the fetched bundle and the restore folder.
struct FaultRun
{
    // In the initialisers base means the parameter, which hides the member. All four folders lie
    // side by side below it, so deleting base clears a whole run at once, and outside is no part
    // of the installation's tree.
    explicit FaultRun(const QString &base)
        : base(base), root(base + "/inst"), outside(base + "/outside"), bundles(base + "/dl"),
          restore(base + "/restore")
    {
    }
    QString base, root, outside, bundles, restore;
    QString step(const QString &name, const QString &checksum) const
    {
        return runStep(name, root, bundles, restore, checksum);
    }
    bool recorded() const
    {
        // Reads the list from disk with a new object, which makes it fit for judging what a killed
        // child left behind. A missing list counts as empty and gives false, and so does one that
        // cannot be read.
        RestoreList restores;
        return restores.readUpdatesFile(restore + "/restores.xml", true).isEmpty() && restores.findItem("9.0-001");
    }
};
} // namespace

// Each test builds its trees in a temporary directory of its own, so no test relies on another or
// on their order. childDiff and childStep are slots like the rest, but skip themselves in a normal
// run: other tests start this program again with one of them as the only function and pass the
// input in environment variables.
class TestDerivation : public QObject
{
    Q_OBJECT
private slots:
    void nextId_data()
    {
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("next");
        QTest::newRow("first") << "9.0-000" << "9.0-001";
        QTest::newRow("carry") << "9.0-009" << "9.0-010";
        QTest::newRow("two digits") << "9.0-041" << "9.0-042";
        // The next number, 10, needs two places where 9 had one, so it takes the hyphen's place as
        // well: "-9" is replaced by "10". The result still sorts later, since '1' comes after '-'
        // in the fourth position.
        QTest::newRow("run widens over the separator") << "9.0-9" << "9.010";
        QTest::newRow("no digits") << "test" << "test_1";
        QTest::newRow("letters after the number") << "9.0-001a" << "9.0-001a_1";
        // 10 would sort before 9, because the strings are compared character by character, so "_1"
        // is appended instead.
        QTest::newRow("would sort before") << "9" << "9_1";
        // The number after 003 lands on the hyphen behind it: 4 replaces '-' and the length stays
        // the same. As '4' sorts after '-', the new id is still the greater one.
        QTest::newRow("non-digits after the number") << "9.0-003-" << "9.0-0034";
        // A number with more digits than a 64-bit integer holds cannot be counted up and is
        // treated like an id without a number.
        QTest::newRow("number too large") << "9.0-99999999999999999999999" << "9.0-99999999999999999999999_1";
    }
    void nextId()
    {
        QFETCH(QString, last);
        QFETCH(QString, next);
        QCOMPARE(nextUpdateId(last), next);
        QVERIFY(next > last); // the bundle writer insists on growing ids
    }

    void diffOfSmallTrees()
    {
        QTemporaryDir tmp;
        const QString o = tmp.filePath("old");
        const QString n = tmp.filePath("new");
        // An odd size, so that reading in blocks of any even size ends with a short piece. The
        // changed byte lies in the last five, and both files are equally long, so only a
        // comparison down to the end finds it.
        const QByteArray big(3 * 1024 * 1024 + 5, 'b');
        QByteArray bigChanged = big;
        bigChanged[bigChanged.size() - 2] = 'c'; // in the last piece
        for (const QString &t : {o, n}) {
            QVERIFY(vorntest::writeFile(t + "/same.txt", "same", 0664));
            QVERIFY(vorntest::writeFile(t + "/big.same", big, 0664));
            QVERIFY(vorntest::writeFile(t + "/.hidden", "h", 0664));
        }
        // Three ways to differ: changed.txt has the same length and another last byte, grown.txt
        // another length, and bin/run below the same bytes with another mode. Only the first two
        // are copied, while bin/run goes into the permission list.
        QVERIFY(vorntest::writeFile(o + "/changed.txt", "abcd", 0664));
        QVERIFY(vorntest::writeFile(n + "/changed.txt", "abce", 0664));
        QVERIFY(vorntest::writeFile(o + "/big.changed", big, 0664));
        QVERIFY(vorntest::writeFile(n + "/big.changed", bigChanged, 0664));
        QVERIFY(vorntest::writeFile(o + "/grown.txt", "ab", 0664));
        QVERIFY(vorntest::writeFile(n + "/grown.txt", "abc", 0664));
        QVERIFY(vorntest::writeFile(o + "/bin/run", "#!", 0664));
        QVERIFY(vorntest::writeFile(n + "/bin/run", "#!", 0775));
        QVERIFY(vorntest::writeFile(o + "/gone/deep.txt", "x", 0664));
        QVERIFY(vorntest::writeFile(o + "/gone.txt", "x", 0664));
        QVERIFY(vorntest::writeFile(n + "/added/tool", "t", 0755));
        QVERIFY(vorntest::writeFile(n + "/added/readme", "r", 0600));

        CUpdateData data;
        vorntest::LogSink sink;
        QVERIFY(data.setLogView(&sink));
        Diff d;
        d.permissionList = QStringList({"kept:dat"}); // appended to, never cleared
        d.removeList = QStringList({"cleared"});
        QCOMPARE(data.diffTrees(o, n, d.copyDestinations, d.copySources, d.removeList,
                                d.permissionList, false),
                 QString());
        QCOMPARE(d.copySources,
                 QStringList({"added/readme", "added/tool", "big.changed", "changed.txt", "grown.txt"}));
        // Entry for entry these belong to the sources above. The asterisk appears where the log
        // lines below show the file's own path. The codes name a class and not the exact mode: the
        // 0600 file is "dat" and the 0755 one "exe".
        QCOMPARE(d.copyDestinations, QStringList({"*:dat", "*:exe", "*:dat", "*:dat", "*:dat"}));
        // A dropped folder's files go one by one: the folder itself may hold
        // more in an installation.
        QCOMPARE(d.removeList, QStringList({"gone.txt", "gone/deep.txt"}));
        QCOMPARE(d.permissionList, QStringList({"kept:dat", "bin/run:exe"}));
        QVERIFY(sink.contains(" ... new:    'added/tool:exe'"));
        QVERIFY(sink.contains(" ... differ: 'big.changed:dat'"));
        QVERIFY(sink.contains(" ... permissions: 'bin/run:exe'"));
        QVERIFY(sink.contains(" ... remove:   'gone.txt'"));

        // A file's own code, unlike the installation's, is taken as it is.
        QCOMPARE(data.permissionCodeOf(QFileInfo(n + "/added/readme")), QStringLiteral(":6600"));
        // The digits are Qt's permission flags in hexadecimal, for the owner, the current user,
        // the group and the others. The owner's digit therefore comes twice when the test owns the
        // file: mode 0755 reads 7755.
        QCOMPARE(data.permissionCodeOf(QFileInfo(n + "/added/tool")), QStringLiteral(":7755"));

        // Without an old tree every file is new.
        QCOMPARE(data.listTree(n, d.copyDestinations, d.copySources, false), QString());
        // All nine files of the new tree. The five sources of the comparison before are gone, so
        // listTree starts these lists afresh instead of adding to them.
        QCOMPARE(d.copySources.count(), 9);
        QVERIFY(sink.contains(" ... added:    'bin/run:exe'"));
    }

    void namesADescriptionCannotCarry_data()
    {
        QTest::addColumn<QString>("name");
        // This name lies in a subfolder, which shows that the whole relative path is checked and
        // that the message quotes all of it. The colon is also what parts path and code in entries
        // such as "bin/run:exe".
        QTest::newRow("colon") << "lib/a:b";
        QTest::newRow("less-than") << "x<y";
        QTest::newRow("comment mark") << "#notes";
        QTest::newRow("keyword mark") << "!x";
        QTest::newRow("leading blank") << " a";
        QTest::newRow("trailing blank") << "a ";
        QTest::newRow("line feed") << "a\nb";
    }
    void namesADescriptionCannotCarry()
    {
        QFETCH(QString, name);
        QTemporaryDir tmp;
        const QString o = tmp.filePath("old");
        const QString n = tmp.filePath("new");
        QVERIFY(vorntest::writeFile(n + "/ok.txt", "x", 0664));
        QVERIFY(vorntest::writeFile(o + "/ok.txt", "x", 0664));
        // The name passes through three states: only in the new tree it would have to be copied,
        // in both trees alike it needs no entry, and only in the old tree it would have to be
        // removed. ok.txt stays in both throughout, so neither tree vanishes.
        QVERIFY(vorntest::writeFile(n + "/" + name, "x", 0664));
        const QString refused = "'" + name + "' cannot be written in an update description file";
        CUpdateData data;
        Diff d;
        QCOMPARE(data.listTree(n, d.copyDestinations, d.copySources, false), refused);
        QCOMPARE(data.diffTrees(o, n, d.copyDestinations, d.copySources, d.removeList,
                                d.permissionList, false),
                 refused);
        // Present in both alike, it goes into no list and is no trouble.
        QVERIFY(vorntest::writeFile(o + "/" + name, "x", 0664));
        QCOMPARE(data.diffTrees(o, n, d.copyDestinations, d.copySources, d.removeList,
                                d.permissionList, false),
                 QString());
        // Only in the old tree it would be a removal.
        QVERIFY(QFile::remove(n + "/" + name));
        QCOMPARE(data.diffTrees(o, n, d.copyDestinations, d.copySources, d.removeList,
                                d.permissionList, false),
                 refused);
    }

    void unreadableFileIsLeftOut()
    {
        if (geteuid() != 0)
            QSKIP("needs root to drop to another user");
        // The comparison runs in a child as an unprivileged user, so the
        // unreadable file really cannot be read.
        QTemporaryDir tmp;
        // QTemporaryDir makes a directory that only its owner may enter. It is opened to others
        // here, or the child could not reach the trees at all and would fail for the wrong reason.
        QVERIFY(QFile::setPermissions(tmp.path(), QFileDevice::Permissions(0x7755)));
        const QString o = tmp.filePath("old");
        const QString n = tmp.filePath("new");
        QVERIFY(vorntest::writeFile(o + "/secret", "a", 0664));
        QVERIFY(vorntest::writeFile(n + "/secret", "b", 0600));
        QVERIFY(vorntest::writeFile(n + "/open", "c", 0664));
        if (!nobodyCanRunThis())
            QSKIP("this build cannot be run by an unprivileged user");
        QByteArray out;
        diffAsNobody(o, n, &out);
        // "secret" exists in both trees with different bytes. It must show up neither as a source
        // nor as a removal, only in the note, and the comparison goes on to the end without an
        // error.
        QCOMPARE(out, " ... new:    'open:dat'\n !!! can't open '" + QFile::encodeName(n)
                          + "/secret'\nsources: open\nremove: \n");
    }

    void unreadableFolderIsNoRemoval()
    {
        if (!nobodyCanRunThis())
            QSKIP("needs root and a build an unprivileged user can run");
        QTemporaryDir tmp;
        QVERIFY(QFile::setPermissions(tmp.path(), QFileDevice::Permissions(0x7755)));
        const QString o = tmp.filePath("old");
        const QString n = tmp.filePath("new");
        QVERIFY(vorntest::writeFile(o + "/kept", "a", 0664));
        QVERIFY(vorntest::writeFile(o + "/private/f", "a", 0664));
        QVERIFY(vorntest::writeFile(o + "/closed/g", "a", 0664));
        QVERIFY(vorntest::writeFile(n + "/kept", "a", 0664));
        QVERIFY(vorntest::writeFile(n + "/private/f", "a", 0664));
        // Only the owner, root here, may now enter the folder. The new tree has no "closed", so
        // its file g would be a removal if the child could see it.
        QVERIFY(QFile::setPermissions(o + "/closed", QFileDevice::Permissions(0x7000)));

        // Unreadable in the new tree: its files are unknown, not removed.
        QVERIFY(QFile::setPermissions(n + "/private", QFileDevice::Permissions(0x7000)));
        QByteArray out;
        diffAsNobody(o, n, &out);
        // An unreadable folder in the new tree ends the comparison with an error and leaves both
        // lists empty. The old tree's unreadable folder below costs only a note, and the
        // comparison succeeds.
        QCOMPARE(out, "error: 'private' is a directory that cannot be read\nsources: \nremove: \n");

        // Unreadable in the old tree: left out, with a note.
        QVERIFY(QFile::setPermissions(n + "/private", QFileDevice::Permissions(0x7755)));
        diffAsNobody(o, n, &out);
        QCOMPARE(out, " !!! 'closed' is a directory that cannot be read, left out\nsources: \nremove: \n");
    }

    void childDiff()
    {
        const QString o = qEnvironmentVariable("VORN_DIFF_OLD");
        if (o.isEmpty())
            QSKIP("run by unreadableFileIsLeftOut");
        CUpdateData data;
        Diff d;
        const QString error = data.diffTrees(o, qEnvironmentVariable("VORN_DIFF_NEW"), d.copyDestinations,
                                             d.copySources, d.removeList, d.permissionList, true);
        // The error is printed and not turned into a test failure, so the child still exits with
        // 0. The parent compares the whole text, error included.
        if (!error.isEmpty())
            std::printf("error: %s\n", qPrintable(error));
        std::printf("sources: %s\nremove: %s\n", qPrintable(d.copySources.join(',')),
                    qPrintable(d.removeList.join(',')));
        // Standard output is a pipe here and is buffered in blocks. Flushing puts the text out at
        // this point, whatever happens while the program ends.
        std::fflush(stdout);
    }

    void linksInTheTree()
    {
        QTemporaryDir tmp;
        const QString n = tmp.filePath("new");
        QVERIFY(vorntest::writeFile(n + "/lib/v2/core.so", "core", 0664));
        QVERIFY(vorntest::makeLink("v2", n + "/lib/current"));
        // From lib/v2 this leads to the root of the tree, so following it would walk the whole
        // tree again without end.
        QVERIFY(vorntest::makeLink("../..", n + "/lib/v2/up")); // a cycle
        QVERIFY(vorntest::makeLink("../v2", n + "/lib/v2/self")); // a cycle to its own directory
        QVERIFY(vorntest::makeLink("lib/v2/core.so", n + "/core.so"));
        QVERIFY(vorntest::makeLink(n + "/lib/v2", n + "/abs")); // absolute, inside

        // Each file once, at its own path; links as links, each target
        // relative to its link's folder, as the engine writes it.
        CUpdateData data;
        Diff d;
        QStringList names, targets;
        QCOMPARE(data.listTree(n, d.copyDestinations, d.copySources, false, &names, &targets), QString());
        QCOMPARE(d.copySources, QStringList({"lib/v2/core.so"}));
        QCOMPARE(names, QStringList({"abs", "core.so", "lib/current", "lib/v2/self", "lib/v2/up"}));
        // Entry for entry the targets of the names above. The absolute link "abs" comes out as
        // "lib/v2", while the relative targets, the two cycles among them, keep their text.
        QCOMPARE(targets, QStringList({"lib/v2", "lib/v2/core.so", "v2", "../v2", "../.."}));

        // What a link leads to must lie inside the tree.
        const QString outside = tmp.filePath("private/key");
        QVERIFY(vorntest::writeFile(outside, "secret"));
        QVERIFY(vorntest::makeLink(outside, n + "/lib/key"));
        // The message names the link by its path in the tree but its target by the resolved path.
        // Each offending entry is deleted before the next call, so that each expected message can
        // have only one cause.
        QCOMPARE(data.listTree(n, d.copyDestinations, d.copySources, false),
                 "'lib/key' is a link to '" + QFileInfo(outside).canonicalFilePath()
                     + "' outside the tree");
        QVERIFY(vorntest::makeLink(tmp.filePath("private"), n + "/shared"));
        QVERIFY(QFile::remove(n + "/lib/key"));
        QCOMPARE(data.listTree(n, d.copyDestinations, d.copySources, false),
                 "'shared' is a link to '" + QFileInfo(tmp.filePath("private")).canonicalFilePath()
                     + "' outside the tree");
        QVERIFY(QFile::remove(n + "/shared"));
        QVERIFY(vorntest::makeLink("nowhere", n + "/broken"));
        QCOMPARE(data.listTree(n, d.copyDestinations, d.copySources, false),
                 QStringLiteral("'broken' is a link that leads nowhere"));
        QVERIFY(QFile::remove(n + "/broken"));

        Diff e;
        // A missing old tree is an error and is not read as an empty one, which would turn every
        // file of the new tree into an addition.
        QCOMPARE(data.diffTrees(tmp.filePath("none"), n, e.copyDestinations, e.copySources,
                                e.removeList, e.permissionList, false),
                 QStringLiteral("Cannot read directory '") + tmp.filePath("none") + "/'");
        // A FIFO would block its reader for ever.
        QCOMPARE(mkfifo(QFile::encodeName(n + "/lib/pipe").constData(), 0644), 0);
        QVERIFY(QDir().mkpath(tmp.filePath("old")));
        QCOMPARE(data.diffTrees(tmp.filePath("old"), n, e.copyDestinations, e.copySources,
                                e.removeList, e.permissionList, false),
                 QStringLiteral("'lib/pipe' is neither a file nor a directory"));
        QVERIFY(QFile::remove(n + "/lib/pipe"));

        // The old tree is only read: a link out of it is no trouble.
        QVERIFY(vorntest::writeFile(tmp.filePath("old/lib/v2/core.so"), "core", 0664));
        QVERIFY(vorntest::makeLink(outside, tmp.filePath("old/key")));
        // A link there that the new tree lacks goes, as a link.
        QCOMPARE(data.diffTrees(tmp.filePath("old"), n, e.copyDestinations, e.copySources,
                                e.removeList, e.permissionList, false),
                 QString());
        QVERIFY(e.copySources.isEmpty());
        // core.so is the same in both trees, so nothing is copied. The removal names the link
        // "key" itself, though the file it leads to lies outside the tree.
        QCOMPARE(e.removeList, QStringList({"key"}));
    }

    void deriveAgainstAnOldTree()
    {
        QTemporaryDir tmp;
        // An empty list gives the first id, 9.0-001, which the file name below relies on.
        writeList(tmp.filePath("updates"), {});
        const QString o = tmp.filePath("old");
        const QString n = tmp.filePath("new");
        QVERIFY(vorntest::writeFile(o + "/a.txt", "1", 0664));
        QVERIFY(vorntest::writeFile(o + "/b.txt", "1", 0664));
        QVERIFY(vorntest::writeFile(n + "/a.txt", "2", 0664));
        QVERIFY(vorntest::writeFile(n + "/bin/tool", "t", 0775));
        QVERIFY(vorntest::writeFile(tmp.filePath("skeleton.txt"), "Line one\nZ\u00fcrich\n"));
        QVERIFY(QDir().mkpath(tmp.filePath("work")));
        CurrentDir here(tmp.filePath("work"));

        CUpdateData data;
        QCOMPARE(data.deriveDescription(tmp.filePath("updates"), n, o, tmp.filePath("skeleton.txt"), false),
                 QString());
        // getRemovedId hands back the id of the update just derived, the same call that gives the
        // withdrawn id after withdrawLastUpdate.
        QCOMPARE(data.getRemovedId(), QStringLiteral("9.0-001"));
        const auto d = vorntest::readDescription(tmp.filePath("work/9.0-001.dsc"));
        QCOMPARE(d.error, QString());
        QCOMPARE(d.id, QStringLiteral("9.0-001"));
        // A derived description starts on hold.
        QVERIFY(d.onhold);
        QVERIFY(!d.blocking);
        // The two lines of the skeleton are joined by a blank, the line feed at the end leaves
        // none behind, and the text is read as UTF-8.
        QCOMPARE(d.description, QString::fromUtf8("Line one Z\u00fcrich"));
        QCOMPARE(d.sourceBase, n + "/");
        QCOMPARE(d.copyDestinations, QStringList({"a.txt:dat", "bin/tool:exe"}));
        QCOMPARE(d.copySources, QStringList({n + "/a.txt", n + "/bin/tool"}));
        QCOMPARE(d.removeList, QStringList({"b.txt"}));

        // The next id follows the list; no skeleton gives the built-in table.
        writeList(tmp.filePath("updates"), {"9.0-009"});
        QCOMPARE(data.deriveDescription(tmp.filePath("updates"), n, QString(), QString(), false),
                 QString());
        const auto e = vorntest::readDescription(tmp.filePath("work/9.0-010.dsc"));
        QCOMPARE(e.error, QString());
        // Without a skeleton the text starts with the built-in table. Without an old tree both
        // files of the new tree are copied and nothing is removed.
        QVERIFY(e.description.startsWith("{table} {tr}"));
        QCOMPARE(e.copySources.count(), 2);
        QVERIFY(e.removeList.isEmpty());
        {
            // A full disk leaves the description that was there.
            const QByteArray before = vorntest::readFile(tmp.filePath("work/9.0-010.dsc"));
            // Writing past 100 bytes fails while this guard lives, so the old contents are read
            // before it. The message names the file without a folder, since it is written to the
            // current directory.
            vorntest::FileSizeLimit full(100);
            QCOMPARE(data.deriveDescription(tmp.filePath("updates"), n, QString(), QString(), false),
                     QStringLiteral(" *** cannot open file '9.0-010.dsc' for writing"));
            QCOMPARE(vorntest::readFile(tmp.filePath("work/9.0-010.dsc")), before);
        }

        QCOMPARE(data.deriveDescription(tmp.filePath("nothing"), n, o, QString(), false),
                 "Cannot open file\n     " + tmp.filePath("nothing") + "/updates.xml"
                     + "\n     to read. For first update in series, use '-f' option.");
    }

    // Derived, built and applied with the project's own code, an update turns
    // a copy of the old tree into the new one, and deriving again finds
    // nothing; removed again, with the restore package the installation made
    // or with the server's, made on a fresh installation, it gives the old
    // tree back.  A user's files beside the suite's stay through both.  What
    // the formats cannot carry is refused with nothing written.
    void roundTrip_data()
    {
        // A tree is a list of entries "kind|path|rest". For f the rest is the contents and, if
        // given, the octal mode; l has the link's target, d the mode, p makes a FIFO, and s is
        // used for the file too large for a bundle.
        QTest::addColumn<QStringList>("oldTree");
        QTest::addColumn<QStringList>("newTree");
        QTest::addColumn<QString>("error"); // "NEW" stands for the new tree
        QTest::addColumn<QString>("newName");
        QTest::addColumn<QStringList>("userFiles"); // in the installations only
        QTest::addColumn<QString>("applyError");    // "ROOT" stands for the installation
        // In the installations only, "name|existing": name becomes another
        // name of existing; a name beginning with "OUT/" lies in a folder
        // beside the installation.
        QTest::addColumn<QStringList>("hardLinks");
        QTest::addColumn<QString>("installName"); // put in front of the installations' names
        using L = QStringList;
        // The defaults let an ordinary row name just its two trees. The values must be streamed in
        // the order in which the columns were added above, because Qt Test matches them by
        // position.
        const auto row = [](const char *tag, const L &oldTree, const L &newTree, const QString &error = QString(),
                            const QString &newName = "new", const L &userFiles = L(),
                            const QString &applyError = QString(), const L &hardLinks = L(),
                            const QString &installName = QString()) {
            QTest::newRow(tag) << oldTree << newTree << error << newName << userFiles << applyError << hardLinks
                               << installName;
        };
        row("link dropped", {"f|lib/v2/core.so|core", "l|lib/current|v2"}, {"f|lib/v2/core.so|core"});
        row("link retargeted", {"f|v1/core.so|one", "l|current|v1"},
            {"f|v1/core.so|one", "f|v2/core.so|two", "l|current|v2"});
        row("folder becomes a file", {"f|x/a|a", "d|x|750", "f|keep|k"}, {"f|x|x", "f|keep|k"});
        row("file becomes a folder", {"f|x|x", "f|keep|k"}, {"f|x/a|a", "f|keep|k2"});
        // Two levels of folders have to be made where a file stood, not just one.
        row("file becomes a deeper folder", {"f|x|x"}, {"f|x/y/a|a"});
        row("link becomes a folder", {"f|v1/core.so|one", "l|current|v1"},
            {"f|v1/core.so|one", "f|current/core.so|two"});
        // Seen through the old link, current/core.so already exists with the same bytes. A
        // comparison that followed the link would find nothing to copy, and the file would be
        // missing once the link is gone.
        row("link to a folder becomes a folder holding a file of that name",
            {"f|v1/core.so|one", "l|current|v1"}, {"f|v1/core.so|one", "f|current/core.so|one"});
        row("folder becomes a link", {"f|v1/core.so|one", "f|current/core.so|one"},
            {"f|v1/core.so|one", "l|current|v1"});
        row("three kinds change at once", {"f|x|x", "f|y/a|a", "l|cur|v1", "f|v1/c|c"},
            {"f|x/a|a", "f|y|y", "f|cur/a|a", "f|v1/c|c"});
        row("file becomes a link", {"f|a|1", "f|b|2"}, {"f|a|1", "l|b|a", "f|c|3"});
        row("link becomes a file", {"f|a|1", "l|b|a"}, {"f|a|1", "f|b|2"});
        row("dangling link of the old tree becomes a file", {"f|a|1", "l|b|nowhere"}, {"f|a|1", "f|b|2"});
        // The installations are called "fresh", "local" and "server". Copied as it is, the link
        // would lead from them into the folder "new" beside them, so its text has to be rewritten
        // to "../a".
        row("link that climbs out and back in by the tree's name", {"f|a|1"}, {"f|a|2", "l|d/l|../../new/a"});
        row("absolute link inside the tree", {"f|lib/v2/core.so|c"},
            {"f|lib/v2/core.so|c2", "l|lib/current|ROOT/lib/v2"});
        // None of these files may end up writable by others: f and g are expected with 0664 and
        // bin/run with 0775.
        row("writable by others", {"f|f|x|664"}, {"f|f|x|666", "f|g|y|666", "f|bin/run|r|777"});
        // bin/run changes only its mode and needs a permission entry, lib/a stays as it is, and
        // doc changes both, so its new mode comes with the copied file.
        row("permissions only where contents stay", {"f|bin/run|#!|664", "f|lib/a|a|644", "f|doc|d|664"},
            {"f|bin/run|#!|775", "f|lib/a|a|644", "f|doc|d2|600", "f|.hidden|h|600"});
        row("folder with a link inside dropped", {"f|gone/a|a", "l|gone/l|a", "d|gone/empty", "f|k|k"},
            {"f|k|k2"});
        // The old folder may stay behind: leftAfterApplying leaves out folders that hold no file
        // and that the new tree lacks.
        row("empty folder dropped", {"d|e", "f|a|1"}, {"f|a|2"});
        row("empty folder filled", {"d|logs", "f|a|1"}, {"f|a|1", "f|logs/x|x"});
        row("folders holding only folders filled", {"d|d/e|700", "d|d/k", "f|a|1"},
            {"f|a|1", "f|d/e/f|x", "d|d/e|700", "f|d/k/n/g|y", "f|new/deep/h|z"});
        row("dropped folder keeps a user's file", {"f|plugins/p1.so|p", "f|keep|k"}, {"f|keep|k2"}, {}, "new",
            {"f|plugins/user-settings.ini|u"});
        // The suite drops x/a, but the user's file still stands in the folder, which therefore
        // cannot make room for the file x. The apply must refuse and leave the installation as it
        // was.
        row("a user's file in a folder that becomes a file", {"f|x/a|a", "f|keep|k"}, {"f|x|x", "f|keep|k"}, {},
            "new", {"f|x/user.ini|u"},
            "Cannot open file 'ROOT/x' for writing: the folder there holds 'ROOT/x/user.ini'");
        row("a user's file in a folder that becomes a link", {"f|v1/c|c", "f|cur/c|c"},
            {"f|v1/c|c", "l|cur|v1", "f|k|k"}, {}, "new", {"f|cur/mine|m"},
            "Cannot create link 'ROOT/cur' to 'v1': the folder there holds 'ROOT/cur/mine'");
        // Removed while the link still stands, the update would take the
        // user's file behind it.
        row("a user's file behind a link that the update makes a folder", {"f|lib/v1/a.so|a", "l|lib/cur|v1"},
            {"f|lib/v1/a.so|a", "f|lib/cur/a.so|a", "f|lib/cur/notes.txt|n"}, {}, "new", {"f|lib/v1/notes.txt|mine"});
        // In the installations tool2 is a second name of tool, and doc2 of doc, but the update
        // changes only tool and doc. Writing into the existing file would change the other names
        // with it, inside and outside, so the changed files must get a file of their own.
        row("hard links inside and outside the installation",
            {"f|bin/tool|t1|775", "f|bin/tool2|t1|775", "f|doc|d1", "f|doc2|d1"},
            {"f|bin/tool|t2|775", "f|bin/tool2|t1|775", "f|doc|d2", "f|doc2|d1"}, {}, "new", {}, {},
            {"bin/tool2|bin/tool", "OUT/tool|bin/tool", "doc2|doc", "OUT/doc|doc"});
        // Read with "\" as "/", the installation's own restore package would
        // pack the files of another folder.
        row("installation path holding a backslash", {"f|a|1", "f|sub/b|2"}, {"f|a|2", "f|sub/b|3", "f|c|4"}, {},
            "new", {}, {}, {}, "inst\\");
        row("link lattice", {"f|s0/f|old"}, linkLattice(10));
        row("deep tree", {"f|" + deepPath(150) + "x|1", "f|" + deepPath(100) + "y|1"},
            {"f|" + deepPath(150) + "x|2", "f|" + deepPath(150) + "z|3"});
        row("deep and wide tree", deepAndWide(200, "1"), deepAndWide(200, "2"));

        // From here on the rows expect the derivation to be refused, with nothing written to the
        // work or the updates folder.
        row("only a link changes", {"f|v1/a|1", "f|v2/a|2", "l|current|v1"},
            {"f|v1/a|1", "f|v2/a|2", "l|current|v2"},
            "Only links or permissions change, which an update cannot carry without a file to copy or remove");
        row("link to nothing", {}, {"f|a|1", "l|broken|nowhere"}, "'broken' is a link that leads nowhere");
        row("link out of the tree", {}, {"f|a|1", "l|out|/"}, "'out' is a link to '/' outside the tree");
        row("FIFO", {}, {"f|a|1", "p|pipe"}, "'pipe' is neither a file nor a directory");
        row("new empty folder", {}, {"f|a|1", "d|logs"}, "'logs' is an empty directory, which an update cannot create");
        row("backslash in a name", {}, {"f|a|1", "f|..\\..\\canary\\secret|x"},
            "'..\\..\\canary\\secret' cannot be written in an update description file");
        row("backslash in a link target", {"f|b\\c|1", "f|a|1"}, {"f|b\\c|1", "f|a|2", "l|l|b\\c"},
            "'l' is a link to 'b\\c', which cannot be written in an update description file");
        // The path of the new tree goes into the description as its source base, so the folder's
        // own name can make it unusable. The tree itself is harmless in this row and the next.
        row("colon in the source base", {}, {"f|a|1"},
            "Source base 'NEW' cannot be written in an update description file", "new:1");
        row("blank at the end of the source base", {}, {"f|a|1"},
            "Source base 'NEW' cannot be written in an update description file", "new ");
        row("below an old link out of the tree", {"f|a|1", "l|current|/"}, {"f|a|1", "f|current/core.so|c"},
            "'current/core.so' lies below 'current', a link in the old tree that leads out of it");
        // A restore package could not give a FIFO back.
        row("FIFO of the old tree becomes a file", {"f|a|1", "p|x"}, {"f|a|1", "f|x|2"},
            "'x' takes the place of something in the old tree that cannot be read");
        row("FIFO of the old tree becomes a folder", {"f|a|1", "p|x"}, {"f|a|2", "f|x/b|2"},
            "'x' takes the place of something in the old tree that cannot be read");
        row("folder holding a FIFO becomes a file", {"f|a|1", "p|x/p"}, {"f|a|2", "f|x|2"},
            "'x' takes the place of a folder in the old tree that holds something that cannot be read");
        row("file too large", {"f|a|1"}, {"f|a|2", "s|huge"}, "'huge' is too large for an update bundle");
    }
    void roundTrip()
    {
        QFETCH(QStringList, oldTree);
        QFETCH(QStringList, newTree);
        QFETCH(QString, error);
        QFETCH(QString, newName);
        QFETCH(QStringList, userFiles);
        QFETCH(QString, applyError);
        QFETCH(QStringList, hardLinks);
        QFETCH(QString, installName);
        QTemporaryDir tmp;
        const QString a = tmp.filePath("old");
        const QString b = tmp.filePath(newName);
        const QString updates = tmp.filePath("updates");
        const QString work = tmp.filePath("work");
        QVERIFY(vorntest::buildTree(a, oldTree));
        QVERIFY(vorntest::buildTree(b, newTree));
        writeList(updates, {});
        QVERIFY(QDir().mkpath(work));
        CurrentDir here(work);
        // Taken after the empty list was written. A refused derivation must leave the updates
        // folder equal to this.
        const vorntest::TreeSnapshot published = vorntest::snapshotTree(updates);

        CUpdateData deriver;
        const QString derived = deriver.deriveDescription(updates, b, a, QString(), false);
        if (!error.isEmpty()) {
            QCOMPARE(derived, QString(error).replace("NEW", b));
            // Hidden entries are listed too, so that a temporary file left behind by a refusal
            // would be noticed.
            QCOMPARE(QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                     QStringList());
            QCOMPARE(vorntest::describeDifference(published, vorntest::snapshotTree(updates)), QString());
            return;
        }
        QCOMPARE(derived, QString());
        // Deriving, building, listing and publishing use an object each, so they hand on only what
        // lies on disk, as separate runs would.
        CUpdateData builder;
        QCOMPARE(builder.makeBundleFromDescription(updates, work + "/9.0-001.dsc", false, false), QString());
        CUpdateData list;
        QCOMPARE(list.readUpdatesFile(updates + "/updates.xml", false), QString());
        QCOMPARE(list.count(), 1);
        const QString checksum = list.items.first()->checksum;

        // The server's restore package: the bundles replayed on a fresh
        // installation with a restore list.
        const QString fresh = tmp.filePath("fresh");
        const QString serverRestores = tmp.filePath("server-restores");
        QVERIFY(vorntest::buildTree(fresh, oldTree));
        QVERIFY(QDir().mkpath(serverRestores));
        RestoreList made;
        CUpdateData publisher;
        // fresh holds no user files, so the restore package made here knows nothing of them. It is
        // used further down on an installation that does have some.
        QCOMPARE(publisher.applyAllBundles(updates, fresh, &made, serverRestores, false, false), QString());
        QVERIFY(made.findItem("9.0-001"));
        const QString rchecksum = made.findItem("9.0-001")->checksum;
        QCOMPARE(leftAfterApplying(b, fresh), QString());

        // Deriving again finds nothing.
        CUpdateData again;
        // fresh now holds the update, so the comparison with the same new tree must find nothing.
        // This still succeeds and writes a description, 9.0-002, with all its lists empty.
        QCOMPARE(again.deriveDescription(updates, b, fresh, QString(), false), QString());
        const auto d = vorntest::readDescription(work + "/9.0-002.dsc");
        QCOMPARE(d.error, QString());
        QCOMPARE(d.copySources + d.removeList + d.permissionList + d.linkNames, QStringList());

        const QString user = tmp.filePath("user");
        QVERIFY(vorntest::buildTree(user, userFiles));
        // Two installations from the same trees. The first makes its own restore package while
        // applying and is taken back with it; the second makes none and is taken back with the
        // server's package and its checksum.
        for (const bool local : {true, false}) {
            const QString root = tmp.filePath(installName + (local ? "local" : "server"));
            const QString restoreDir = local ? tmp.filePath("local-restores") : QString();
            QVERIFY(vorntest::buildTree(root, oldTree + userFiles));
            // Where a path read with "\" as "/" would lead, other bytes lie.
            if (installName.contains('\\'))
                QVERIFY(vorntest::buildTree(QString(root).replace('\\', '/'), newTree));
            const QString outside = root + "-outside";
            QVERIFY(QDir().mkpath(outside));
            for (const QString &hardLink : hardLinks) {
                QString name = hardLink.section('|', 0, 0);
                // mid(3) cuts off "OUT" and keeps the slash, so "OUT/tool" becomes "/tool" behind
                // the outside folder.
                name = name.startsWith("OUT/") ? outside + name.mid(3) : root + "/" + name;
                const QByteArray existing = QFile::encodeName(root + "/" + hardLink.section('|', 1));
                // link fails when the new name exists, and a name such as bin/tool2 was already
                // built as a file of its own.
                QFile::remove(name);
                QCOMPARE(::link(existing.constData(), QFile::encodeName(name).constData()), 0);
            }
            const vorntest::TreeSnapshot outsideBefore = vorntest::snapshotTree(outside);
            QVERIFY(!local || QDir().mkpath(restoreDir));
            // Taken after the hard links and the user's files are in place, as this is the state
            // the removal must give back.
            const vorntest::TreeSnapshot before = vorntest::snapshotTree(root);
            RestoreList restores;
            const QString applied = list.applyBundle("9.0-001", checksum, updates, root,
                                                     local ? &restores : nullptr, restoreDir, false, false);
            if (!applyError.isEmpty()) {
                // The message names the installation by its resolved path. After a refusal the
                // tree is unchanged and the restore list has gained no entry.
                QCOMPARE(applied, QString(applyError).replace("ROOT", QFileInfo(root).canonicalFilePath()));
                QCOMPARE(vorntest::describeDifference(before, vorntest::snapshotTree(root)), QString());
                QCOMPARE(restores.count(), 0);
                continue;
            }
            QCOMPARE(applied, QString());
            QCOMPARE(leftAfterApplying(b, root, user), QString());
            QCOMPARE(vorntest::describeDifference(outsideBefore, vorntest::snapshotTree(outside)), QString());

            const QString removed =
                local ? restores.applyBundle("9.0-001", QString(), restoreDir, root, nullptr, QString(), false, true)
                      : RestoreList().applyBundle("9.0-001", rchecksum, serverRestores, root, nullptr, QString(),
                                                  false, true);
            QCOMPARE(removed, QString());
            QCOMPARE(leftAfterRemoving(before, root), QString());
            QCOMPARE(vorntest::describeDifference(outsideBefore, vorntest::snapshotTree(outside)), QString());
        }
    }

    // A derived update applied to an installation with links, kind changes,
    // hard links and a user's file behind a link, and taken out again, with
    // a kill or an error at each call that changes the disk in turn (in a
    // child process, through the fault library), then the removal, then the
    // removal again, as the next runs do.  Every step that ends OK leaves the
    // tree the update makes or the one it started from, exactly; nothing
    // outside the installation changes, and at the end the tree is the one
    // it started from.  Every point runs: some 90 calls, each killed and
    // failed, 15 seconds in a plain build and a minute under the sanitizers.
    void faultAtEveryStep()
    {
        QTemporaryDir tmp;
        const QString a = tmp.filePath("old");
        const QString b = tmp.filePath("new");
        const QStringList oldTree{"f|lib/v1/a.so|a1", "l|lib/cur|v1", "l|lib/z|v1/a.so", "f|bin/tool|t1|775",
                                  "f|bin/run|r|664", "f|share/doc|d1", "f|share/doc2|d1", "l|share/w|doc",
                                  "f|x|x", "f|y/b|b", "f|cfg/old.conf|o", "f|cfg/keep.conf|k"};
        // One update with many kinds of change: lib/cur turns from a link into a folder and lib/z
        // into a file, x and y swap file and folder, share/w leads elsewhere, bin/run changes its
        // mode only, cfg/old.conf goes, and new/deep has to be made.
        const QStringList newTree{"f|lib/v1/a.so|a1", "f|lib/cur/a.so|a2", "f|lib/cur/notes.txt|n2",
                                  "f|lib/z|z", "f|bin/tool|t2|775", "f|bin/run|r|775", "f|share/doc|d2",
                                  "f|share/doc2|d1", "l|share/w|doc2", "f|x/a|xa", "f|y|y",
                                  "f|cfg/keep.conf|k", "f|new/deep/f|f"};
        // The user's: a file behind the link that becomes a folder, and one
        // beside the suite's files.
        const QStringList userFiles{"f|lib/v1/notes.txt|mine", "f|share/user.ini|u"};
        QVERIFY(vorntest::buildTree(a, oldTree));
        QVERIFY(vorntest::buildTree(b, newTree));
        const QString updates = tmp.filePath("updates");
        const QString work = tmp.filePath("work");
        writeList(updates, {});
        QVERIFY(QDir().mkpath(work));
        QString checksum;
        {
            CurrentDir here(work);
            CUpdateData deriver;
            QCOMPARE(deriver.deriveDescription(updates, b, a, QString(), false), QString());
            CUpdateData builder;
            QCOMPARE(builder.makeBundleFromDescription(updates, work + "/9.0-001.dsc", false, false), QString());
            checksum = builder.findItem("9.0-001")->checksum;
        }
        // Kept in memory, so that each run can be given a fresh copy of the bundle.
        const QByteArray bundle = vorntest::readFile(updates + "/9.0-001.pck");

        // Clears the run's folder and builds it again, so each fault strikes the same starting
        // state. It returns a bool because QVERIFY contains a plain return, which a function with
        // a result cannot use.
        const auto prepare = [&](const FaultRun &run) {
            QDir(run.base).removeRecursively();
            bool ok = vorntest::buildTree(run.root, oldTree + userFiles)
                && vorntest::writeFile(run.outside + "/canary", "outside", 0644)
                && vorntest::writeFile(run.bundles + "/9.0-001.pck", bundle) && QDir().mkpath(run.restore);
            // A second name of a file inside the installation and one outside.
            ok = ok && QFile::remove(run.root + "/share/doc2");
            // share/doc2 is rebuilt as a second name of share/doc, and bin/tool gets a second name
            // in the outside folder. Both files change in the update, and the other names must
            // keep the old bytes.
            for (const auto &pair : {qMakePair(QString("/share/doc"), run.root + "/share/doc2"),
                                     qMakePair(QString("/bin/tool"), run.outside + "/tool")})
                ok = ok && ::link(QFile::encodeName(run.root + pair.first).constData(),
                                  QFile::encodeName(pair.second).constData()) == 0;
            return ok;
        };

        // The trees as the steps leave them without a fault.
        const FaultRun reference(tmp.filePath("reference"));
        // One undisturbed pass gives the two exact trees that the faulted runs are measured by. It
        // is itself checked against the new tree and the starting state first, so that a wrong
        // reference is not taken as the measure.
        QVERIFY(prepare(reference));
        const vorntest::TreeSnapshot before = vorntest::snapshotTree(reference.root);
        const vorntest::TreeSnapshot outside = vorntest::snapshotTree(reference.outside);
        QCOMPARE(reference.step("apply", checksum), QString());
        const vorntest::TreeSnapshot after = vorntest::snapshotTree(reference.root);
        const QString user = tmp.filePath("user");
        QVERIFY(vorntest::buildTree(user, userFiles));
        QCOMPARE(leftAfterApplying(b, reference.root, user), QString());
        QCOMPARE(reference.step("remove", checksum), QString());
        QCOMPARE(leftAfterRemoving(before, reference.root), QString());

        const FaultRun run(tmp.filePath("run"));
        // Resolved, like the paths the engine uses in its messages. The call log and the result
        // file lie beside the run folder and not below this prefix, so preparing a run does not
        // delete them.
        const QString prefix = QFileInfo(tmp.path()).canonicalFilePath() + "/run/";
        // Without a position for the fault this only records the calls of the listed kinds, giving
        // the points to strike later.
        vorntest::Fault listing;
        listing.kinds = "unlink,symlink,rmdir,rename,mkdir,chmod";
        listing.log = tmp.filePath("calls.txt");
        const QString result = tmp.filePath("result.txt");
        const auto inChild = [&](const QString &step, const vorntest::Fault &fault) {
            // A killed child writes no result, and the file of the child before must not be read
            // in its place.
            QFile::remove(result);
            const QMap<QString, QString> variables{{"VORN_STEP", step},       {"VORN_STEP_BASE", run.base},
                                                   {"VORN_STEP_SUM", checksum}, {"VORN_STEP_RESULT", result}};
            return vorntest::runWithFault({"childStep"}, variables, prefix, fault, work);
        };
        // What the tree must be once a step ended as it did.
        const auto judge = [&](const QString &where, const QString &stepResult, const vorntest::TreeSnapshot &ok) {
            // Only a step that ended OK, with an empty result, has its tree compared here. After a
            // kill or an error the tree may be half way, and the removal that follows has to
            // settle it. The outside folder is compared in either case.
            const QString differs = stepResult.isEmpty()
                ? vorntest::describeDifference(ok, vorntest::snapshotTree(run.root))
                : QString();
            QVERIFY2(differs.isEmpty(), qPrintable(where + ", ended OK:\n" + differs));
            const QString outsideChanged = vorntest::describeDifference(outside, vorntest::snapshotTree(run.outside));
            QVERIFY2(outsideChanged.isEmpty(), qPrintable(where + ", outside:\n" + outsideChanged));
        };
        // The removal, then the removal again, as the next runs do: each
        // ends OK with the tree the installation started from.
        const auto removeTwice = [&](const QString &where) {
            // The first removal may have to finish what a broken step left. The second finds the
            // tree already restored and must still succeed without changing it.
            for (const char *which : {"removal", "removal again"}) {
                const QString removed = run.step("remove", checksum);
                QVERIFY2(removed.isEmpty(), qPrintable(where + ", " + which + ": " + removed));
                const QString left = leftAfterRemoving(before, run.root);
                QVERIFY2(left.isEmpty(), qPrintable(where + ", " + which + ":\n" + left));
            }
        };

        int points = 0;
        for (const QString step : {"apply", "remove"}) {
            QVERIFY(prepare(run));
            if (step == "remove")
                QCOMPARE(run.step("apply", checksum), QString());
            // Deleted first, so that the list holds the calls of this step alone and none from the
            // step before.
            QFile::remove(listing.log);
            const vorntest::ChildRun clean = inChild(step, listing);
            QVERIFY2(clean.finished && clean.exitCode == 0, clean.output.constData());
            const QStringList calls =
                QString::fromUtf8(vorntest::readFile(listing.log)).split('\n', Qt::SkipEmptyParts);
            // If the fault library caught no calls the loop below would have no points, and the
            // test would pass without checking anything.
            QVERIFY(calls.size() > 20);
            // Points count from 1, as fault.at does, while the list of calls starts at 0. The
            // removal needs an applied update first, which is made in this process without a
            // fault.
            for (int n = 1; n <= calls.size(); ++n) {
                for (const bool kill : {true, false}) {
                    const QString where = step + (kill ? ", killed at " : ", failed at ") + calls.at(n - 1);
                    QVERIFY(prepare(run));
                    if (step == "remove")
                        QCOMPARE(run.step("apply", checksum), QString());
                    vorntest::Fault fault = listing;
                    fault.log.clear();
                    fault.at = n;
                    // An empty error kills the child at the call; with EIO the call fails and the
                    // child carries on.
                    fault.error = kill ? QString() : QStringLiteral("EIO");
                    const vorntest::ChildRun faulted = inChild(step, fault);
                    // Checks that the child was killed exactly when that was asked for, so a kill
                    // point that was never reached is noticed.
                    QVERIFY2(faulted.finished && faulted.killed == kill, qPrintable(where + "\n" + faulted.output));
                    const QString stepResult =
                        kill ? QStringLiteral("killed") : QString::fromUtf8(vorntest::readFile(result));
                    // A step can also end OK after a failed call, if the engine got past the
                    // error. Its tree must then be complete: the updated one after an apply, the
                    // starting one after a removal.
                    judge(where, stepResult, step == "apply" ? after : before);
                    // An update that was never recorded changed nothing.
                    if (step == "apply" && !run.recorded())
                        QCOMPARE(vorntest::describeDifference(before, vorntest::snapshotTree(run.root)), QString());
                    else
                        removeTwice(where);
                    // A failed check inside judge or removeTwice leaves only that lambda, so the
                    // loop has to look for it and stop, or it would run on through the remaining
                    // points.
                    if (QTest::currentTestFailed())
                        return;
                    ++points;
                }
            }
        }
        qInfo("%d faults, each killing or failing one call of the apply or the removal", points);
    }
    void childStep()
    {
        const QString step = qEnvironmentVariable("VORN_STEP");
        if (step.isEmpty())
            QSKIP("run by faultAtEveryStep");
        const FaultRun run(qEnvironmentVariable("VORN_STEP_BASE"));
        const QString error = run.step(step, qEnvironmentVariable("VORN_STEP_SUM"));
        // The step's error goes into a file while the child itself passes. The parent can thus
        // tell a step that reported an error from a child that was killed, which leaves no file.
        QVERIFY(vorntest::writeFile(qEnvironmentVariable("VORN_STEP_RESULT"), error.toUtf8()));
    }

    void deriveFromThreeBundles()
    {
        QTemporaryDir tmp;
        const QString updates = tmp.filePath("updates");
        const QString src = tmp.filePath("src");
        QVERIFY(QDir().mkpath(updates));
        QVERIFY(vorntest::writeFile(src + "/1/a.txt", "a1"));
        QVERIFY(vorntest::writeFile(src + "/1/b.txt", "b1"));
        QVERIFY(vorntest::writeFile(src + "/2/a.txt", "a2"));
        QVERIFY(vorntest::writeFile(src + "/2/tool", "t"));
        CUpdateData publisher;
        QCOMPARE(publisher.makeBundle(updates, "9.0-001", false, false, "d1", "one",
                                      {"a.txt:dat", "b.txt:dat"}, {src + "/1/a.txt", src + "/1/b.txt"},
                                      {}, {}, {}, {}, {}, {}, {}, {}, QString(), false, false),
                 QString());
        QCOMPARE(publisher.makeBundle(updates, "9.0-002", false, false, "d2", "two",
                                      {"a.txt:dat", "bin/tool:exe"}, {src + "/2/a.txt", src + "/2/tool"},
                                      {}, {}, {}, {}, {}, {}, {}, {}, QString(), false, false),
                 QString());
        QCOMPARE(publisher.makeBundle(updates, "9.0-003", true, false, "d3", "three", {}, {}, {}, {},
                                      {"b.txt"}, {}, {}, {}, {}, {}, QString(), false, false),
                 QString());

        // The new build: what the three made, with one change, one new file and
        // one permission change.
        const QString n = tmp.filePath("new");
        QVERIFY(vorntest::writeFile(n + "/a.txt", "a2", 0664));
        QVERIFY(vorntest::writeFile(n + "/bin/tool", "t2", 0775));
        QVERIFY(vorntest::writeFile(n + "/c.txt", "c", 0664));
        QVERIFY(vorntest::writeFile(n + "/bin/helper", "h", 0664));
        const QString work = tmp.filePath("work");
        // A leftover from an earlier run. If it stayed, the replayed tree would hold a file that
        // the new build lacks, and it would turn up in the list of removals.
        QVERIFY(vorntest::writeFile(work + "/scratch/leftover", "old run"));
        CurrentDir here(work);

        CUpdateData data;
        QCOMPARE(data.deriveFromBundles(updates, n, work, QString(), false), QString());
        QVERIFY(!QFileInfo::exists(work + "/scratch"));
        const auto d = vorntest::readDescription(work + "/9.0-004.dsc");
        QCOMPARE(d.error, QString());
        // The replay ends with a.txt as "a2", which the new build shares, and bin/tool as "t",
        // which differs. c.txt and bin/helper are new, and b.txt needs no removal because the
        // third bundle already took it out.
        QCOMPARE(d.copyDestinations, QStringList({"bin/helper:dat", "bin/tool:exe", "c.txt:dat"}));
        QVERIFY(d.removeList.isEmpty());
        QVERIFY(d.permissionList.isEmpty());

        // A bundle that fails its checksum stops the replay; the scratch goes anyway.
        CUpdateData list;
        QCOMPARE(list.readUpdatesFile(updates + "/updates.xml", false), QString());
        // The checksum in the list is changed and the bundle left alone, with 32 characters like
        // any MD5 in hexadecimal. It belongs to the third bundle, so the replay breaks off after
        // work has been done in the scratch folder.
        list.items.at(2)->checksum = QString(32, '0');
        QCOMPARE(list.writeUpdatesFile(updates + "/updates.xml"), QString());
        // The description of the successful run has to go first, or the last check could not tell
        // whether the failed one wrote it.
        QFile::remove(work + "/9.0-004.dsc");
        const QString error = data.deriveFromBundles(updates, n, work, QString(), false);
        QVERIFY2(error.startsWith("MD5 sum mismatch"), qPrintable(error));
        QVERIFY(!QFileInfo::exists(work + "/scratch"));
        QVERIFY(!QFileInfo::exists(work + "/9.0-004.dsc"));

        // A link named scratch is replaced, never emptied through.
        const QString precious = tmp.filePath("precious");
        QVERIFY(vorntest::writeFile(precious + "/keep", "k"));
        QVERIFY(vorntest::makeLink(precious, work + "/scratch"));
        // The list still carries the changed checksum, so the result is not compared here. What
        // counts is that clearing the scratch folder did not reach through the link.
        data.deriveFromBundles(updates, n, work, QString(), false);
        QCOMPARE(vorntest::readFile(precious + "/keep"), QByteArray("k"));
    }

    // The replay reads the published directory and writes nothing there:
    // it works with that directory read-only, and leaves it as it was.
    void replayOnlyReadsThePublishedDirectory()
    {
        // Root is not held back by mode bits, so a read-only directory would prove nothing if the
        // test ran as root.
        VORN_RUN_UNPRIVILEGED((QMap<QString, QString>()));
        QTemporaryDir tmp;
        const QString updates = tmp.filePath("updates");
        QVERIFY(QDir().mkpath(updates));
        QVERIFY(vorntest::writeFile(tmp.filePath("src/a.txt"), "a1"));
        CUpdateData publisher;
        QCOMPARE(publisher.makeBundle(updates, "9.0-001", false, false, "d1", "one", {"a.txt:dat"},
                                      {tmp.filePath("src/a.txt")}, {}, {}, {}, {}, {}, {}, {}, {}, QString(),
                                      false, false),
                 QString());
        QVERIFY(vorntest::writeFile(tmp.filePath("new/a.txt"), "a2", 0664));
        const vorntest::TreeSnapshot before = vorntest::snapshotTree(updates);
        const QString work = tmp.filePath("work");
        QVERIFY(QDir().mkpath(work));
        CurrentDir here(work);
        QVERIFY(QFile::setPermissions(updates, QFileDevice::Permissions(0x5500)));
        CUpdateData data;
        const QString error = data.deriveFromBundles(updates, tmp.filePath("new"), work, QString(), false);
        // Write permission comes back before any result is checked. A failing check returns at
        // once, and the temporary directory could then not be emptied.
        QVERIFY(QFile::setPermissions(updates, QFileDevice::Permissions(0x7700)));
        QCOMPARE(error, QString());
        QCOMPARE(vorntest::describeDifference(before, vorntest::snapshotTree(updates)), QString());
        // The description is all that remains, hidden entries included, so the scratch folder is
        // gone.
        QCOMPARE(QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({"9.0-002.dsc"}));
        QCOMPARE(vorntest::readDescription(work + "/9.0-002.dsc").copyDestinations, QStringList({"a.txt:dat"}));
    }

    void replayStopsAtTheFirstFailingBundle()
    {
        QTemporaryDir tmp;
        const QString updates = tmp.filePath("updates");
        QVERIFY(QDir().mkpath(updates));
        CUpdateData publisher;
        for (const char *name : {"a", "b", "c"}) {
            QVERIFY(vorntest::writeFile(tmp.filePath(QString("src/") + name), name));
            // makeBundle adds the update to the publisher's own list, so count() + 1 gives the ids
            // 9.0-001 to 9.0-003. The file a, b or c holds its own name as contents.
            QCOMPARE(publisher.makeBundle(updates, QString("9.0-00%1").arg(publisher.count() + 1), false, false,
                                          "d", "d", {name}, {tmp.filePath(QString("src/") + name)}, {}, {}, {},
                                          {}, {}, {}, {}, {}, QString(), false, false),
                     QString());
        }
        publisher.items.at(1)->checksum = QString(32, '0');
        QCOMPARE(publisher.writeUpdatesFile(updates + "/updates.xml"), QString());
        const QString root = tmp.filePath("root");
        QVERIFY(QDir().mkpath(root));
        CUpdateData data;
        QCOMPARE(data.applyAllBundles(updates, root, nullptr, QString(), false, false),
                 "MD5 sum mismatch for update package '" + updates + "/9.0-002.pck'");
        // The first bundle stays applied, the second is refused for its checksum and the third is
        // not tried any more: applyAllBundles does not take back what it has done.
        QCOMPARE(QDir(root).entryList(QDir::Files), QStringList({"a"}));
    }

    void summary()
    {
        QTemporaryDir tmp;
        writeList(tmp.filePath("u"), {"9.0-001", "9.0-002", "9.0-003", "9.0-004*", "9.0-005*"});
        CUpdateData edit;
        QCOMPARE(edit.readUpdatesFile(tmp.filePath("u/updates.xml"), false), QString());
        // The summary turns the table into plain text: a cell's end becomes a blank, a row's end
        // {br}, and the other tags vanish whatever their case or attributes. The first row gives
        // "Name x & y {br}" and the second "b {br}"; the ampersand is escaped for XML on top.
        edit.items.at(2)->description =
            "{table}{tr}{TD ALIGN=\"RIGHT\"}Name{/TD}{td}x & y{/td}{/tr}{Tr}{td align=\"left\"}b{/td}{/tr}{/table}";
        edit.items.at(2)->fullsize = 4096;
        QCOMPARE(edit.writeUpdatesFile(tmp.filePath("u/updates.xml")), QString());

        CUpdateData data;
        QCOMPARE(data.writeSummary(tmp.filePath("u"), tmp.filePath("summary.xml")), QString());
        // The newest update comes first, the two on hold are left out, and lastdate is the date of
        // the newest one released, 9.0-003, not of the last in the list.
        QCOMPARE(vorntest::readFile(tmp.filePath("summary.xml")),
                 QByteArray("<summary>\n"
                            " <version>v1.02</version>\n"
                            " <lastdate>d9.0-003</lastdate>\n"
                            " <update>\n"
                            "  <id>9.0-003</id>\n"
                            "  <date>d9.0-003</date>\n"
                            "  <description>Name x &amp; y {br}b {br}</description>\n"
                            "  <fullsize>4096</fullsize>\n"
                            " </update>\n"
                            " <update>\n"
                            "  <id>9.0-002</id>\n"
                            "  <date>d9.0-002</date>\n"
                            "  <description>about 9.0-002</description>\n"
                            "  <fullsize>100</fullsize>\n"
                            " </update>\n"
                            " <update>\n"
                            "  <id>9.0-001</id>\n"
                            "  <date>d9.0-001</date>\n"
                            "  <description>about 9.0-001</description>\n"
                            "  <fullsize>100</fullsize>\n"
                            " </update>\n"
                            "</summary>\n"));

        writeList(tmp.filePath("held"), {"9.0-001*"});
        QCOMPARE(data.writeSummary(tmp.filePath("held"), tmp.filePath("held.xml")), QString());
        // With nothing released the date is left out as well as the updates, and writing the
        // summary still succeeds.
        QCOMPARE(vorntest::readFile(tmp.filePath("held.xml")),
                 QByteArray("<summary>\n <version>v1.02</version>\n</summary>\n"));

        QCOMPARE(data.writeSummary(tmp.filePath("u"), tmp.filePath("no/such/dir.xml")),
                 "Cannot open file " + tmp.filePath("no/such/dir.xml") + " for writing");
        {
            // A full disk leaves the summary that was there.
            vorntest::FileSizeLimit full(100);
            // The three released updates need more than 100 bytes. held.xml already exists, so it
            // shows whether a failed write touches the old file.
            QCOMPARE(data.writeSummary(tmp.filePath("u"), tmp.filePath("held.xml")),
                     "Cannot open file " + tmp.filePath("held.xml") + " for writing");
        }
        QCOMPARE(vorntest::readFile(tmp.filePath("held.xml")),
                 QByteArray("<summary>\n <version>v1.02</version>\n</summary>\n"));
    }

    void withdrawing_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<bool>("force");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("newest on hold") << QStringList({"9.0-001", "9.0-002*", "9.0-003*"}) << false
                                        << "" << QStringList({"9.0-001", "9.0-002*"});
        QTest::newRow("newest released") << QStringList({"9.0-001", "9.0-002", "9.0-003"}) << false
                                         << "update released"
                                         << QStringList({"9.0-001", "9.0-002", "9.0-003"});
        QTest::newRow("forced") << QStringList({"9.0-001", "9.0-002", "9.0-003"}) << true << ""
                                << QStringList({"9.0-001", "9.0-002"});
        // With nothing to withdraw the call succeeds and leaves the list empty.
        QTest::newRow("empty list") << QStringList() << true << "" << QStringList();
    }
    void withdrawing()
    {
        QFETCH(QStringList, list);
        QFETCH(bool, force);
        QFETCH(QString, error);
        QFETCH(QStringList, after);
        QTemporaryDir tmp;
        const QString u = tmp.filePath("u");
        writeList(u, list);
        // id is a copy, since remove() changes the string in place. Each update gets a bundle
        // file, named without the hold mark.
        for (QString id : list)
            QVERIFY(vorntest::writeFile(u + "/" + id.remove('*') + ".pck", "bundle"));
        const vorntest::TreeSnapshot before = vorntest::snapshotTree(u);
        CUpdateData data;
        // A value from an earlier call must not survive: withdrawing from an empty list has to
        // clear it, which the last check looks at.
        data.removedId = "stale";
        QCOMPARE(data.withdrawLastUpdate(u, force, false), error);
        QCOMPARE(listedIds(u), after);
        const vorntest::TreeSnapshot now = vorntest::snapshotTree(u);
        if (after == list) {
            QCOMPARE(vorntest::describeDifference(before, now), QString());
        } else {
            // With two updates left the folder must hold three entries, so the withdrawn bundle is
            // gone from disk as well as from the list.
            QCOMPARE(now.size(), after.size() + 1); // the bundles and the list
            QCOMPARE(data.getRemovedId(), QStringLiteral("9.0-003"));
        }
        if (list.isEmpty())
            QCOMPARE(data.getRemovedId(), QString());
    }

    void withdrawingKeepsTheBundleWhenTheListCannotBeWritten()
    {
        QTemporaryDir tmp;
        const QString u = tmp.filePath("u");
        writeList(u, {"9.0-001", "9.0-002", "9.0-003*"});
        QVERIFY(vorntest::writeFile(u + "/9.0-003.pck", "bundle"));
        const vorntest::TreeSnapshot before = vorntest::snapshotTree(u);
        CUpdateData data;
        {
            // 64 bytes cannot hold the remaining two entries. The bundle must still be there
            // afterwards, so it may be deleted only once the shorter list has been written; the
            // list in memory keeps its three items too.
            vorntest::FileSizeLimit full(64);
            QCOMPARE(data.withdrawLastUpdate(u, false, false), QStringLiteral("Cannot open file to write"));
        }
        QCOMPARE(vorntest::describeDifference(before, vorntest::snapshotTree(u)), QString());
        QCOMPARE(data.count(), 3);
    }

    void releasing()
    {
        QTemporaryDir tmp;
        const QString u = tmp.filePath("u");
        writeList(u, {"9.0-001", "9.0-002*", "9.0-003*"});
        CUpdateData data;
        vorntest::LogSink sink;
        QVERIFY(data.setLogView(&sink));
        QCOMPARE(data.markReleased(u, false), QString());
        QCOMPARE(listedIds(u), QStringList({"9.0-001", "9.0-002", "9.0-003"}));
        // All updates on hold are released at once, with a line for each. 9.0-001 was released
        // before and gets none.
        QCOMPARE(sink.lines, QStringList({" ... update 9.0-002 released", " ... update 9.0-003 released"}));
        QCOMPARE(data.markReleased(tmp.filePath("none"), false),
                 "Cannot open file\n     " + tmp.filePath("none") + "/updates.xml"
                     + "\n     to read. For first update in series, use '-f' option.");
    }
};

VORN_TEST_CORE_MAIN(TestDerivation)
#include "tst_derivation.moc"
