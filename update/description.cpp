// Update description files: reading them, building a bundle from one,
// composing them, and looking into a bundle's header.
#include "update/description.h"

#include "core/helpers.h"
#include "update/bundlestream.h"
#include "update/installtree.h"
#include "update/updatedata.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopedValueRollback>

#include <cstdio>

void trimLine(QString &line)
{
    // An all-blank line leaves begin at its size; the second loop stops at begin, so end never
    // falls below it and mid() gives an empty text.
    int begin = 0;
    while (begin < line.size() && line.at(begin) == QLatin1Char(' '))
        ++begin;
    int end = line.size();
    while (end > begin && (line.at(end - 1) == QLatin1Char(' ') || line.at(end - 1) == QLatin1Char('\n')))
        --end;
    line = line.mid(begin, end - begin);
}

namespace {

// The order carries meaning: readDescriptionFile treats everything from Description on as a
// section and everything before it as a "key: value" line. A new value must therefore go before
// Description and a new section after it. None doubles as "unknown keyword" and "no section open".
enum Kind {
    Id, OnHold, Blocking, Date, SourceBase, // values
    Description, Copy, Replace, Remove, Backup, Links, Permissions, Commands, Message, // sections
    End,
    None
};

// The text includes the "!" but not the colon, so "!UPDATE_ID 5" is recognised as a keyword and
// only then refused for its missing colon.
struct Keyword
{
    const char *text;
    Kind kind;
};

// Matched by prefix, first match wins.
const Keyword keywords[] = {
    {"!UPDATE_ID", Id},
    {"!ON_HOLD", OnHold},
    {"!BLOCKING", Blocking},
    {"!UPDATE_DATE", Date},
    {"!UPDATE_DESCRIPTION", Description},
    {"!SOURCE_BASE", SourceBase},
    {"!UPDATE_COPY", Copy},
    {"!UPDATE_REPLACE", Replace},
    {"!UPDATE_REMOVE", Remove},
    {"!UPDATE_BACKUP", Backup},
    {"!UPDATE_LINKS", Links},
    {"!UPDATE_PERMISSIONS", Permissions},
    {"!UPDATE_COMMANDS", Commands},
    {"!UPDATE_MESSAGE", Message},
    {"!END", End},
};

// The blank goes in front of each line but the first, so "Faster" and "reader" become "Faster
// reader" with nothing to strip at the end.
void appendText(QString &text, const QString &line)
{
    if (!text.isEmpty())
        text += QLatin1Char(' ');
    text += line;
}

// Splits "left < right" into its two trimmed parts; false without a "<".
bool splitPair(const QString &line, QString *left, QString *right)
{
    // Without a "<", value(1) yields an empty text instead of failing. Links are refused on the
    // false result; the copy and replace sections ignore it and rely on the empty source.
    const QStringList parts = line.split(QLatin1Char('<'));
    *left = parts.at(0);
    *right = parts.value(1);
    trimLine(*left);
    trimLine(*right);
    return parts.count() > 1;
}

} // namespace

