// Writes the seed corpora of the fuzz targets, one folder per target, with
// the project's own writers wherever it has one, so that the seeds follow the
// formats as they are built:  fuzz_seeds <folder>

#include "update/bundlestream.h"
#include "update/updatedata.h"

#include <QBuffer>
#include <QByteArrayList>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Set once in main before the first put; a seed lands in outRoot/target/name.
QString outRoot;
// Counts files that could not be read or written and a failed makeBundle. Generation goes on after
// a failure, and main turns a count above zero into exit code 1.
int failures = 0;

// Creates the target's folder on demand and writes one seed into it. Opening with WriteOnly
// truncates, so a new run replaces the seeds of the last one, and two seeds of one target must not
// share a name.
void put(const QString &target, const QString &name, const QByteArray &content)
{
    const QString dir = outRoot + QLatin1Char('/') + target;
    QDir().mkpath(dir);
    QFile file(dir + QLatin1Char('/') + name);
    // A short write counts as a failure just like a file that does not open, because a cut seed
    // would no longer have the shape it was made for.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        ++failures;
    }
}

// Returns an empty array on failure, and the callers still hand that to put. Only the failure
// count tells an unreadable file from one that is really empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        ++failures;
        return QByteArray();
    }
    return file.readAll();
}

// A package with the given header and one record per copy and replace
// destination, holding the given contents in turn.
QByteArray package(const bundle::Header &header, const QList<QByteArray> &contents)
{
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::ReadWrite);
    bundle::writeHeader(&out, header);
    // One record is written per destination in the two lists together. Removals, backups,
    // permissions and links add none, so a header with only those gives a package that ends after
    // its header.
    const int records = header.copyDestinations.size() + header.replaceDestinations.size();
    for (int i = 0; i < records; ++i) {
        // The contents are dealt out in rotation: with two of them, records 0, 1 and 2 get the
        // first, the second and the first again. qMax keeps an empty list from causing a division
        // by zero; value(0) then yields an empty array and the record has length 0.
        QByteArray content = contents.value(i % qMax(1, contents.size()));
        // QBuffer reads from the array it points to, so the local copy has to outlive it within
        // this turn.
        QBuffer in(&content);
        in.open(QIODevice::ReadOnly);
        bundle::writeRecord(&out, &in, content.size());
    }
    return bytes;
}

// Fills the fields the packages have in common and takes the lists that differ. Link names and
// link targets are separate lists matched by position, so a caller passes as many of one as of the
// other. A field without a parameter, such as format, is changed on the returned value.
bundle::Header header(const QStringList &copies, const QStringList &removes = {},
                      const QStringList &backups = {}, const QStringList &permissions = {},
                      const QStringList &linkNames = {}, const QStringList &linkTargets = {},
                      const QStringList &replaces = {})
{
    bundle::Header h;
    h.id = QStringLiteral("u1");
    h.date = QStringLiteral("01.02.24");
    h.description = QStringLiteral("seed");
    h.message = QStringLiteral("note");
    h.copyDestinations = copies;
    h.removeList = removes;
    h.backupList = backups;
    h.permissionList = permissions;
    h.linkNames = linkNames;
    h.linkTargets = linkTargets;
    h.replaceDestinations = replaces;
    // The same harmless command goes into each header built here, so these packages also carry a
    // non-empty command list.
    h.commands = QStringList{QStringLiteral("true")};
    return h;
}

