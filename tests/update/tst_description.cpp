// Update description files: the reader, the composer read back, the printed
// example, the header inspector, and bundles built from a description and
// applied by the engine.
#include "descriptionbundle.h"
#include "descriptionrecord.h"
#include "stdoutcapture.h"
#include "testmain.h"
#include "treesnapshot.h"

#include "update/description.h"
#include "update/updatedata.h"

#include <QDate>
#include <QTemporaryDir>

namespace {

using Record = vorntest::DescriptionRecord;

// Every non-empty field, one per line, so a table row states the whole result.
QString dump(const Record &r)
{
    // Empty fields are left out, so an expected value of "" means that nothing at all was read.
    // The output order is fixed by the calls below and not by the file: a description read first
    // and an id read last still print as id, then desc.
    QStringList out;
    const auto text = [&](const char *name, const QString &value) {
        if (!value.isEmpty())
            out << QLatin1String(name) + QLatin1Char('=') + value;
    };
    // Joins two parallel lists by index. The loop runs to the longer one and value(i) gives an
    // empty string past the end, so lists of unequal length show up as a half-empty pair such as
    // "copy=a|" instead of asserting.
    const auto pairs = [&](const char *name, const QStringList &a, const QStringList &b) {
        for (int i = 0; i < qMax(a.count(), b.count()); ++i)
            out << QLatin1String(name) + QLatin1Char('=') + a.value(i) + QLatin1Char('|') + b.value(i);
    };
    const auto list = [&](const char *name, const QStringList &l) {
        for (const QString &s : l)
            out << QLatin1String(name) + QLatin1Char('=') + s;
    };
    text("id", r.id);
    text("date", r.date);
    text("base", r.sourceBase);
    text("desc", r.description);
    text("msg", r.message);
    // Flags print as bare words and only when set, so a cleared flag and one that the file never
    // mentions look the same here.
    if (r.onhold)
        out << "onhold";
    if (r.blocking)
        out << "blocking";
    pairs("copy", r.copyDestinations, r.copySources);
    pairs("replace", r.replaceDestinations, r.replaceSources);
    pairs("link", r.linkNames, r.linkTargets);
    list("remove", r.removeList);
    list("backup", r.backupList);
    list("perm", r.permissionList);
    list("cmd", r.commands);
    return out.join(QLatin1Char('\n'));
}

// The composer stamps its output with the current date, so expected texts have to be computed at
// run time. The format must stay the one the composer writes, with a two-digit year.
QString today()
{
    return QDate::currentDate().toString(QStringLiteral("dd.MM.yy"));
}

using vorntest::buildInto;

} // namespace

