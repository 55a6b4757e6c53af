// The update-list page without a window, as check and automatic runs use it:
// the server's list and the installation's restore list come from the input,
// and so do the restore packages that lie in the restore folder and the
// user's clicks on the table.  Input: server text, "\n--\n", restore text,
// "\n--\n", control bytes (the first: bit 0 expert run, bits 1 to 7 a local
// package for the restore records 1 to 7; each further one a click).
//
// Properties: no update is offered as new while it stays installed, the
// count is that of the new updates (at least one while an installed update
// is to be taken out), the server's list holds each id once, leaving the page twice gives the same
// task list, marks and restore list, the hand-off count lies within the
// server's list, and nothing is written outside the restore folder.

#include "fuzz/fuzzsupport.h"
#include "core/types.h"
#include "update/updatedata.h"
#include "update/updatelistpage.h"
#include "update/updatepage.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

const QByteArray separator = "\n--\n";

QString describe(const CUpdateData &list)
{
    QString text;
    for (const CUpdateItem *i : list.items)
        text += QStringLiteral("%1 %2 %3 %4 %5\n").arg(i->id, i->checksum).arg(i->mark).arg(i->size).arg(i->fullsize);
    return text;
}

// Everything outside the restore folder, files with their size and time.
QStringList outsideRestore(const QString &root, const QString &restore)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path == restore || path.startsWith(restore + QLatin1Char('/')))
            continue;
        // A folder's time changes as the restore folder is made in it.
        const QFileInfo info = it.fileInfo();
        out << (info.isDir() ? path
                             : path + QStringLiteral(" %1 %2").arg(info.size()).arg(
                                   info.lastModified().toMSecsSinceEpoch()));
    }
    out.sort();
    return out;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        vornfuzz::fail("cannot write", path);
}