// Works line by line with one piece of state, the open section: a "!" line sets or closes it, and
// a plain line is added to whatever it names. Each error is stored in error rather than returned
// at once, and the loop condition then ends the reading.
QString readDescriptionFile(const QString &fileName, QStringList &copyDestinations,
                            QStringList &copySources, QStringList &replaceDestinations,
                            QStringList &replaceSources, QStringList &removeList,
                            QStringList &backupList, QStringList &permissionList,
                            QStringList &linkNames, QStringList &linkTargets,
                            QStringList &commands, QString &id, QString &date,
                            QString &sourceBase, QString &description, QString &message,
                            bool &onhold, bool &blocking)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Cannot open file ") + fileName + QStringLiteral(" for reading");
    // Only the two flags are reset here, after the file has opened. The lists and texts keep what
    // the caller passed in, so they should be empty for a fresh read.
    onhold = false;
    blocking = false;
    // The section that the next plain line belongs to. While it is None, a plain line falls
    // through to the default case below and is a syntax error.
    Kind open = None;
    QString error;
    while (!file.atEnd() && error.isEmpty()) {
        QByteArray raw = file.readLine();
        // A file saved with CRLF line ends reads like one with LF.
        if (raw.endsWith("\r\n"))
            raw.remove(raw.size() - 2, 1);
        // The line still ends in its line feed here, also after the CRLF step, which drops just
        // the carriage return; trimLine removes the rest.
        QString line = QString::fromUtf8(raw);
        trimLine(line);
        const QString syntaxError = QStringLiteral("Syntax error in update description file '")
            + line + QLatin1Char('\'');
        // This holds inside sections too: a blank line in a description leaves no gap in the text,
        // and an entry cannot begin with "#".
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;

        // Keyword lines are handled before the open section is looked at, so no section entry can
        // begin with "!".
        if (line.startsWith(QLatin1Char('!'))) {
            Kind kind = None;
            for (const Keyword &k : keywords) {
                if (line.startsWith(QLatin1String(k.text))) {
                    kind = k.kind;
                    break;
                }
            }
            if (kind == None) {
                error = syntaxError;
            } else if (kind >= Description) {
                // A section header also closes the section before it, so a missing !END between
                // two sections does no harm, nor does an !END with nothing open.
                open = kind == End ? None : kind;
            } else {
                // A value line closes an open section as well; plain lines after it need a new
                // section header.
                open = None;
                // The value is the text between the first colon and a second one, so it cannot
                // contain a colon itself.
                const QStringList parts = line.split(QLatin1Char(':'));
                if (parts.count() < 2) {
                    error = syntaxError;
                    // Goes back to the loop condition, which sees the error and stops.
                    continue;
                }
                const QString value = parts.at(1).trimmed();
                // Anything but "yes" in some mix of cases, an empty value included, counts as no
                // and is not reported.
                const bool yes = value.compare(QLatin1String("Yes"), Qt::CaseInsensitive) == 0;
                switch (kind) {
                case Id: id = value; break;
                case OnHold: onhold = yes; break;
                case Blocking: blocking = yes; break;
                case Date: date = value; break;
                default:
                    sourceBase = value;
                    // The slash lets a relative source be appended directly below:
                    // "/home/build/vorn-9.0" is kept as "/home/build/vorn-9.0/".
                    if (!sourceBase.endsWith(QLatin1Char('/')))
                        sourceBase += QLatin1Char('/');
                    break;
                }
            }
            continue;
        }

        switch (open) {
        case Description: appendText(description, line); break;
        case Message: appendText(message, line); break;
        case Remove: removeList.append(line); break;
        case Backup: backupList.append(line); break;
        case Commands: commands.append(line); break;
        case Permissions:
            // Only the presence of a colon is tested; the path and the code after it are passed on
            // as written.
            if (!line.contains(QLatin1Char(':')))
                error = QStringLiteral("No permissions given in UPDATE_PERMISSIONS");
            else
                permissionList.append(line);
            break;
        case Links: {
            QString name;
            QString target;
            if (!splitPair(line, &name, &target)) {
                error = syntaxError;
                break;
            }
            // Name and target are appended together, so that equal indexes in the two lists belong
            // to one link. The copy and replace lists are paired in the same way.
            linkNames.append(name);
            linkTargets.append(target);
            break;
        }
        case Copy:
        case Replace: {
            const bool copy = open == Copy;
            QString destination;
            QString source;
            // The result is not needed: a line without "<" leaves source empty and is reported as
            // having no source file.
            splitPair(line, &destination, &source);
            // This must come before the source base is added, as "*" stands for the source as
            // written. With the base "/b/", "*:exe < bin/tool" gives the destination
            // "bin/tool:exe" and the source "/b/bin/tool". An absolute source is refused because
            // it would make the destination absolute too.
            if (destination.startsWith(QLatin1Char('*'))) {
                destination = source + destination.mid(1);
                if (source.startsWith(QLatin1Char('/'))) {
                    error = QStringLiteral("Attempted use of absolute source path with '*' target in ")
                        + (copy ? QStringLiteral("UPDATE_COPY") : QStringLiteral("UPDATE_REPLACE"));
                    break;
                }
            }
            // An empty destination is accepted, as it means the installation root; an empty source
            // is not.
            if (source.isEmpty()) {
                error = copy ? QStringLiteral("No source file in copy section")
                             : QStringLiteral("No source file in replce section");
                break;
            }
            // The base is applied as each entry is read, so it works for the entries below its
            // !SOURCE_BASE line. With no base set so far, a relative source stays relative.
            if (!source.startsWith(QLatin1Char('/')))
                source = sourceBase + source;
            (copy ? copyDestinations : replaceDestinations).append(destination);
            (copy ? copySources : replaceSources).append(source);
            break;
        }
        default:
            error = syntaxError;
            break;
        }
    }
    file.close();
    return error;
}

