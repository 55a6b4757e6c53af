/*
 * Turns one component element of the task file, together with the server's listing, into a tree of
 * records owned by the returned CCompData. readComponent reads the texts and flags, then makes one
 * CPatternData for each pattern that is not blank. matchListing sends the listing lines through
 * parseListingLine and keeps the names that begin with the pattern. Unfit names are dropped at
 * that point, so they never become a CChunkData. needsDownload later compares such a record with
 * the file on disk.
 */
#include "install/compdata.h"

#include "core/setuppage.h"
#include "install/filecheck.h"
#include "install/parameterfile.h"
#include "qtx/downloadmanager.h"
#include "qtx/xmlhelpers.h"

#include <QDomElement>
#include <QDomNodeList>
#include <QUrl>

namespace {

bool isRemoteName(const QString &name)
{
    return name.startsWith(QLatin1String("http://"), Qt::CaseInsensitive);
}

// The name becomes a path below the download folder: it must stay there and
// must not hide as a dot file.  The unpack script hands it to its unpacker,
// which would take a leading "-" for an option.
bool isSafeLocalName(const QString &name)
{
    if (name.trimmed().isEmpty())
        return false;
    // Two dots are refused anywhere in the name, so "a..b" is dropped as well as "../b".
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1String(".."))
        && !name.startsWith(QLatin1Char('.')) && !name.startsWith(QLatin1Char('-'));
}

// elementsByTagName finds descendants at any depth, not just direct children. An element without
// text still adds an empty string, so the list has one entry per element.
QStringList listTexts(const QDomElement &item, const QString &tag, bool trim)
{
    QStringList texts;
    const QDomNodeList nodes = item.elementsByTagName(tag);
    for (int i = 0; i < nodes.count(); ++i) {
        const QString text = nodes.item(i).firstChild().nodeValue();
        texts << (trim ? text.trimmed() : text);
    }
    return texts;
}

QString singleText(const QDomElement &item, const QString &tag, const QString &defaultValue, bool *ok)
{
    return qtx::readXmlString(item, tag, defaultValue, ok).simplified();
}

// The comparison is exact: "Yes" or an unknown word gives NotSelected.
int selectState(const QString &value)
{
    if (value == QLatin1String("yes"))
        return CCompData::Selected;
    if (value == QLatin1String("must"))
        return CCompData::Must;
    return CCompData::NotSelected;
}

} // namespace

bool CChunkData::needsDownload(const QString &directory) const
{
    // A size merely close to the listed one, or a listed MD5 not checked,
    // would take a damaged file for a good one.
    return !fileMatches(directory + name, size, md5);
}

CPatternData::~CPatternData()
{
    // The pattern owns its chunk records; copying is disabled in the class so that two patterns
    // cannot delete the same ones.
    qDeleteAll(files);
}

void CPatternData::matchListing(const QStringList &lines)
{
    for (const QString &line : lines) {
        ListingEntry entry;
        if (!parseListingLine(line, &entry) || !entry.name.startsWith(pattern))
            continue;
        auto *chunk = new CChunkData;
        chunk->name = entry.name;
        chunk->size = entry.size;
        chunk->md5 = entry.md5;
        totalSize += chunk->size;
        files.append(chunk);
    }
}

CCompData::CCompData() = default;

CCompData::~CCompData()
{
    // Deletes the chunk records too, through each pattern's destructor. The member `pattern` only
    // points at the first list entry and must not be deleted separately.
    qDeleteAll(patterns);
}

// The name a file is kept under in the download folder; an address is kept
// under the last part of its path, as the download manager stores it.
QString storedFileName(const QString &listingName)
{
    if (!isRemoteName(listingName))
        return listingName;
    QUrl url;
    url.setUrl(listingName);
    return qtx::DownloadManager::storedName(url);
}

QStringList splitListing(const QString &listing)
{
    return listing.split(QLatin1Char('\n'));
}