// What a click on a row of the newest-first table leaves checked: checking
// takes every older update along, unchecking every newer one.
void click(QVector<bool> &checked, unsigned char byte)
{
    const int n = checked.size();
    if (n == 0)
        return;
    const int row = (byte & 0x7f) % n; // 0 is the newest
    const int index = n - 1 - row;
    if (byte & 0x80) {
        for (int i = 0; i <= index; ++i)
            checked[i] = true;
    } else {
        for (int i = index; i < n; ++i)
            checked[i] = false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = vornfuzz::bytes(data, size);
    const int first = input.indexOf(separator);
    const int second = first < 0 ? -1 : input.indexOf(separator, first + separator.size());
    const QByteArray serverText = first < 0 ? input : input.left(first);
    const QByteArray restoreText =
        first < 0 ? QByteArray() : input.mid(first + separator.size(), second < 0 ? -1 : second - first - separator.size());
    const QByteArray control = second < 0 ? QByteArray() : input.mid(second + separator.size());
    const unsigned char flags = control.isEmpty() ? 0 : static_cast<unsigned char>(control.at(0));

    // A suite folder of its own for each input.
    const QString root = vornfuzz::scratchPath() + QStringLiteral("/suite");
    QDir(root).removeRecursively();
    const QString suite = root + QStringLiteral("/VORN");
    const QString restore = suite + QStringLiteral("/restore");
    QDir().mkpath(suite + QStringLiteral("/bin"));
    writeFile(suite + QStringLiteral("/bin/keep.txt"), "outside");
    if (!restoreText.isEmpty()) {
        QDir().mkpath(restore);
        writeFile(restore + QStringLiteral("/restores.xml"), restoreText);
        CUpdateData installed;
        if (installed.readUpdatesFile(restore + QStringLiteral("/restores.xml"), false).isEmpty()) {
            for (int i = 0; i < installed.count() && i < 7; ++i) {
                // An id too long to name a file (255 bytes) can have no local package.
                const QString name = installed.items.at(i)->id + QStringLiteral(".rst");
                if ((flags & (2 << i)) && QFile::encodeName(name).size() <= 255 && !name.contains(QLatin1Char('/')))
                    writeFile(restore + QLatin1Char('/') + name, "rst");
            }
        }
    }
    const QStringList outsideBefore = outsideRestore(root, restore);

    // A check run: an automatic one would print what it refuses.
    int mode = CheckSilent;
    CUpdateListPage page(&mode);
    page.expertMode = flags & 1;
    page.buildPage();
    page.setDirectories(suite + QLatin1Char('/'), restore);
    // The page reads the fetched bytes up to the first zero byte.
    if (page.setUpdateData(QString::fromUtf8(serverText.constData()), true) != 0)
        return 0;
    const CUpdateData *server = page.serverList();
    CUpdateData *restoreList = page.restoreList();

    // Unless refused or empty, the list is the server's own (else the
    // installed updates stand in for it, as they are).
    CUpdateData offered;
    const bool ownList = page.lastError().isEmpty()
        && offered.readUpdates(QString::fromUtf8(serverText.constData())).isEmpty() && offered.count() > 0;
    if (ownList && !server->repeatedId().isEmpty())
        vornfuzz::fail("the server's list names an id twice", server->repeatedId());
    // The new updates, or one while an installed update is to be taken out
    // (withdrawn, or listed otherwise): never "up to date" then.
    const int fresh = page.newUpdateCount();
    const bool removalDue = !page.setAsideUpdates().isEmpty();
    if (fresh != qMax(page.newUpdateIds().size(), removalDue ? 1 : 0) || (!removalDue && fresh > page.updateCount()))
        vornfuzz::fail("update counts out of range", QStringLiteral("%1 of %2").arg(fresh).arg(page.updateCount()));
    const QHash<QString, CUpdateItem *> installed = restoreList->idIndex();
    for (const QString &id : page.newUpdateIds()) {
        if (installed.contains(id))
            vornfuzz::fail("an installed update is offered as new", id);
    }

    // The user's clicks, as the table turns them into marks.
    QVector<bool> checked;
    for (const CUpdateItem *item : server->items)
        checked.append(item->installed);
    if (control.size() > 1) {
        for (int i = 1; i < control.size(); ++i)
            click(checked, static_cast<unsigned char>(control.at(i)));
        for (int i = 0; i < server->count(); ++i) {
            CUpdateItem *item = server->items.at(i);
            const bool wasInstalled = installed.contains(item->id);
            item->mark = !wasInstalled && checked[i] ? 1 : wasInstalled && !checked[i] ? -1 : 0;
            item->installed = checked[i];
        }
    } else {
        page.selectNewUpdates();
    }
    const QVector<int> clicked = [&] {
        QVector<int> marks;
        for (const CUpdateItem *item : server->items)
            marks.append(item->mark);
        return marks;
    }();

    page.makeTaskList();
    const QString tasks = describe(*page.taskData());
    const QString restoreMarks = describe(*restoreList);
    const QString serverMarks = describe(*server);
    // Leaving the page forwards again, from the user's marks.
    for (int i = 0; i < server->count(); ++i)
        server->items.at(i)->mark = clicked.at(i);
    page.makeTaskList();
    if (describe(*page.taskData()) != tasks || describe(*restoreList) != restoreMarks
        || describe(*server) != serverMarks)
        vornfuzz::fail("a second makeTaskList differs", tasks + QStringLiteral("---\n") + describe(*page.taskData()));

    // Nothing that stays installed is applied again.
    QSet<QString> staying;
    for (const CUpdateItem *item : restoreList->items) {
        if (item->mark >= 0)
            staying.insert(item->id);
    }
    for (const CUpdateItem *item : server->items) {
        if (item->mark > 0 && staying.contains(item->id))
            vornfuzz::fail("an installed update is marked to be applied again", item->id);
    }

    CUpdatePage updatePage(&mode);
    updatePage.setUpdateLists(page.serverList(), restoreList);
    const int target = updatePage.targetUpdateCount();
    if (target < 0 || target > server->count())
        vornfuzz::fail("U_DONE out of range", QStringLiteral("%1 of %2").arg(target).arg(server->count()));

    if (outsideRestore(root, restore) != outsideBefore)
        vornfuzz::fail("a file outside the restore folder changed");
    return 0;
}