// Traced for "9.0-009": the last digit run is 009, the number after it is 10, and its two digits
// replace the last two characters, which gives "9.0-010". A longer number reaches further to the
// left: "9.0-999" becomes "9.01000", which still sorts higher.
QString nextUpdateId(const QString &last)
{
    static const QRegularExpression nonDigits(QStringLiteral("\\D+"));
    const QStringList parts = last.split(nonDigits, Qt::SkipEmptyParts);
    const QString appended = last + QStringLiteral("_1");
    if (parts.isEmpty())
        return appended;
    // The last digit run need not stand at the end of the id. For "7b" the 8 overwrites the "b",
    // but "78" sorts below "7b", so the comparison at the end chooses "7b_1".
    bool ok = false;
    const qulonglong number = parts.last().toULongLong(&ok);
    // A digit run too large for the type clears ok, and the largest value would wrap round to 0
    // when increased; both get the suffix instead.
    if (!ok || number == ~qulonglong(0))
        return appended;
    const QString digits = QString::number(number + 1);
    // The new number can be longer than the whole id, as with "9" and "10"; the bound keeps the
    // count from going negative, because left() would then return the full text.
    const int keep = qMax(0, last.size() - digits.size());
    const QString next = last.left(keep) + digits;
    // Ids must grow as texts: "9" -> "10" would not.
    return next > last ? next : appended;
}

namespace {

// A source that the reader put the source base in front of must stay in the
// tree below that base once expanded as the builder expands it ("\" becomes
// "/"): it would publish an outside file.  Where links lead is checked as
// each file is opened.
QString sourceOutsideBase(const QString &sourceBase, const QStringList &sources)
{
    // Without a base the reader put nothing in front of the sources, so there is nothing to
    // compare.
    if (sourceBase.isEmpty())
        return QString();
    QString base;
    if (!expandPath(base, sourceBase).isEmpty())
        return QString(); // the builder reports it
    // isAtOrBelow compares plain text, so both sides are made absolute and freed of ".." first.
    // With the base "/b/rel/", the source "../x" was stored as "/b/rel/../x"; it cleans to "/b/x"
    // and is refused.
    base = QDir::cleanPath(QFileInfo(base).absoluteFilePath());
    for (const QString &source : sources) {
        if (!source.startsWith(sourceBase))
            continue; // written as an absolute path
        QString expanded;
        if (!expandPath(expanded, source).isEmpty())
            continue;
        if (!installtree::isAtOrBelow(base, QDir::cleanPath(QFileInfo(expanded).absoluteFilePath())))
            return QStringLiteral("Source '") + source + QStringLiteral("' lies outside the source base '")
                + sourceBase + QLatin1Char('\'');
    }
    return QString();
}

} // namespace