// Bundles as the engine writes them, from a small tree, and hand-made
// packages that name the places the apply target keeps watch over.
void bundles()
{
    // The tree and the finished bundle live in this folder, which is removed when the function
    // returns. The bundle is therefore read back into memory below.
    QTemporaryDir tmp;
    const QString src = tmp.filePath(QStringLiteral("src"));
    QDir().mkpath(src + QStringLiteral("/sub"));
    const auto write = [](const QString &path, const QByteArray &content) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(content);
    };
    write(src + QStringLiteral("/tool"), "#!/bin/sh\necho tool\n");
    // Ten bytes repeated 200 times give a file of 2000 bytes, beside a short script and an empty
    // file, so the bundle holds contents of quite different sizes.
    write(src + QStringLiteral("/sub/data.txt"), QByteArray("data line\n").repeated(200));
    write(src + QStringLiteral("/empty"), QByteArray());
    CUpdateData list;
    const QString out = tmp.filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    // Destinations and sources are parallel lists: bin/tool:exe belongs to src/tool,
    // share/data.txt to src/sub/data.txt and share/empty:6644 to src/empty. An entry added to one
    // list needs its partner at the same place in the other. The description ends in a character
    // outside ASCII so that the seed holds encoded text as well.
    const QString error = list.makeBundle(
        out, QStringLiteral("9.0-001"), false, false, QStringLiteral("01.02.24"), QStringLiteral("desc \u00e9"),
        {QStringLiteral("bin/tool:exe"), QStringLiteral("share/data.txt"), QStringLiteral("share/empty:6644")},
        {src + QStringLiteral("/tool"), src + QStringLiteral("/sub/data.txt"), src + QStringLiteral("/empty")},
        {QStringLiteral("a.txt")}, {src + QStringLiteral("/sub/data.txt")}, {QStringLiteral("old/dir")},
        {QStringLiteral("bin/a"), QStringLiteral(":"), QStringLiteral("share/b"), QStringLiteral(":")},
        {QStringLiteral("bin:exe")}, {QStringLiteral("bin/link")}, {QStringLiteral("tool")},
        {QStringLiteral("run me")}, QStringLiteral("note"), false, false);
    // The read below is tried even after an error, so one failed bundle can be counted twice. Only
    // zero or not zero matters to the exit code.
    if (!error.isEmpty()) {
        std::fprintf(stderr, "makeBundle: %s\n", qPrintable(error));
        ++failures;
    }
    // The file name is the id given to makeBundle with .pck added. If the engine named its output
    // differently, this read would fail and be counted.
    const QByteArray made = readFile(out + QStringLiteral("/9.0-001.pck"));
    put(QStringLiteral("fuzz_bundle"), QStringLiteral("engine.pck"), made);
    put(QStringLiteral("fuzz_apply"), QStringLiteral("engine.pck"), made);

    // header() has no parameter for the format, so it is set on the copy before package() writes
    // it out.
    bundle::Header old = header({QStringLiteral("a.txt")});
    old.format = 1;
    put(QStringLiteral("fuzz_bundle"), QStringLiteral("format1.pck"), package(old, {"alpha 2\n"}));
    put(QStringLiteral("fuzz_bundle"), QStringLiteral("empty-record.pck"),
        package(header({QStringLiteral("e")}), {QByteArray()}));

    const struct
    {
        const char *name;
        bundle::Header header;
    } applied[] = {
        {"copy.pck", header({QStringLiteral("a.txt:dat"), QStringLiteral("new/c.txt:exe"), QStringLiteral("dir/b.txt:6644")})},
        {"replace.pck", header({}, {}, {}, {}, {}, {}, {QStringLiteral("a.txt"), QStringLiteral("missing.txt")})},
        {"remove.pck", header({}, {QStringLiteral("dir"), QStringLiteral("link-out"), QStringLiteral("link-in/"),
                                   QStringLiteral("dangling")})},
        {"backup.pck", header({QStringLiteral("x.txt")}, {},
                              {QStringLiteral("a.txt"), QStringLiteral(":"), QStringLiteral("dir/"), QStringLiteral(":"),
                               QStringLiteral("missing"), QStringLiteral(":"), QStringLiteral("bin/"), QStringLiteral(":")})},
        {"permissions.pck", header({}, {}, {}, {QStringLiteral("dir:7700"), QStringLiteral("bin/prog:exe"),
                                               QStringLiteral("link-out:6600"), QStringLiteral("a.txt:zz")})},
        {"links.pck", header({}, {}, {}, {}, {QStringLiteral("l1"), QStringLiteral("dir/l2"), QStringLiteral("link-in/l3")},
                             {QStringLiteral("a.txt"), QStringLiteral("../outside"), QStringLiteral("/etc")})},
        {"escape-dots.pck", header({QStringLiteral("../outside/secret.txt"), QStringLiteral("dir/../../rootx/secret.txt")})},
        {"escape-links.pck", header({QStringLiteral("link-out/secret.txt"), QStringLiteral("dir/deep-out/inner.txt"),
                                     QStringLiteral("file-out")})},
        {"escape-backup.pck", header({QStringLiteral("a.txt")}, {},
                                     {QStringLiteral("link-out/sub/inner.txt"), QStringLiteral("file-out")})},
        {"escape-remove.pck", header({}, {QStringLiteral("link-out/sub"), QStringLiteral("..\\outside"),
                                          QStringLiteral("link-out/."), QStringLiteral("dir/deep-out/")})},
        {"escape-permissions.pck", header({}, {}, {}, {QStringLiteral("link-out/secret.txt:0"), QStringLiteral("..:0"),
                                                       QStringLiteral("dir/deep-out:0")})},
        {"link-then-copy.pck", header({QStringLiteral("hop/secret.txt")}, {}, {}, {}, {QStringLiteral("hop")},
                                      {QStringLiteral("../outside")})},
        // A file or link where a folder stands: refused while the folder
        // holds anything the package does not remove.
        {"file-over-folder.pck", header({QStringLiteral("dir"), QStringLiteral("a.txt")},
                                        {QStringLiteral("dir/b.txt"), QStringLiteral("dir/deep-out")})},
        {"link-over-folder.pck", header({QStringLiteral("a.txt")},
                                        {QStringLiteral("dir/b.txt"), QStringLiteral("dir/deep-out"),
                                         QStringLiteral("dir/sub/user.ini")},
                                        {}, {}, {QStringLiteral("dir")}, {QStringLiteral("a.txt")})},
        {"odd-name.pck", header({QStringLiteral("a.txt")}, {QStringLiteral("odd")})},
        {"made-folders.pck", header({QStringLiteral("a.txt")},
                                    {QStringLiteral("new/deep/x"), QStringLiteral("link-in/sub/y"),
                                     QStringLiteral("empty/z")})},
        // Behind the link lib/cur lies the canary: reached through the link,
        // never changed.
        {"behind-link.pck", header({QStringLiteral("a.txt")},
                                   {QStringLiteral("lib/cur/canary.so"), QStringLiteral("lib/cur/gone")}, {}, {},
                                   {QStringLiteral("lib/cur")}, {QStringLiteral("v1")})},
        {"through-link.pck", header({QStringLiteral("lib/cur/canary.so")}, {}, {}, {QStringLiteral("lib/cur/canary.so:0")})},
        {"link-made-folder.pck", header({QStringLiteral("lib/cur/canary.so")}, {QStringLiteral("lib/cur")})},
        // Modes that shut the owner out: what is below is still there.
        {"closed-folder.pck", header({}, {}, {}, {QStringLiteral("dir:0070"), QStringLiteral("a.txt:0")})},
    };
    // The packages share two contents. copy.pck has three destinations, so its records hold "new
    // contents", "more" and "new contents"; remove.pck has no destination and gets no record.
    for (const auto &a : applied)
        put(QStringLiteral("fuzz_apply"), QLatin1String(a.name), package(a.header, {"new contents\n", "more\n"}));
    // Index 5 is links.pck, counted from zero: copy, replace, remove, backup, permissions, links.
    // Inserting an entry above it in the table would silently put another package under this name.
    // Its header has no copy or replace destinations, so the empty contents list is not used.
    put(QStringLiteral("fuzz_bundle"), QStringLiteral("links.pck"), package(applied[5].header, {}));
}