bool parseListingLine(QString line, ListingEntry *entry)
{
    // A listing written on Windows ends its lines in CR LF.
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    // Runs of blanks count as one separator, so padded columns do not matter. "-rw-r--r-- 1 u g
    // 1200 Jan 5 10:00 a.tgz" has nine fields and gives size 1200 and name "a.tgz"; a blank inside
    // the name would make ten, and the line is refused.
    const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString name;
    QString size;
    QString md5;
    if (fields.size() == 9) {
        name = fields.at(8);
        size = fields.at(4);
    } else if (fields.size() == 3) {
        md5 = fields.at(0);
        size = fields.at(1);
        name = fields.at(2);
    } else {
        return false;
    }
    // The name goes into the unpack script's parameter file too.
    const QString stored = storedFileName(name);
    // The stored name is tested, not the listed one, because an address always contains slashes.
    if (!isSafeLocalName(stored) || !parameterSeparatorIn(stored).isEmpty())
        return false;
    entry->name = name;
    // Package files above 2 GiB exist.
    entry->size = size.toLongLong(nullptr, 10);
    entry->md5 = md5;
    return true;
}

CCompData *readComponent(CSetupPage *page, QWidget *pageWidget, const QDomElement &item,
                         const QStringList &listingLines, bool *ok)
{
    static const QString xmlError = QStringLiteral("XML Error");

    // The object is created without a parent, so the caller has to delete it.
    auto *comp = new CCompData;
    comp->name = singleText(item, QStringLiteral("name"), xmlError, ok);
    comp->ref = singleText(item, QStringLiteral("ref"), xmlError, ok);
    comp->desc = qtx::unescapeBraces(singleText(item, QStringLiteral("desc"), xmlError, ok));
    // Widened before the multiplication: 3000000 becomes 3000000000, which no longer fits a 32-bit
    // int.
    comp->size = qint64(qtx::readXmlInt(item, QStringLiteral("size"), 0, ok)) * 1000;
    comp->openUrl = singleText(item, QStringLiteral("open_url"), QString(), ok);

    comp->state = selectState(item.attribute(QStringLiteral("select"), QStringLiteral("no")));
    comp->initialState = comp->state;
    comp->installed = item.attribute(QStringLiteral("fixed"), QStringLiteral("no")) == QLatin1String("yes");

    comp->uninstall = listTexts(item, QStringLiteral("uninstall"), true);
    comp->erase = listTexts(item, QStringLiteral("erase"), true);

    comp->subdir = singleText(item, QStringLiteral("subdir"), xmlError, ok);
    // An empty subdir stays empty; adding the slash would turn it into the root folder.
    if (!comp->subdir.isEmpty() && !comp->subdir.endsWith(QLatin1Char('/')))
        comp->subdir += QLatin1Char('/');

    const QDomNodeList patternNodes = item.elementsByTagName(QStringLiteral("name_pattern"));
    for (int i = 0; i < patternNodes.count(); ++i) {
        const QDomElement element = patternNodes.item(i).toElement();
        const QString text = element.firstChild().nodeValue().trimmed();
        // An empty prefix would match every line of the listing.
        if (text.isEmpty())
            continue;
        auto *pattern = new CPatternData;
        pattern->pattern = text;
        const QString refs = element.attribute(QStringLiteral("ref"));
        if (!refs.isEmpty())
            pattern->refs = refs.split(QLatin1Char(','), Qt::SkipEmptyParts);
        pattern->phony = element.attribute(QStringLiteral("phony")).compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
        pattern->matchListing(listingLines);
        comp->patterns.append(pattern);
        // The test is on the size, so a pattern that matches nothing but zero-length files is
        // reported too. The pattern has already been appended and stays in the component either
        // way.
        if (pattern->totalSize < 1 && !pattern->phony && page) {
            page->showMessage(pageWidget, Information, QStringLiteral("Error"),
                              QStringLiteral("Error: pattern \"") + pattern->pattern
                                  + QStringLiteral("\" not found on server."),
                              QMessageBox::Ok, QMessageBox::NoButton);
        }
    }
    // Null when the component has no usable pattern.
    comp->pattern = comp->patterns.value(0, nullptr);

    comp->checkComponent = listTexts(item, QStringLiteral("check_component"), false);
    comp->checkDependency = listTexts(item, QStringLiteral("check_dependency"), false);
    comp->verify = listTexts(item, QStringLiteral("verify"), false);
    return comp;
}