// Everything that can be judged from the description alone is checked before makeBundle is called,
// and the first failure returns its text. The updates file is read first, so items is filled by
// the time of the message below and of makeBundle.
QString CUpdateData::makeBundleFromDescription(const QString &updateDir,
                                               const QString &descriptionFile, bool force,
                                               bool verbose)
{
    QString error = readUpdatesFile(updateDir + QLatin1Char('/') + listFileName, force);
    if (!error.isEmpty())
        return error;
    if (verbose) {
        if (items.isEmpty())
            std::printf(" --- xml updates file initialised\n");
        else
            std::printf(" --- xml updates file read, total %i updates\n", int(items.count()));
        std::fflush(stdout);
    }

    // These start out empty because readDescriptionFile appends to them.
    QStringList copyDestinations, copySources, replaceDestinations, replaceSources, removeList,
        backupList, permissionList, linkNames, linkTargets, commands;
    QString id, date, sourceBase, description, message;
    bool onhold = false;
    bool blocking = false;
    error = readDescriptionFile(descriptionFile, copyDestinations, copySources, replaceDestinations,
                                replaceSources, removeList, backupList, permissionList, linkNames,
                                linkTargets, commands, id, date, sourceBase, description, message,
                                onhold, blocking);
    if (!error.isEmpty())
        return error;
    if (id.isEmpty())
        return QStringLiteral("No update id specified");
    if (date.isEmpty())
        return QStringLiteral("No update date specified");
    if (description.isEmpty())
        return QStringLiteral("No update description given");
    // Replacements, links, permissions or commands are not enough on their own: an update needs at
    // least one copy or remove entry.
    if (copyDestinations.isEmpty() && removeList.isEmpty())
        return QStringLiteral("No update actions (copy/remove) specified");
    // Copy and replace sources share one base, so they are checked as one list, once the whole
    // file has been read.
    error = sourceOutsideBase(sourceBase, copySources + replaceSources);
    if (!error.isEmpty())
        return error;
    if (verbose) {
        std::printf(" --- description file read and understood\n");
        std::fflush(stdout);
    }
    // Sets m_sourceBase for the length of the makeBundle call and puts the old value back on
    // return. It has to be a named object: a temporary would restore the old value before the
    // call.
    const QScopedValueRollback<QString> base(m_sourceBase, sourceBase);
    return makeBundle(updateDir, id, onhold, blocking, date, description, copyDestinations,
                      copySources, replaceDestinations, replaceSources, removeList, backupList,
                      permissionList, linkNames, linkTargets, commands, message, force, verbose);
}

namespace {

// An empty list gives no text at all, not even the explanation, so unused sections do not appear.
// The comment ends in its own line feed; the extra one makes a blank line before the keyword.
QString section(const char *comment, const char *keyword, const QStringList &lines)
{
    if (lines.isEmpty())
        return QString();
    return QLatin1String(comment) + QLatin1Char('\n') + QLatin1String(keyword) + QLatin1Char('\n')
        + lines.join(QLatin1Char('\n')) + QStringLiteral("\n!END\n\n\n");
}

// Writes the form that splitPair takes apart again. An empty left side gives " < extras", which
// reads back as an empty destination; a missing right side becomes an empty text.
QStringList pairs(const QStringList &left, const QStringList &right)
{
    QStringList lines;
    for (int i = 0; i < left.count(); ++i)
        lines.append(left.at(i) + QStringLiteral(" < ") + right.value(i));
    return lines;
}

// With no text there is no line either, so the section header is followed directly by !END.
QString textLine(const QString &text)
{
    return text.isEmpty() ? QString() : text + QLatin1Char('\n');
}

// Each line of these texts must begin with "#" and end in a line feed. They are written between
// sections, where the reader reports any other plain line as a syntax error.
const char idComment[] =
    "# Update id (mandatory).  Ids must grow strictly from one update to the\n"
    "# next, as texts, and the id is also the file name of the bundle\n"
    "# (id.pck), so use the form of the example: 9.0-001, 9.0-002, ...\n";
const char dateComment[] =
    "# Release date of the update (mandatory), free text such as 24.12.26.\n";
const char onholdComment[] =
    "# On hold: \"yes\" or \"no\".  An update on hold is shown to users only in\n"
    "# expert mode (-expert).  Default: not on hold.\n";
const char blockingComment[] =
    "# Blocking: \"yes\" or \"no\".  No update above an uninstalled blocking update\n"
    "# is shown.  Default: not blocking.\n";
const char descriptionComment[] =
    "# Description (mandatory): free text shown when updates are listed.  Its\n"
    "# lines are joined with single blanks.\n";
const char baseComment[] =
    "# Source base: put in front of every copy and replace source that does\n"
    "# not begin with a slash.\n";
const char copyComment[] =
    "# Files and directories to copy into the installation, one per line:\n"
    "#     destination < source\n"
    "# The destination is relative to the installation root (empty: the root\n"
    "# itself); files and directories are told apart automatically and\n"
    "# directories are copied with everything in them.  The source is a path on\n"
    "# this machine and may begin with $NAME, an environment variable.\n"
    "# A destination \"*\" stands for the source as written (files only, and\n"
    "# only with a relative source): \"*:exe < bin/tool\" is \"bin/tool:exe\".\n"
    "# A destination may end in a permission code: \":exe\", \":dat\" or four hex\n"
    "# digits in the order owner, user, group, other, with owner set like user\n"
    "# (\":7775\" is \":exe\", \":6664\" is \":dat\").  A code given for a directory\n"
    "# applies to all files in it.  Without a code an existing file keeps its\n"
    "# permissions and a new one gets a guessed code.\n";
const char replaceComment[] =
    "# Files to replace: like the copy section, but only where the target\n"
    "# already exists in the installation; elsewhere the line is ignored.\n";
const char linksComment[] =
    "# Links to create, one per line:   name < target\n"
    "# Names and targets are relative to the installation root; a permission\n"
    "# code after the name applies to the linked object.\n";
const char removeComment[] =
    "# Paths to remove, relative to the installation root (no path that the\n"
    "# copy section also writes).\n";
const char backupComment[] =
    "# Paths that the commands may change, relative to the installation root,\n"
    "# so that the restore package keeps them.\n";
const char permissionsComment[] =
    "# Permission changes of existing paths, relative to the installation\n"
    "# root, each followed by a code:   path:code\n";
const char commandsComment[] =
    "# Command lines run after all file changes, with the installation root as\n"
    "# the current directory.\n";
const char messageComment[] =
    "# Message shown in a window after the update (optional).\n";

} // namespace