// Builds a list of three updates through the program's own classes and serialises it once for both
// the list reader and the plain XML reader. The two documents after it are written by hand for
// forms that are fixed here whatever the writer does.
void updateLists()
{
    CUpdateData list;
    list.version = QStringLiteral("v2");
    const char *ids[] = {"9.0-001", "9.0-002", "9.0-003"};
    for (int i = 0; i < 3; ++i) {
        auto *item = new CUpdateItem;
        item->id = QLatin1String(ids[i]);
        item->date = QStringLiteral("0%1.02.24").arg(i + 1);
        // Angle brackets, an ampersand and quotes force the writer to escape, so the seed contains
        // entities.
        item->description = QStringLiteral("fixes <solver> & \"more\"");
        // The flags are spread out: the second update has the message and is blocking, the third
        // is on hold, and the first has none of these. One seed thus shows both values of each
        // flag.
        item->message = i == 1 ? QStringLiteral("restart {b}now{/b}") : QString();
        item->onhold = i == 2;
        item->blocking = i == 1;
        item->checksum = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
        item->size = 1000 * (i + 1);
        item->fullsize = 5000 * (i + 1);
        item->rchecksum = QStringLiteral("fedcba9876543210fedcba9876543210");
        item->rsize = 300;
        item->rfullsize = 900;
        list.items.append(item);
    }
    const QByteArray text = list.updatesXml().toUtf8();
    put(QStringLiteral("fuzz_updatelist"), QStringLiteral("list.xml"), text);
    put(QStringLiteral("fuzz_xml"), QStringLiteral("list.xml"), text);
    put(QStringLiteral("fuzz_updatelist"), QStringLiteral("empty.xml"), "<updates><version>v1.02</version></updates>");
    // Covers an XML declaration, markup and two-byte and three-byte UTF-8 characters inside CDATA,
    // a number with spaces around it and a negative size.
    put(QStringLiteral("fuzz_updatelist"), QStringLiteral("declared.xml"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updates><version>v3</version><update><id>a</id>"
        "<date>d</date><description><![CDATA[<b>x</b> \xc3\xa9 \xe2\x82\xac]]></description><size> 12 </size>"
        "<fullsize>-1</fullsize><onhold>yes</onhold><blocking>no</blocking></update></updates>");
}

// A list of the numbered updates 9.0-00n, with restore data or without;
// "h" after a number puts it on hold.
QByteArray pageList(const QStringList &words, bool restoreData)
{
    CUpdateData list;
    for (const QString &word : words) {
        auto *item = new CUpdateItem;
        // Only the first character is the number, so "2h" gives 2, the id 9.0-002 and the date
        // 2026-01-02. Updates above 9 cannot be written in this shorthand.
        const int n = word.left(1).toInt();
        item->id = QStringLiteral("9.0-00%1").arg(n);
        item->date = QStringLiteral("2026-01-0%1").arg(n);
        item->description = QStringLiteral("about ") + item->id;
        item->onhold = word.contains(QLatin1Char('h'));
        // Checksum and sizes follow from the number alone, so an update named in both the server
        // list and the restore list has the same data in each.
        item->checksum = QStringLiteral("c%1").arg(n);
        item->size = 100;
        item->fullsize = 200;
        // Without restore data the three fields keep the values a new CUpdateItem has.
        if (restoreData) {
            item->rchecksum = QStringLiteral("r%1").arg(n);
            item->rsize = 10;
            item->rfullsize = 20;
        }
        list.items.append(item);
    }
    return list.updatesXml().toUtf8();
}

// Server list, restore list and control bytes of the update-list page target.
void updateListPages()
{
    // One page seed in shorthand: the words of the two lists, whether both carry restore data, and
    // the raw control bytes that follow them.
    struct Seed
    {
        const char *name;
        const char *server;
        const char *restore;
        bool restoreData;
        QByteArray control;
    };
    // Control bytes are given with their length because some begin with a zero byte. Built from
    // the pointer alone, the array for "\x00\x81\x01" would stop at that zero and be empty.
    const Seed seeds[] = {
        {"new.xml", "1 2 3", "1", false, QByteArray()},
        {"reordered.xml", "1 3 2", "1 2", false, QByteArray("\x04", 1)},
        {"reordered-r.xml", "1 3 2", "1 2", true, QByteArray()},
        {"withdrawn.xml", "1 3 4", "1 2 3", false, QByteArray("\x0e", 1)},
        {"withdrawn-r.xml", "1 3", "1 2 3", true, QByteArray("\x00\x81\x01", 3)},
        {"twice.xml", "1 2 2", "1", true, QByteArray()},
        {"empty.xml", "", "1 2", true, QByteArray()},
        {"onhold-again.xml", "1 2h 3", "1 2", false, QByteArray("\x01\x80", 2)},
        {"onhold-again-r.xml", "1 2h 3", "1 2", true, QByteArray("\x00\x80\x02", 3)},
    };
    for (const Seed &seed : seeds) {
        // Skipping empty parts makes "" a list without updates. Otherwise the split would return
        // one empty word, which pageList would turn into an update numbered 0.
        const auto words = [](const char *shorthand) {
            return QString::fromLatin1(shorthand).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        };
        // The seed is the server list, the restore list and the control bytes, with a line of two
        // dashes between them. The target has to split at the same separator, so the two must
        // change together.
        put(QStringLiteral("fuzz_updatelistpage"), QLatin1String(seed.name),
            pageList(words(seed.server), seed.restoreData) + "\n--\n" + pageList(words(seed.restore), seed.restoreData)
                + "\n--\n" + seed.control);
    }
}

void taskFiles()
{
    // The source folder is fixed at compile time by a macro, so the example is found whatever
    // folder the program is started from.
    const QString source = QStringLiteral(VORN_SOURCE_DIR);
    const QByteArray example = readFile(source + QStringLiteral("/examples/distribution/sm_task.xml"));
    put(QStringLiteral("fuzz_taskrun"), QStringLiteral("example.xml"), example);
    put(QStringLiteral("fuzz_xml"), QStringLiteral("example.xml"), example);
    // A small task whose root is "task", with the update pages; the next seed has "setup" as its
    // root.
    put(QStringLiteral("fuzz_taskrun"), QStringLiteral("update.xml"),
        "<task>\n  <fetch type=\"updates_list\">updates.xml</fetch>\n"
        "  <page template=\"title\"><expired>no</expired></page>\n"
        "  <page template=\"update_list\"/>\n  <page template=\"downloads\"/>\n  <page template=\"update\"/>\n</task>");
    // Gathers conditions in ignore and ifset attributes, a legacy block and a composition item
    // with many kinds of child. The first directory has its default twice with different values,
    // ~/vorn as an attribute and ~/VORN9 as an element, and the second has none.
    put(QStringLiteral("fuzz_taskrun"), QStringLiteral("preprocess.xml"),
        "<setup>\n  <fetch type=\"directory\" ref=\"a\">listing.txt</fetch>\n"
        "  <page template=\"title\" ignore=\"?expert|lin64:!addition\"><expired>no</expired></page>\n"
        "  <legacy><page template=\"title\"/></legacy>\n"
        "  <page template=\"directories\" ifset=\"?!expert\">\n"
        "    <directory default=\"~/vorn\"><text>Install into</text><default>~/VORN9</default></directory>\n"
        "    <directory><text>Temporary</text></directory>\n  </page>\n"
        "  <page template=\"composition\"><item select=\"?lin64\" fixed=\"no\"><name>Core</name><ref>core</ref>"
        "<desc>{b}x{/b}</desc><size>10</size><open_url/><subdir>VORN</subdir>"
        "<name_pattern ref=\"a,b\" phony=\"no\">core-</name_pattern><name_pattern phony=\"yes\">none-</name_pattern>"
        "<erase>old</erase><uninstall>x</uninstall><check_component>docs</check_component>"
        "<check_dependency>sh</check_dependency><verify>bin</verify></item></page>\n"
        "  <page template=\"downloads\"/><page template=\"install\"/>\n</setup>");
}

void listings()
{
    // The example's listing is built, not kept in the tree: one of its shape.
    const QByteArray listing = "c3fcd3d76192e4007dfb496cca67e13b 2400000 vorn-core-9.0.tar\n"
                               "d2b5ca33bd970f64a6301fa75ae2eb22 850000 vorn-docs-9.0.tar\n"
                               "6f8db599de986fab7a21625b7916589c 120000 vorn-examples-9.0.tar\n";
    // The first line holds the name patterns and the rest is the listing. "vorn-" is also the
    // start of the two longer patterns, so the core and docs packages match more than one.
    put(QStringLiteral("fuzz_listing"), QStringLiteral("example.txt"), "vorn-core- vorn-docs- vorn-\n" + listing);
    // Mixes the two line shapes, a long folder listing and checksum, size and name. It adds a line
    // ending in CR LF, a full address as the name, a name leading to the parent folder, a hidden
    // name and an empty line.
    put(QStringLiteral("fuzz_listing"), QStringLiteral("forms.txt"),
        "core- doc http://\n"
        "-rw-r--r-- 1 vorn vorn 2048 Jan 1 2024 core-1.tgz\r\n"
        "0123456789abcdef0123456789abcdef 4096 doc.tgz\n"
        "d41d8cd98f00b204e9800998ecf8427e 12 http://mirror.example/core-2.tgz\n"
        "-rw-r--r-- 1 vorn vorn 99 Jan 1 2024 ../core-evil\n"
        "x 1 .hidden\n\n");
    // On a download page: present, fetched from the distribution folder, and
    // addresses whose last part names the folder, its parent or nothing.
    const QByteArray core = "af317b535f37cc5f5cea8a50c327c019"; // the present core.tgz
    // %2e stands for a dot and %5c for a backslash, in both letter cases, so several of these
    // names become "." or ".." or gain a separator only once they are decoded. In the last address
    // the slashes and dots come after the question mark and belong to the query, not to the path.
    put(QStringLiteral("fuzz_dnllisting"), QStringLiteral("addresses.txt"),
        "core doc http:// HTTP://\n" + core + " 18 core.tgz\n"
        "-rw-r--r-- 1 vorn vorn 17 Jan 1 2024 doc.tgz\n"
        "d41d8cd98f00b204e9800998ecf8427e 12 http://host/%2e%2e\n"
        "d41d8cd98f00b204e9800998ecf8427e 12 http://host/a/.\n"
        "d41d8cd98f00b204e9800998ecf8427e 12 HTTP://host/a/%2E%2e/%2e%2E\n"
        "d41d8cd98f00b204e9800998ecf8427e 12 http://host/a%5c..%5cvictim.txt\n"
        "d41d8cd98f00b204e9800998ecf8427e 12 http://host/dir/\n"
        "d41d8cd98f00b204e9800998ecf8427e 12 http://host/pkg.tgz?x=/../y\n");
    // The second pattern, "x", is the whole name of the second file, while "data" is only the
    // beginning of data-1.bin.
    put(QStringLiteral("fuzz_dnllisting"), QStringLiteral("fetched.txt"),
        "data x\n-rw-r--r-- 1 vorn vorn 20 Jan 1 2024 data-1.bin\n-rw-r--r-- 1 vorn vorn 11 Jan 1 2024 x\n");
}

// The folder lists of the deletion dialog: entries apart by NUL bytes, "|"
// before the optional ones.
void folderLists()
{
    // The lists hold duplicates, a child before its parent, the root, relative and unnormalised
    // paths and an empty entry. The second has names with a tab or a space after "a": both sort
    // before "/", so in plain byte order "/i/a b" falls between "/i/a" and "/i/a/" followed by a
    // name.
    const QList<QByteArrayList> lists{
        {"/i/b", "/i/a/x", "/i/a", "/i/b", "|", "/i/a", "/i/a/y", "/i/c"},
        {"/i/a", "/i/a/\tb", "/i/a\tb", "|", "/i/a b", "/i/a /y"},
        {"/i", "/", "|", "/j", "//"},
        {"/i/a/x", "|", "/i/a", "rel/dir", "", "/i/./a/../b/"},
    };
    int n = 0;
    // join puts a NUL only between entries, so the empty entry in the last list shows as two NULs
    // in a row. The seeds are named lists-0 to lists-3.
    for (const QByteArrayList &list : lists)
        put(QStringLiteral("fuzz_prune"), QStringLiteral("lists-%1").arg(n++), list.join('\0'));
}

void messages()
{
    // An error text with HTML tags, a long paragraph, tags in mixed spelling with one left
    // unclosed, and a word longer than the narrower widths below.
    const char *texts[] = {
        "Setup has encountered a network problem:<h3><i>Connection refused </i></h3>Check your network<br>settings.",
        ("The following component(s) are not found on your system:<p><b>sh which </b><p>Setup cannot proceed "
         "further until these components are installed. Please cancel setup, install listed components and restart setup."),
        "a{br}b <BR> c<unclosed word{br}",
        "averyveryveryverylongwordthatnolinecanhold short words after it",
    };
    int n = 0;
    for (const char *text : texts) {
        // Each text is written once per width, with the width as the first byte: four texts and
        // three widths give message-0 to message-11, and message-4 is the second text at width 7.
        // The array is built from a count and a character, so a width of 0 still takes one byte.
        for (const char width : {char(71), char(7), char(0)})
            put(QStringLiteral("fuzz_format"), QStringLiteral("message-%1").arg(n++), QByteArray(1, width) + text);
    }
}

// The applier's update.log: lines, a character split by the piece size, an
// open line longer than the limit (the first two bytes: limit, piece seed).
void appliedLogs()
{
    // Ordinary lines, each one ended by a line feed.
    put(QStringLiteral("fuzz_loglines"), QStringLiteral("lines"),
        QByteArray("\x3f\x01 --- applying update 9.0-001\n   ... file 'data/common.txt' written\n --- DONE.\n"));
    // The "e" after \x9f is written as \x65 because a hex escape takes in all the hex digits that
    // follow, and a plain "e" would become part of it. The text has characters of two, three and
    // four bytes and ends in a line that is not closed.
    put(QStringLiteral("fuzz_loglines"), QStringLiteral("split-character"),
        QByteArray("\x10\x01Gr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac\xf0\x9f\x98\x80\nhalf"));
    // 300 characters without a line feed far exceed the limit byte of 4. A short line follows to
    // show whether reading recovers, then two bytes that are not valid UTF-8.
    put(QStringLiteral("fuzz_loglines"), QStringLiteral("long-line"),
        QByteArray("\x04\x05") + QByteArray(300, 'x') + "\nshort\n\xff\xfe\n");
}

// Bodies compressed by a server: the first two bytes choose what the target
// does and how it cuts (see fuzz_contentdecoder.cpp).
void compressedBodies()
{
    const QByteArray text = "line 1 of a listing\nline 2 of a listing\nline 3 of a listing\n";
    // As sent: a zlib stream (qCompress's, past its four length bytes).
    put(QStringLiteral("fuzz_contentdecoder"), QStringLiteral("zlib-body"),
        QByteArray("\x00\x07") + qCompress(text, 9).mid(4));
    // To be compressed: gzip, zlib and bare deflate at level 6, gzip in two members.
    int n = 0;
    // Each seed is the mode byte, a 5 and then the plain text; the compression is left to the
    // target. 157 does not fit a signed char, but the cast keeps the byte 0x9d. The seeds are
    // named text-0 to text-3 in the order of the modes.
    for (const int mode : {37, 39, 41, 157})
        put(QStringLiteral("fuzz_contentdecoder"), QStringLiteral("text-%1").arg(n++),
            QByteArray(1, char(mode)) + '\x05' + text);
}

void xmlDocuments()
{
    // Covers a number with a stray letter at its end, one padded with spaces, an empty element,
    // attributes that are numbers or not, CDATA with markup in it, text on both sides of a child
    // and entities, both named and numeric.
    put(QStringLiteral("fuzz_xml"), QStringLiteral("values.xml"),
        "<r><s>text</s><b>yes</b><i> 42 </i><d>1.5e3x</d><e/><n a=\"2.5\" b=\"-2.6\" c=\"1e10\" d=\"left\">"
        "<![CDATA[c<d>]]></n><m>a<x/>b</m><u>&lt;&amp;&#233;</u></r>");
}

// What hostile servers have sent before: nesting deep enough to overflow a
// recursive reader, and shapes that cost quadratic time.  Each stays in the
// corpus so that the faults stay fixed.
void hostile()
{
    // 40000 levels take three bytes to open and four to close, 280000 bytes in all, and the
    // document is well formed, so a reader cannot turn it away early for a missing end tag.
    const int depth = 40000;
    const QByteArray deep = QByteArray("<a>").repeated(depth) + QByteArray("</a>").repeated(depth);
    put(QStringLiteral("fuzz_xml"), QStringLiteral("deep.xml"), deep);
    // The nesting is wrapped in the root element used by the other seeds of this target, so it
    // lies inside a list that is otherwise plausible.
    put(QStringLiteral("fuzz_updatelist"), QStringLiteral("deep.xml"), "<updates>" + deep + "</updates>");
    put(QStringLiteral("fuzz_taskrun"), QStringLiteral("deep.xml"),
        "<setup><page template=\"title\"/>" + deep + "</setup>");

    // 20000 sibling elements under one parent: a reader that searches the children from the start
    // for each one does some 200 million steps instead of 20000.
    QByteArray texts = "<setup><page template=\"directories\"><directory>";
    texts += QByteArray("<text>t</text>").repeated(20000);
    put(QStringLiteral("fuzz_taskrun"), QStringLiteral("many-texts.xml"), texts + "</directory></page></setup>");

    QByteArray attributes = "<setup><page template=\"title\"";
    // The counter makes the names a0 to a19999 different. XML forbids the same attribute twice in
    // an element, so a repeated name would end parsing before the number of attributes could
    // matter.
    for (int i = 0; i < 20000; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"?x\"";
    put(QStringLiteral("fuzz_taskrun"), QStringLiteral("many-attributes.xml"), attributes + "/></setup>");
}

// Description files as the composer writes them, and a few that lead out of
// the source tree; the target puts its own source base in front.  Tree-walk
// inputs are triples of operation, place and name (fuzz_treewalk.cpp).
void descriptions()
{
    CUpdateData composer;
    // The template is returned as text and no file is written. The first two lists pair by
    // position, so "*:exe" goes with bin/tool and ":dat" with a-link; the doubled lists after them
    // work the same way, lib/current with v2.
    const QString text = composer.writeDescriptionTemplate(
        QStringLiteral("9.0-001"), QStringLiteral("NO"), QStringLiteral("NO"), QStringLiteral("First"),
        QString(), {QStringLiteral("*:exe"), QStringLiteral("share"), QStringLiteral(":dat"), QStringLiteral("x")},
        {QStringLiteral("bin/tool"), QStringLiteral("share"), QStringLiteral("a-link"), QStringLiteral("a.txt")},
        {QStringLiteral("doc/b.txt")}, {QStringLiteral("share/b.txt")}, {QStringLiteral("lib/current")},
        {QStringLiteral("v2")}, {QStringLiteral("old")}, {QStringLiteral("etc/site.cfg")},
        {QStringLiteral("bin/tool:exe")}, {QStringLiteral("bin/tool -x")}, QStringLiteral("Done."));
    put(QStringLiteral("fuzz_description"), QStringLiteral("composed.dsc"), text.toUtf8());
    // In a copy line the destination stands left of "<" and the source right of it. The sources
    // try a parent folder with backslashes, a bare name, a path below share/out and a step back up
    // after share-link. Each "\\" is one backslash in the seed.
    put(QStringLiteral("fuzz_description"), QStringLiteral("outside.dsc"),
        "!UPDATE_ID: 9.0-002\n!UPDATE_DATE: d\n!UPDATE_DESCRIPTION\nT\n!END\n!UPDATE_COPY\n"
        "x < ..\\canary\\secret\ny < key\nz < share/out/secret\nw < share-link/../a.txt\n!END\n");
    // Takes whole folders instead of single files: the source "." is the tree itself, copied to
    // "/", and share is copied under another name.
    put(QStringLiteral("fuzz_description"), QStringLiteral("tree.dsc"),
        "!UPDATE_ID: 9.0-003\n!UPDATE_DATE: d\n!UPDATE_DESCRIPTION\nT\n!END\n!UPDATE_COPY\n/ < .\n"
        "data < share\n!END\n!UPDATE_REMOVE\nold\n!END\n");
    // Puts entries into the copy, replace and links sections of one description, with plain
    // destinations beside ones that carry a suffix after a colon.
    put(QStringLiteral("fuzz_description"), QStringLiteral("built.dsc"),
        "!UPDATE_ID: 9.0-004\n!UPDATE_DATE: d\n!UPDATE_DESCRIPTION\nT\n!END\n!UPDATE_COPY\n"
        "a < a.txt\n*:exe < bin/tool\ndeep:6644 < share/deep\nl < a-link\n!END\n"
        "!UPDATE_REPLACE\nb < share/b.txt\n!END\n!UPDATE_LINKS\nx < a\n!END\n");
    put(QStringLiteral("fuzz_description"), QStringLiteral("names.dsc"),
        "!UPDATE_ID: 9.0-005\n!UPDATE_DATE: d\n!UPDATE_DESCRIPTION\nT\n!END\n!UPDATE_COPY\n"
        "docs < docs\ncolon:dat < colon\nx < up/../secret\nd < up/..\n!END\n");
    // A file whose name, with "\\" read as "/", leads to the canary beside
    // the tree, and one whose name holds a code.
    put(QStringLiteral("fuzz_treewalk"), QStringLiteral("names"),
        QByteArray("\x02\x00\x00" "\x02\x00\x05", 6));
    // Two triples, six bytes. The length is given because the zero bytes would otherwise end the
    // array early.
    put(QStringLiteral("fuzz_treewalk"), QStringLiteral("colon"),
        QByteArray("\x02\x00\x00" "\x02\x00\x08", 6));
    // Nine triples make the 27 bytes given as the length; a triple added here needs the length
    // raised by three. The literal is split at the triples only for reading, as the pieces are
    // joined by the compiler.
    put(QStringLiteral("fuzz_treewalk"), QStringLiteral("lattice"),
        QByteArray("\x00\x00\x06" "\x00\x01\x07" "\x02\x01\x00" "\x03\x02\x01" "\x03\x02\x01"
                   "\x04\x01\x00" "\x05\x02\x03" "\x06\x00\x02" "\x04\x00\x04", 27));
}

// Process states: seven bytes of values, then the command name (see
// fuzz_procstat.cpp).
void processStates()
{
    // The length is explicit because zero bytes lie among the seven values. All three seeds share
    // them and differ only in the name.
    const QByteArray values("S\x01\x00\x00\x2a\x00\x00", 7);
    put(QStringLiteral("fuzz_procstat"), QStringLiteral("plain"), values + "sleep");
    // In a Linux stat line the command stands in parentheses and may itself contain them. This
    // name closes the parenthesis early and goes on with what looks like a state and numbers, so a
    // reader that stops at the first ")" takes its fields from the name.
    put(QStringLiteral("fuzz_procstat"), QStringLiteral("fields-in-the-name"), values + ") Z 1 1 1 (x) ");
    // A line feed and a ")" inside the name: reading only the first line would cut the record in
    // the middle of the name.
    put(QStringLiteral("fuzz_procstat"), QStringLiteral("line-feed"), values + "a\n)b");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Checked after the application object is made, since that takes argc by reference and may
    // remove arguments meant for Qt.
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <folder>\n");
        return 2;
    }
    // Has to be set before the calls below, as put builds its paths from it. The calls share only
    // this folder and the failure count, so their order does not matter.
    outRoot = QString::fromLocal8Bit(argv[1]);
    bundles();
    updateLists();
    updateListPages();
    taskFiles();
    listings();
    folderLists();
    messages();
    appliedLogs();
    compressedBodies();
    xmlDocuments();
    hostile();
    descriptions();
    processStates();
    // 0 when all seeds were written, 1 after a counted failure and 2, above, for wrong usage, so a
    // build step can stop on an incomplete corpus.
    return failures == 0 ? 0 : 1;
}