// Qt Test calls each private slot as a test, and a slot named X_data fills the table that X then
// runs over row by row. The tests build their own files in a temporary folder and share no
// members, so they can run alone or in any order.
class TestDescription : public QObject
{
    Q_OBJECT
private slots:
    // The rows pin down an uneven rule: blanks go from both ends, line feeds only from the back,
    // and tabs and carriage returns from neither. Blanks and line feeds may be mixed at the end,
    // which is why "  \n \n" shrinks to nothing.
    void trimming_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("trimmed");
        QTest::newRow("blanks and line feeds") << "   a b  \n" << "a b";
        QTest::newRow("tab and CR stay") << "\ta\r" << "\ta\r";
        // Only the line feed goes. The carriage return before it then stops the trimming, so a
        // blank in front of it would survive too.
        QTest::newRow("CR before LF stays") << " a\r\n" << "a\r";
        QTest::newRow("leading line feed stays") << "\n a" << "\n a";
        QTest::newRow("only blanks") << "  \n \n" << "";
    }
    void trimming()
    {
        QFETCH(QString, line);
        // trimLine changes its argument in place, so the fetched input is also the result that is
        // compared.
        trimLine(line);
        QTEST(line, "trimmed");
    }

    // Each row gives the error text and the fields that were filled by then. Reading stops at the
    // first error, but what came before it stays in the record, so failing rows can list fields as
    // well.
    void reading_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("fields");

        // Traces the main rules in one file. The date "12:30" becomes "12", as a value ends at the
        // next colon. Description lines are trimmed and joined with one blank, without comments
        // and empty lines, while the double blank inside "first  part" stays. The base gains a
        // slash and goes before relative sources, so "bin/x" becomes "/build/tree/bin/x", but not
        // before "/abs/y" or the link target "tool". "*:exe < bin/tool" takes its destination from
        // the source and gives "bin/tool:exe". A command keeps its "<".
        QTest::newRow("every section")
            << QByteArray("# comment\n\n"
                          "!UPDATE_ID:   9.0-002  \n"
                          "!UPDATE_DATE: 12:30\n"
                          "!ON_HOLD: YES\n"
                          "!BLOCKING:yes\n"
                          "!SOURCE_BASE: /build/tree\n"
                          "!UPDATE_DESCRIPTION\n"
                          "first  part\n"
                          "# not part of it\n"
                          "\n"
                          "  second\n"
                          "third\n"
                          "!UPDATE_COPY_FILES and the rest is ignored\n"
                          "bin/x < bin/x\n"
                          "lib/y:exe < /abs/y\n"
                          "*:exe < bin/tool\n"
                          " < docs\n"
                          "!UPDATE_REPLACE\n"
                          "etc/a <  etc/a \n"
                          "!UPDATE_LINKS\n"
                          "bin/l:exe < tool\n"
                          "!UPDATE_REMOVE\n"
                          "old dir\n"
                          "!UPDATE_BACKUP\n"
                          "etc/site.cfg\n"
                          "!UPDATE_PERMISSIONS\n"
                          "bin:exe\n"
                          "!UPDATE_COMMANDS\n"
                          "run < this\n"
                          "!UPDATE_MESSAGE\n"
                          "Restart\n"
                          "now\n"
                          "!END\n")
            << ""
            << "id=9.0-002\ndate=12\nbase=/build/tree/\ndesc=first  part second third\n"
               "msg=Restart now\nonhold\nblocking\n"
               "copy=bin/x|/build/tree/bin/x\ncopy=lib/y:exe|/abs/y\n"
               "copy=bin/tool:exe|/build/tree/bin/tool\ncopy=|/build/tree/docs\n"
               "replace=etc/a|/build/tree/etc/a\nlink=bin/l:exe|tool\nremove=old dir\n"
               "backup=etc/site.cfg\nperm=bin:exe\ncmd=run < this";
        // Only "yes", in upper or lower case, sets a flag. Other values are no error; they just
        // leave it off.
        QTest::newRow("flag values other than yes clear")
            << QByteArray("!ON_HOLD: y\n!BLOCKING: no\n") << "" << "";
        // A keyword that carries its value on the same line also ends the open section. "b"
        // therefore belongs to no section and is the line reported, although "a" was accepted just
        // before.
        QTest::newRow("value keyword closes a section")
            << QByteArray("!UPDATE_REMOVE\na\n!UPDATE_ID: 1\nb\n")
            << "Syntax error in update description file 'b'" << "id=1\nremove=a";
        // The message quotes the line after trimming, and "more" is not mentioned because reading
        // has already stopped.
        QTest::newRow("plain line after END")
            << QByteArray("!UPDATE_REMOVE\na\n!END\n  stray line \nmore\n")
            << "Syntax error in update description file 'stray line'" << "remove=a";
        QTest::newRow("plain line before any section")
            << QByteArray("text\n") << "Syntax error in update description file 'text'" << "";
        // Keywords are matched by how they begin, so "!UPDATE_IDS: 1" still sets the id, while
        // "!UPDATE_FILES" begins like none of the known ones and is refused.
        QTest::newRow("unknown keyword")
            << QByteArray("!UPDATE_IDS: 1\n!UPDATE_FILES\n")
            << "Syntax error in update description file '!UPDATE_FILES'" << "id=1";
        QTest::newRow("value keyword without colon")
            << QByteArray("!UPDATE_ID 9.0-001\n")
            << "Syntax error in update description file '!UPDATE_ID 9.0-001'" << "";
        // "*" reuses the source path as the destination, which makes sense only for a path
        // relative to the base. The pair before the bad line is kept and "c < d" after it is not
        // reached.
        QTest::newRow("star with absolute source in copy")
            << QByteArray("!UPDATE_COPY\na < b\n* < /abs/tool\nc < d\n")
            << "Attempted use of absolute source path with '*' target in UPDATE_COPY" << "copy=a|b";
        QTest::newRow("star with absolute source in replace")
            << QByteArray("!UPDATE_REPLACE\n*:exe < /abs/tool\n")
            << "Attempted use of absolute source path with '*' target in UPDATE_REPLACE" << "";
        // Blanks after "<" are trimmed away first, so this counts as having no source, the same as
        // a line without "<" in the next row.
        QTest::newRow("copy without source")
            << QByteArray("!UPDATE_COPY\nbin/x <  \n") << "No source file in copy section" << "";
        QTest::newRow("copy without <")
            << QByteArray("!UPDATE_COPY\nbin/x\n") << "No source file in copy section" << "";
        QTest::newRow("replace without source")
            << QByteArray("!UPDATE_REPLACE\nbin/x <\n") << "No source file in replce section" << "";
        // Links have no message of their own for a lacking "<"; unlike copy and replace they
        // report the general syntax error with the line.
        QTest::newRow("link without <")
            << QByteArray("!UPDATE_LINKS\nbin/x\n")
            << "Syntax error in update description file 'bin/x'" << "";
        QTest::newRow("permission without colon")
            << QByteArray("!UPDATE_PERMISSIONS\nbin:exe\nbin\n")
            << "No permissions given in UPDATE_PERMISSIONS" << "perm=bin:exe";
        // The slash is added to the base only when it lacks one, so "/b/" and "y" join as "/b/y"
        // without a doubled separator.
        QTest::newRow("base already ending in a slash")
            << QByteArray("!SOURCE_BASE: /b/\n!UPDATE_COPY\nx < y\n") << ""
            << "base=/b/\ncopy=x|/b/y";
        // trimLine leaves a carriage return in place, so this row holds only as long as the reader
        // gets rid of it by other means. Otherwise the id would be "7\r" and the source "bin/y\r".
        QTest::newRow("CRLF line ends")
            << QByteArray("!UPDATE_ID: 7\r\n!UPDATE_COPY\r\nbin/x < bin/y\r\n!END\r\n")
            << "" << "id=7\ncopy=bin/x|bin/y";
        QTest::newRow("tab is kept in a section line")
            << QByteArray("!UPDATE_REMOVE\n\ta \n") << "" << "remove=\ta";
        // The literal is split before the "e" because a hex escape takes as many hex digits as
        // follow; unsplit, "\x9fe" would be read as one oversized escape.
        QTest::newRow("UTF-8")
            << QByteArray("!UPDATE_DESCRIPTION\nGr\xc3\xb6\xc3\x9f" "e\n") << "" << "desc=Gr\u00f6\u00dfe";
    }
    void reading()
    {
        QFETCH(QByteArray, text);
        QTemporaryDir dir;
        const QString file = dir.filePath("u.dsc");
        // The text is written as raw bytes, so line ends and UTF-8 sequences reach the reader
        // exactly as the table gives them.
        QVERIFY(vorntest::writeFile(file, text));
        const Record r = vorntest::readDescription(file);
        QTEST(r.error, "error");
        QTEST(dump(r), "fields");
    }

    void missingFile()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("none.dsc");
        QCOMPARE(vorntest::readDescription(file).error, "Cannot open file " + file + " for reading");
    }

    // Checks the composed text itself, where templateReadBack checks only what the reader makes of
    // it. Both the spacing and the set of blocks written are held fixed.
    void templateLayout()
    {
        CUpdateData data;
        // Destinations and sources are passed as separate lists and paired by index, so "*:exe"
        // goes with "bin/t", "r" with "rs" and "l" with "lt".
        const QString text = data.writeDescriptionTemplate(
            "9.0-002", "YES", "NO", "Text", "/base", {"*:exe"}, {"bin/t"}, {"r"}, {"rs"},
            {"l"}, {"lt"}, {"gone"}, {"keep"}, {"p:dat"}, {"cmd"}, "Msg");
        QVERIFY(text.startsWith("\n#"));
        // A line that is neither empty, a comment nor a keyword must be one of the values passed
        // in. A line of help text that lost its "#" would be taken for section content by the
        // reader, and this loop would name it.
        for (const QString &line : text.split('\n')) {
            if (!line.isEmpty() && !line.startsWith('#') && !line.startsWith('!'))
                QVERIFY2(QStringList({"Text", "*:exe < bin/t", "r < rs", "l < lt", "gone", "keep",
                                      "p:dat", "cmd", "Msg"})
                             .contains(line),
                         qPrintable(line));
        }
        // The lines between the comment blocks, blank lines included.
        QStringList kept;
        for (const QString &line : text.split('\n')) {
            if (!line.startsWith('#'))
                kept << line;
        }
        // The order of the blocks matters as well as their wording. The source base is written
        // ahead of the copy section, and each list section is closed by its own !END.
        const QString expected =
            "\n\n!UPDATE_ID:  9.0-002\n\n\n\n\n!UPDATE_DATE:  " + today()
            + "\n\n\n\n!ON_HOLD:  YES\n\n\n\n!BLOCKING:  NO\n\n\n\n!UPDATE_DESCRIPTION\nText\n!END\n\n\n"
              "\n!SOURCE_BASE: /base\n\n\n"
              "\n!UPDATE_COPY\n*:exe < bin/t\n!END\n\n\n"
              "\n!UPDATE_REPLACE\nr < rs\n!END\n\n\n"
              "\n!UPDATE_LINKS\nl < lt\n!END\n\n\n"
              "\n!UPDATE_REMOVE\ngone\n!END\n\n\n"
              "\n!UPDATE_BACKUP\nkeep\n!END\n\n\n"
              "\n!UPDATE_PERMISSIONS\np:dat\n!END\n\n\n"
              "\n!UPDATE_COMMANDS\ncmd\n!END\n\n\n"
              "\n!UPDATE_MESSAGE\nMsg\n!END\n";
        QCOMPARE(kept.join('\n'), expected);

        // Empty optional parts leave out their blocks entirely.
        const QString bare = data.writeDescriptionTemplate("1", "", "", "", "", {}, {}, {}, {}, {},
                                                           {}, {}, {}, {}, {}, "");
        QStringList bareKept;
        for (const QString &line : bare.split('\n')) {
            if (!line.startsWith('#'))
                bareKept << line;
        }
        // The id, date, description and message blocks are written even with nothing in them. The
        // flags, the base and the list sections vanish along with their blank lines.
        QCOMPARE(bareKept.join('\n'),
                 "\n\n!UPDATE_ID:  1\n\n\n\n\n!UPDATE_DATE:  " + today()
                     + "\n\n\n\n!UPDATE_DESCRIPTION\n!END\n\n\n\n!UPDATE_MESSAGE\n!END\n");
    }

    // A round trip: what the composer writes must be accepted by the reader without an error and
    // give back the same data, apart from the normal forms that the reader applies.
    void templateReadBack()
    {
        CUpdateData data;
        // The third copy pair has an empty destination and must survive as a line that begins with
        // "<". The flags use both letter cases, since the composer passes them on as text and the
        // reader judges them.
        const QString text = data.writeDescriptionTemplate(
            "9.0-002", "YES", "no", "A {b}new{/b} solver", "/build/tree",
            {"*:exe", "share/d.txt", ""}, {"bin/tool", "/abs/d.txt", "docs"},
            {"etc/a.cfg:6644"}, {"etc/a.cfg"}, {"bin/l:exe"}, {"tool"}, {"old/x", "old dir/y"},
            {"etc/site.cfg"}, {"bin:exe", "share:dat"}, {"bin/tool -setup"}, "Restart it");
        QTemporaryDir dir;
        QVERIFY(vorntest::writeFile(dir.filePath("t.dsc"), text.toUtf8()));
        const Record r = vorntest::readDescription(dir.filePath("t.dsc"));
        QCOMPARE(r.error, QString());
        // The result differs from the input where the reader resolves things: "/build/tree" gains
        // its slash, "*:exe" becomes "bin/tool:exe" and relative sources get the base in front.
        // "/abs/d.txt" and the link target stay as given.
        QCOMPARE(dump(r),
                 "id=9.0-002\ndate=" + today()
                     + "\nbase=/build/tree/\ndesc=A {b}new{/b} solver\nmsg=Restart it\nonhold\n"
                       "copy=bin/tool:exe|/build/tree/bin/tool\ncopy=share/d.txt|/abs/d.txt\n"
                       "copy=|/build/tree/docs\nreplace=etc/a.cfg:6644|/build/tree/etc/a.cfg\n"
                       "link=bin/l:exe|tool\nremove=old/x\nremove=old dir/y\nbackup=etc/site.cfg\n"
                       "perm=bin:exe\nperm=share:dat\ncmd=bin/tool -setup");
    }

    // The printed example has to be a working description file, so the captured output is saved
    // unchanged and read back. The counts below must be adjusted whenever an entry is added to the
    // example or taken out.
    void sampleReadBack()
    {
        CUpdateData data;
        vorntest::StdoutCapture capture;
        data.writeSampleDescription();
        // finish() ends the capture and hands over the text. It is called before the checks so
        // that their own output does not land in the captured bytes.
        const QByteArray printed = capture.finish();
        QVERIFY(printed.endsWith("!END\n\n"));
        QTemporaryDir dir;
        QVERIFY(vorntest::writeFile(dir.filePath("s.dsc"), printed));
        const Record r = vorntest::readDescription(dir.filePath("s.dsc"));
        QCOMPARE(r.error, QString());
        QCOMPARE(r.id, QStringLiteral("9.0-001"));
        QCOMPARE(r.date, today());
        QVERIFY(!r.onhold && !r.blocking);
        QVERIFY(!r.description.isEmpty() && !r.message.isEmpty());
        // Both halves of the copy pairs are counted, because they are separate lists that are
        // matched by index and must stay equally long.
        QCOMPARE(r.copyDestinations.count(), 5);
        QCOMPARE(r.copySources.count(), 5);
        QVERIFY(r.copyDestinations.contains(QString())); // the installation root
        // An empty path followed by a code is kept as it stands and differs from the wholly empty
        // destination checked above.
        QVERIFY(r.copyDestinations.contains(":dat"));
        QVERIFY(r.copyDestinations.contains("VORN/bin/meshcheck:exe")); // the "*" entry
        QCOMPARE(r.replaceDestinations.count(), 2);
        QCOMPARE(r.permissionList.count(), 2);
        QCOMPARE(r.backupList.count(), 2);
        QCOMPARE(r.removeList.count(), 1);
        QCOMPARE(r.linkNames.count(), 1);
        QCOMPARE(r.commands.count(), 1);
    }

    // Runs the whole chain: a description becomes a bundle and a list on disk, the list is read
    // back, and the bundle is applied to another folder. That folder must end up holding the same
    // files as the source tree.
    void bundleFromDescriptionApplies()
    {
        QTemporaryDir tmp;
        const QString src = tmp.filePath("src");
        QVERIFY(vorntest::writeFile(src + "/bin/tool", "#!/bin/sh\necho hi\n", 0755));
        QVERIFY(vorntest::writeFile(src + "/share/a.txt", "alpha"));
        QVERIFY(vorntest::writeFile(src + "/docs/guide.txt", "guide"));
        QVERIFY(vorntest::writeFile(src + "/docs/more/notes.txt", QByteArray(300000, 'n')));
        const QString root = tmp.filePath("root");
        // A file that the source tree does not have. It has to disappear through the remove
        // section, or the comparison of the two trees below fails.
        QVERIFY(vorntest::writeFile(root + "/old/stale.txt", "stale"));
        const QString updates = tmp.filePath("updates");
        QVERIFY(QDir().mkpath(updates));
        const QString dsc = tmp.filePath("u.dsc");
        // The three copy lines cover different forms: "*:exe" puts the tool at "bin/tool" with a
        // code, a plain "*" puts the text at "share/a.txt", and "docs < docs" takes a folder with
        // everything below it. Together they name every file under src.
        QVERIFY(vorntest::writeFile(dsc, "!UPDATE_ID: 9.0-001\n!UPDATE_DATE: 01.02.26\n"
                                         "!UPDATE_DESCRIPTION\nFirst\n!END\n"
                                         "!SOURCE_BASE: " + src.toUtf8() + "\n"
                                         "!UPDATE_COPY\n*:exe < bin/tool\n* < share/a.txt\ndocs < docs\n!END\n"
                                         "!UPDATE_REMOVE\nold\n!END\n"));
        CUpdateData data;
        // The third argument is the force flag. It is needed here because the updates folder has
        // no updates.xml yet, and without it the first build is refused, as the refusals table
        // shows.
        QCOMPARE(data.makeBundleFromDescription(updates, dsc, true, false), QString());
        QVERIFY(QFile::exists(updates + "/9.0-001.pck"));

        // A second object reads the list from disk, so the id and checksum used for applying come
        // from what was really written and not from the builder's memory.
        CUpdateData published;
        QCOMPARE(published.readUpdatesFile(updates + "/updates.xml", false), QString());
        QCOMPARE(published.count(), 1);
        const CUpdateItem *item = published.items.first();
        QCOMPARE(item->description, QStringLiteral("First"));
        QCOMPARE(published.applyBundle(item->id, item->checksum, updates, root, nullptr, QString(),
                                       false, false),
                 QString());
        // Reduces a snapshot to path and contents, so that the two trees compare equal even if
        // other recorded details differ. Modes are therefore checked separately.
        const auto contents = [](const QString &dir) {
            QMap<QString, QByteArray> out;
            const vorntest::TreeSnapshot snap = vorntest::snapshotTree(dir, false);
            for (auto it = snap.begin(); it != snap.end(); ++it)
                out.insert(it.key(), it.value().contents);
            return out;
        };
        // Comparing whole maps works in both directions: a missing file, an extra one or a changed
        // byte each makes the test fail.
        QCOMPARE(contents(root), contents(src));
        // The mask picks the execute bits of owner, group and others, and all three must be set.
        // The remaining mode bits are left open.
        QCOMPARE(vorntest::fileMode(root + "/bin/tool") & 0111, 0111u);

        vorntest::StdoutCapture capture;
        data.inspectBundle(updates + "/9.0-001.pck");
        // A file that cannot be opened still gets the full heading, with version 0 and empty
        // texts, and the reason comes last. Both calls go into one capture, so the expected text
        // holds the two reports in a row.
        data.inspectBundle(tmp.filePath("missing.pck"));
        QCOMPARE(capture.finish(),
                 QByteArray("\n Update Bundle Inspector\n ~~~~~~~~~~~~~~~~~~~~~~~\n\n"
                            " Bundle format version:  2\n Bundle ID:              '9.0-001'\n"
                            " Bundle Date:            '01.02.26'\n"
                            "\n Update Bundle Inspector\n ~~~~~~~~~~~~~~~~~~~~~~~\n\n"
                            " Bundle format version:  0\n Bundle ID:              ''\n"
                            " Bundle Date:            ''\n"
                            " *** bundle damaged: cannot open the file\n"));
    }

    // The rows fix the order of the checks: list present, syntax, id, date, description, action,
    // sources inside the base, and last the repeated id. Moving a check changes which message a
    // file with two faults gets.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("force");
        QTest::addColumn<QString>("error");
        const QByteArray id = "!UPDATE_ID: 9.0-001\n";
        const QByteArray date = "!UPDATE_DATE: 01.02.26\n";
        const QByteArray desc = "!UPDATE_DESCRIPTION\nText\n!END\n";
        // The source does not exist, so rows that use it also show that the expected refusal comes
        // before the file is needed.
        const QByteArray copy = "!UPDATE_COPY\nx < /nonexistent/x\n!END\n";
        QTest::newRow("no id") << date + desc + copy << true << "No update id specified";
        QTest::newRow("no date") << id + desc + copy << true << "No update date specified";
        QTest::newRow("no description") << id + date + copy << true << "No update description given";
        // Links alone do not count as an action. A bundle needs something from the other sections
        // even when the link lines are well formed.
        QTest::newRow("only links") << id + date + desc + "!UPDATE_LINKS\na < b\n" << true
                                    << "No update actions (copy/remove) specified";
        QTest::newRow("syntax error") << id + "oops\n" + date + desc + copy << true
                                      << "Syntax error in update description file 'oops'";
        // An empty error column stands for the missing-list message. That text contains the
        // temporary path, so refusals() can fill it in only at run time.
        QTest::newRow("no list without force") << id + date + desc + copy << false << "";
        // Each check stands before the next: two faults name the first.
        QTest::newRow("no list and a syntax error") << id + "oops\n" << false << "";
        QTest::newRow("syntax error and no id") << QByteArray("oops\n") << true
                                                << "Syntax error in update description file 'oops'";
        QTest::newRow("no id and no date") << desc + copy << true << "No update id specified";
        QTest::newRow("no date and no description") << id + copy << true << "No update date specified";
        QTest::newRow("no description and no action") << id + date << true << "No update description given";
        QTest::newRow("no action and a source outside the base")
            << id + date + desc + "!SOURCE_BASE: /t\n!UPDATE_LINKS\na < ../b\n" << true
            << "No update actions (copy/remove) specified";
        // The row runs without force, so it needs a published list holding the same id; refusals()
        // sets that up. The message shows the joined path "/t/../x" as it was formed, not
        // shortened to "/x".
        QTest::newRow("source outside the base and a repeated id")
            << id + date + desc + "!SOURCE_BASE: /t\n!UPDATE_COPY\nx < ../x\n" << false
            << "Source '/t/../x' lies outside the source base '/t/'";
    }
    void refusals()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, force);
        QFETCH(QString, error);
        QTemporaryDir tmp;
        const QString updates = tmp.filePath("updates");
        QVERIFY(QDir().mkpath(updates));
        QVERIFY(vorntest::writeFile(tmp.filePath("u.dsc"), text));
        if (error.isEmpty())
            error = "Cannot open file\n     " + updates + "/updates.xml"
                + "\n     to read. For first update in series, use '-f' option.";
        CUpdateData data;
        // currentDataTag() returns a plain char pointer. Wrapping the other side in a QByteArray
        // makes this a comparison of text and not of addresses, and the tag must match the row
        // name exactly.
        if (QTest::currentDataTag() == QByteArray("source outside the base and a repeated id")) {
            auto *published = new CUpdateItem;
            published->id = "9.0-001";
            published->date = "d";
            published->description = "d";
            data.items << published;
            QCOMPARE(data.writeUpdatesFile(updates + "/updates.xml"), QString());
        }
        // Taken after the list has been written, so the setup does not count as a change. A
        // refused build must leave the updates folder just as it was, with no half-written bundle
        // or altered list.
        const vorntest::TreeSnapshot before = vorntest::snapshotTree(updates);
        QCOMPARE(data.makeBundleFromDescription(updates, tmp.filePath("u.dsc"), force, false), error);
        QCOMPARE(vorntest::describeDifference(before, vorntest::snapshotTree(updates)), QString());
    }

    // A source below the source base stays in the tree there, whatever "\"
    // or a link makes of it: the builder would publish an outside file.
    void sourcesKeepToTheirBase_data()
    {
        // "source" is the part of the line that must come back in the message, unchanged and
        // placed right after the base. It shows that the path is reported as written and not as
        // resolved.
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("source");
        QTest::newRow("backslashes") << "x < ..\\canary\\secret" << "..\\canary\\secret";
        // "sub" exists in the tree, so the path really resolves: the first ".." returns to the
        // tree, the second leaves it, and "canary/secret" is then found next to it.
        QTest::newRow("dots") << "x < sub/../../canary/secret" << "sub/../../canary/secret";
        QTest::newRow("link to an outside file") << "x < key" << "key";
        QTest::newRow("link to an outside folder") << "x < shared/secret" << "shared/secret";
        QTest::newRow("star destination") << "* < ..\\canary\\secret" << "..\\canary\\secret";
        // The kernel takes ".." after the link, not before it.
        QTest::newRow("link, then dots") << "x < lnk/../secret2" << "lnk/../secret2";
        QTest::newRow("star, link, then dots") << "* < lnk/../secret2" << "lnk/../secret2";
        // Read as text, "lnk/.." would be the tree itself and look acceptable. Followed through
        // the link it is the "outside" folder, so a folder source needs the same check as a file.
        QTest::newRow("folder through a link and dots") << "d < lnk/.." << "lnk/..";
    }
    void sourcesKeepToTheirBase()
    {
        QFETCH(QString, line);
        QFETCH(QString, source);
        QTemporaryDir tmp;
        const QString tree = tmp.filePath("tree");
        // A harmless entry goes first, so the refusal can only come from the line under test.
        QVERIFY(vorntest::writeFile(tree + "/a.txt", "a"));
        QVERIFY(QDir().mkpath(tree + "/sub"));
        QVERIFY(vorntest::writeFile(tmp.filePath("canary/secret"), "CANARY"));
        QVERIFY(vorntest::makeLink(tmp.filePath("canary/secret"), tree + "/key"));
        QVERIFY(vorntest::makeLink(tmp.filePath("canary"), tree + "/shared"));
        QVERIFY(vorntest::writeFile(tmp.filePath("outside/secret2"), "CANARY"));
        QVERIFY(QDir().mkpath(tmp.filePath("outside/dir")));
        // The target of a relative link counts from the folder that holds the link, so this leads
        // from the tree to "outside/dir". "lnk/../secret2" is then the real file
        // "outside/secret2", whereas cutting "lnk/.." out of the text would give "secret2" inside
        // the tree.
        QVERIFY(vorntest::makeLink("../outside/dir", tree + "/lnk"));
        CUpdateData data;
        QCOMPARE(buildInto(tmp, "!SOURCE_BASE: " + tree.toUtf8() + "\n!UPDATE_COPY\na < a.txt\n"
                                    + line.toUtf8() + "\n!END\n", &data),
                 "Source '" + tree + "/" + source + "' lies outside the source base '" + tree + "/'");
    }

    // A name found in a copied folder is refused when an entry cannot carry
    // it: "\\" would be read as a separator and ":" as the start of a code.
    void copiedFolderNamesAreNeverRewritten_data()
    {
        QTest::addColumn<QString>("name");
        // On Linux this is a single file name with backslashes in it. Read as separators below
        // "VORN/share", it would climb two levels and end at "canary/secret" in the installation
        // root.
        QTest::newRow("backslashes") << "..\\..\\canary\\secret";
        // Split at the colon, this would turn into the entry "a" with the code 7777 and clash with
        // the real file "share/a" that the test creates.
        QTest::newRow("a code") << "a:7777";
        QTest::newRow("a colon") << "z:dat";
        // Here the colon sits in a folder name, so the check has to look at the whole path below
        // the copied folder and not just at the last part.
        QTest::newRow("a colon in a folder") << "sub:x/c.txt";
    }
    void copiedFolderNamesAreNeverRewritten()
    {
        QFETCH(QString, name);
        QTemporaryDir tmp;
        const QString tree = tmp.filePath("tree");
        QVERIFY(vorntest::writeFile(tree + "/share/a", "a"));
        QVERIFY(vorntest::writeFile(tree + "/share/b.txt", "b"));
        QVERIFY(vorntest::writeFile(tree + "/share/" + name, "CANARY-NAME", 0775));
        QVERIFY(vorntest::writeFile(tmp.filePath("canary/secret"), "CANARY"));
        CUpdateData data;
        // The description names only the folder, and its own line is valid. The bad name turns up
        // while the folder is walked, and one such file refuses the whole bundle instead of being
        // skipped.
        QCOMPARE(buildInto(tmp, "!SOURCE_BASE: " + tree.toUtf8() + "\n!UPDATE_COPY\nVORN/share < share\n!END\n",
                           &data),
                 "Source file '" + tree + "/share/" + name + "' has a name that a bundle entry cannot carry");
    }

    // Links that stay in the base are followed as the kernel follows them.
    void sourcesThroughLinksInsideTheBase()
    {
        // The counterpart to sourcesKeepToTheirBase: links and ".." are allowed as long as the
        // place they finally reach is inside the base.
        QTemporaryDir tmp;
        const QString tree = tmp.filePath("tree");
        QVERIFY(vorntest::writeFile(tree + "/top.txt", "top"));
        QVERIFY(vorntest::writeFile(tree + "/sub/a.txt", "A"));
        QVERIFY(vorntest::writeFile(tree + "/lib/v2/core.so", "core"));
        QVERIFY(vorntest::makeLink("sub", tree + "/inner"));
        QVERIFY(vorntest::makeLink(tree + "/sub", tree + "/abs"));
        QVERIFY(vorntest::makeLink("v2", tree + "/lib/current"));
        CUpdateData data;
        // "inner" leads to "sub", so "inner/.." is the tree and "top.txt" is found there.
        // "lib/../../tree/top.txt" even leaves the base on its way and comes back, which is
        // accepted because only the end point counts. "lib/" checks that a trailing slash still
        // names the folder.
        QCOMPARE(buildInto(tmp, "!SOURCE_BASE: " + tree.toUtf8() + "\n!UPDATE_COPY\n"
                                "x < inner/../top.txt\ny < abs/a.txt\nz < lib/../../tree/top.txt\nlib < lib/\n!END\n",
                           &data),
                 QString());
        const QString root = tmp.filePath("root");
        QVERIFY(QDir().mkpath(root));
        const CUpdateItem *item = data.items.first();
        QCOMPARE(data.applyBundle(item->id, item->checksum, tmp.filePath("updates"), root, nullptr, QString(),
                                  false, false),
                 QString());
        QCOMPARE(vorntest::readFile(root + "/x"), QByteArray("top"));
        QCOMPARE(vorntest::readFile(root + "/y"), QByteArray("A"));
        // Reading through "lib/current" works whether the link was kept as a link or its contents
        // were copied, so this line leaves that open.
        QCOMPARE(vorntest::readFile(root + "/lib/current/core.so"), QByteArray("core"));
        QCOMPARE(vorntest::readFile(root + "/lib/v2/core.so"), QByteArray("core"));
        QCOMPARE(vorntest::readFile(root + "/z"), QByteArray("top"));
    }

    // The inspector shows what it could read of a damaged bundle, then why
    // the rest could not be read.
    void inspectingADamagedBundle_data()
    {
        // A positive value is the number of bytes to drop, 0 leaves the bundle whole, and the
        // negative values select special damage made in the test body.
        QTest::addColumn<int>("cut"); // bytes cut off the end; -1: a record spoilt
        QTest::addColumn<QByteArray>("printed");
        const QByteArray head = "\n Update Bundle Inspector\n ~~~~~~~~~~~~~~~~~~~~~~~\n\n";
        QTest::newRow("whole") << 0 << head + " Bundle format version:  2\n Bundle ID:              '9.0-001'\n"
                                              " Bundle Date:            '01.02.26'\n";
        // The long description makes the header large, while the two files of 5000 equal bytes
        // compress to very little. Dropping 1000 bytes therefore removes the records and ends in
        // the header, but after the id and date, which are still printed.
        QTest::newRow("ends in the header")
            << 1000 << head + " Bundle format version:  2\n Bundle ID:              '9.0-001'\n"
                              " Bundle Date:            '01.02.26'\n"
                              " *** bundle damaged: a text is longer than the rest of the file\n";
        QTest::newRow("ends in a record")
            << 3 << head + " Bundle format version:  2\n Bundle ID:              '9.0-001'\n"
                           " Bundle Date:            '01.02.26'\n"
                           " *** bundle damaged: a record is longer than the rest of the file\n";
        // The length is unchanged here, so the size checks pass and the damage shows only when the
        // record is unpacked.
        QTest::newRow("spoilt record")
            << -1 << head + " Bundle format version:  2\n Bundle ID:              '9.0-001'\n"
                            " Bundle Date:            '01.02.26'\n *** bundle damaged: a record does not inflate\n";
        // After the format and the length field only 6 bytes are left, but the seven characters of
        // "9.0-001" need 14 at two bytes each. The id stays empty, and the date after it is not
        // reached.
        QTest::newRow("ends in the id") << -2 << head + " Bundle format version:  2\n Bundle ID:              ''\n"
                                                        " Bundle Date:            ''\n"
                                                        " *** bundle damaged: a text is longer than the rest of the file\n";
    }
    void inspectingADamagedBundle()
    {
        QFETCH(int, cut);
        QFETCH(QByteArray, printed);
        QTemporaryDir tmp;
        QVERIFY(vorntest::writeFile(tmp.filePath("f"), QByteArray(5000, 'f')));
        CUpdateData list;
        QCOMPARE(list.makeBundle(tmp.path(), "9.0-001", false, false, "01.02.26", QString(800, 'd'),
                                 {"a", "b"}, {tmp.filePath("f"), tmp.filePath("f")}, {}, {}, {}, {}, {}, {},
                                 {}, {}, "", false, false),
                 QString());
        const QString bundle = tmp.filePath("9.0-001.pck");
        QByteArray bytes = vorntest::readFile(bundle);
        if (cut > 0) {
            bytes.chop(cut);
        } else if (cut == -1) {
            // An exclusive or with a non-zero value always changes the byte, so the damage does
            // not depend on what the compressor wrote there.
            bytes[bytes.size() - 10] = char(bytes.at(bytes.size() - 10) ^ 0x55);
        } else if (cut == -2) {
            bytes.truncate(4 + 4 + 6); // the format, the id's length, three of its characters
        }
        QVERIFY(vorntest::writeFile(bundle, bytes));
        vorntest::StdoutCapture capture;
        list.inspectBundle(bundle);
        QCOMPARE(capture.finish(), printed);
    }

    // No source base is given and the source is absolute, so the copied folder itself sets the
    // limit: a link in it may not bring in a file from elsewhere.
    void directorySourceKeepsToItsTree()
    {
        QTemporaryDir tmp;
        const QString src = tmp.filePath("src");
        QVERIFY(vorntest::writeFile(src + "/docs/a.txt", "a"));
        QVERIFY(vorntest::writeFile(tmp.filePath("private/key"), "secret"));
        QVERIFY(vorntest::makeLink(tmp.filePath("private/key"), src + "/docs/key"));
        QVERIFY(vorntest::makeLink("..", src + "/docs/up")); // a cycle costs nothing
        CUpdateData data;
        // The link is named relative to the copied folder, but its target by its canonical path.
        // The expected text is resolved the same way, since the temporary folder may itself be
        // reached through a link.
        QCOMPARE(buildInto(tmp, "!UPDATE_COPY\ndocs < " + src.toUtf8() + "/docs\n", &data),
                 "'key' is a link to '" + QFileInfo(tmp.filePath("private/key")).canonicalFilePath()
                     + "' outside the tree");
    }

    void verboseLines()
    {
        QTemporaryDir tmp;
        const QString updates = tmp.filePath("updates");
        QVERIFY(QDir().mkpath(updates));
        QVERIFY(vorntest::writeFile(tmp.filePath("f"), "x"));
        // The copy section has no !END. The end of the file closes it, and the build still
        // succeeds.
        QVERIFY(vorntest::writeFile(tmp.filePath("u.dsc"),
                                    "!UPDATE_ID: 9.0-001\n!UPDATE_DATE: d\n!UPDATE_DESCRIPTION\nT\n"
                                    "!UPDATE_COPY\nf < " + tmp.filePath("f").toUtf8() + "\n"));
        CUpdateData data;
        vorntest::StdoutCapture capture;
        QCOMPARE(data.makeBundleFromDescription(updates, tmp.filePath("u.dsc"), true, true), QString());
        const QByteArray printed = capture.finish();
        // The order of the two lines reflects the order of work: the list is set up before the
        // description is read. Only the start and the end of the output are compared, so lines in
        // between may change freely.
        QVERIFY2(printed.startsWith(" --- xml updates file initialised\n"
                                    " --- description file read and understood\n"),
                 printed.constData());
        QVERIFY(printed.endsWith(" --- xml updates file written, total 1 updates\n"));
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the moc output
// has to be included below it; without that the slots have no meta-object code and the program
// does not link.
VORN_TEST_CORE_MAIN(TestDescription)
#include "tst_description.moc"