// Composes a text that readDescriptionFile can read back, and returns it without writing a file.
// Id, date, description and message appear even when empty, as places to fill in; the other parts
// are left out when they have no content. An empty id or description has to be filled in before
// makeBundleFromDescription accepts the file.
QString CUpdateData::writeDescriptionTemplate(
    const QString &id, const QString &onholdText, const QString &blockingText,
    const QString &description, const QString &sourceBase, const QStringList &copyDestinations,
    const QStringList &copySources, const QStringList &replaceDestinations,
    const QStringList &replaceSources, const QStringList &linkNames,
    const QStringList &linkTargets, const QStringList &removeList, const QStringList &backupList,
    const QStringList &permissionList, const QStringList &commands, const QString &message) const
{
    QString text = QStringLiteral("\n") + QLatin1String(idComment) + QStringLiteral("\n!UPDATE_ID:  ") + id;
    text += QStringLiteral("\n\n\n") + QLatin1String(dateComment) + QStringLiteral("\n\n!UPDATE_DATE:  ")
        + QDate::currentDate().toString(QStringLiteral("dd.MM.yy")) + QStringLiteral("\n\n\n");
    // Left out when empty, which the reader takes as no; the same goes for blocking.
    if (!onholdText.isEmpty())
        text += QLatin1String(onholdComment) + QStringLiteral("\n!ON_HOLD:  ") + onholdText
            + QStringLiteral("\n\n\n");
    if (!blockingText.isEmpty())
        text += QLatin1String(blockingComment) + QStringLiteral("\n!BLOCKING:  ") + blockingText
            + QStringLiteral("\n\n\n");
    text += QLatin1String(descriptionComment) + QStringLiteral("\n!UPDATE_DESCRIPTION\n")
        + textLine(description) + QStringLiteral("!END\n\n\n");
    // Must stay above the copy and replace sections, since the reader applies the base only to
    // entries that follow it.
    if (!sourceBase.isEmpty())
        text += QLatin1String(baseComment) + QStringLiteral("\n!SOURCE_BASE: ") + sourceBase
            + QStringLiteral("\n\n\n");
    text += section(copyComment, "!UPDATE_COPY", pairs(copyDestinations, copySources));
    text += section(replaceComment, "!UPDATE_REPLACE", pairs(replaceDestinations, replaceSources));
    text += section(linksComment, "!UPDATE_LINKS", pairs(linkNames, linkTargets));
    text += section(removeComment, "!UPDATE_REMOVE", removeList);
    text += section(backupComment, "!UPDATE_BACKUP", backupList);
    text += section(permissionsComment, "!UPDATE_PERMISSIONS", permissionList);
    text += section(commandsComment, "!UPDATE_COMMANDS", commands);
    text += QLatin1String(messageComment) + QStringLiteral("\n!UPDATE_MESSAGE\n") + textLine(message)
        + QStringLiteral("!END\n");
    return text;
}

void CUpdateData::writeSampleDescription() const
{
    // The five copy entries show one form each, paired by index: a destination with a code, one
    // without, "*" (read back as "VORN/bin/meshcheck:exe"), an empty destination for the root, and
    // a bare code for the root with an absolute source, which the source base leaves alone.
    const QString text = writeDescriptionTemplate(
        QStringLiteral("9.0-001"), QStringLiteral("NO"), QStringLiteral("NO"),
        QStringLiteral("Faster mesh reader; fixes the crash on empty input files."),
        QStringLiteral("/home/build/vorn-9.0"),
        {QStringLiteral("VORN/bin/mesher:exe"), QStringLiteral("VORN/lib/libmesh.so"),
         QStringLiteral("*:exe"), QString(), QStringLiteral(":dat")},
        {QStringLiteral("bin/mesher"), QStringLiteral("lib/libmesh.so"), QStringLiteral("VORN/bin/meshcheck"),
         QStringLiteral("extras"), QStringLiteral("/opt/vorn-data/tables")},
        {QStringLiteral("VORN/doc/readme.txt"), QStringLiteral("VORN/etc/defaults.cfg:6644")},
        {QStringLiteral("doc/readme.txt"), QStringLiteral("etc/defaults.cfg")},
        {QStringLiteral("VORN/bin/mesh")}, {QStringLiteral("mesher")},
        {QStringLiteral("VORN/bin/oldmesher")},
        {QStringLiteral("VORN/etc/site.cfg"), QStringLiteral("VORN/etc/users.cfg")},
        {QStringLiteral("VORN/bin/mesher:exe"), QStringLiteral("VORN/share:dat")},
        {QStringLiteral("VORN/bin/mesher -rebuild-cache")},
        QStringLiteral("Please restart running mesher sessions."));
    std::printf("%s\n", text.toLocal8Bit().constData());
    std::fflush(stdout);
}

// Reads the header and then every record, so that damage behind an intact header is found too. The
// summary is printed in each case, with the first error after it.
void CUpdateData::inspectBundle(const QString &bundleFile) const
{
    bundle::Header header;
    // The format is printed even when the file cannot be opened or its header cannot be read, so
    // it needs a defined value.
    header.format = 0;
    QString error;
    QFile file(bundleFile);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot open the file");
    } else {
        // What could be read is shown, then why the rest could not.
        bundle::Reader reader(&file);
        if (reader.readHeader(&header)) {
            // The file holds one record for each copy and each replace destination named in the
            // header.
            const int records = header.copyDestinations.size() + header.replaceDestinations.size();
            for (int i = 0; i < records && error.isEmpty(); ++i) {
                // Records are read for their result alone. The first bad one ends the loop through
                // error, as the position of those after it can no longer be relied on.
                if (reader.readRecord(nullptr) != bundle::Reader::RecordOk)
                    error = reader.error();
            }
            // Leftover bytes mean something only after all records were read; otherwise the
            // earlier error is kept.
            if (error.isEmpty() && reader.remaining() != 0)
                error = QStringLiteral("the file holds more than its records");
        } else {
            error = reader.error();
        }
    }
    std::printf("\n Update Bundle Inspector\n ~~~~~~~~~~~~~~~~~~~~~~~\n\n Bundle format version:  %i\n"
                " Bundle ID:              '%s'\n Bundle Date:            '%s'\n",
                int(header.format), header.id.toLocal8Bit().constData(),
                header.date.toLocal8Bit().constData());
    if (!error.isEmpty())
        std::printf(" *** bundle damaged: %s\n", error.toLocal8Bit().constData());
    std::fflush(stdout);
}
