/*
 * Keeps an ordered list of update records, owned as heap objects in items, and moves it between
 * memory, XML text and the list file in an update folder. Reading ends in readUpdatesXml, which
 * empties the list before refilling it; writing goes from updatesXml through writeUpdatesFile,
 * which initDirectory and removeUpdateRecord also use. Operations that can fail return an error
 * text, empty on success. Lookups hand out pointers that stay owned by the list, so they die with
 * the next read, clear, trim or removal of their record. Progress goes to stdout and, when set, to
 * a log view called by slot name.
 */
#include "update/updatedata.h"

#include "qtx/xmlhelpers.h"
#include "update/restorefolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <cstdio>

CUpdateData::CUpdateData(QObject *parent)
    : QObject(parent)
{
}

CUpdateData::~CUpdateData()
{
    clear();
}

// removeUpdateRecord builds a file name from the id, so an id must stay a single name inside the
// update folder. The ".." test matches anywhere, so "1..2" is refused even without a slash.
bool CUpdateData::isPlainId(const QString &id)
{
    // A leading ":" makes Qt's file functions read a resource path.
    return !id.isEmpty() && id != QLatin1String(".") && !id.startsWith(QLatin1Char(':'))
        && !id.contains(QLatin1String(".."))
        && !id.contains(QLatin1Char('/')) && !id.contains(QLatin1Char('\\'))
        && std::none_of(id.cbegin(), id.cend(),
                        [](QChar c) { return c.category() == QChar::Other_Control; });
}

// Empty text counts as an empty list, not as an error. Text that does not parse returns before
// anything is cleared, so the old list stays.
QString CUpdateData::readUpdates(const QString &text)
{
    if (text.isEmpty()) {
        clear();
        return QString();
    }
    QDomDocument document;
    if (!qtx::setXmlContent(&document, text))
        return QStringLiteral("Wrong XML format");
    return readUpdatesXml(document);
}

// Stops at the first bad record and returns its error; the records accepted before it stay in
// items, so a caller has to look at the error before using the list.
QString CUpdateData::readUpdatesXml(const QDomDocument &document)
{
    clear();
    const QDomElement root = document.firstChildElement(QStringLiteral("updates"));
    if (!root.isNull()) {
        bool ignored = true;
        // clear() leaves version alone, so the present value is still there to pass as the
        // fallback. A missing version is not an error.
        version = qtx::readXmlString(root, QStringLiteral("version"), version, &ignored);
    }

    // Finds update elements at any depth, in document order, which becomes the order of items.
    const QDomNodeList records = document.elementsByTagName(QStringLiteral("update"));
    for (int i = 0; i < records.count(); ++i) {
        const QDomElement e = records.at(i).toElement();
        // ok is shared by the fields a record must have and is checked once after all of them;
        // optional only receives results that are never looked at.
        bool ok = true;
        bool optional = true;
        auto *item = new CUpdateItem;
        item->id = qtx::readXmlString(e, QStringLiteral("id"), QString(), &ok);
        item->onhold = qtx::readXmlBool(e, QStringLiteral("onhold"), false, &optional);
        item->blocking = qtx::readXmlBool(e, QStringLiteral("blocking"), false, &optional);
        item->date = qtx::readXmlString(e, QStringLiteral("date"), QString(), &ok);
        item->description = qtx::readXmlString(e, QStringLiteral("description"), QString(), &ok);
        item->message = qtx::readXmlString(e, QStringLiteral("message"), QString(), &optional);
        item->checksum = qtx::readXmlString(e, QStringLiteral("checksum"), QString(), &optional);
        item->size = qtx::readXmlInt(e, QStringLiteral("size"), 0, &ok);
        item->fullsize = qtx::readXmlInt(e, QStringLiteral("fullsize"), 0, &ok);
        item->rchecksum = qtx::readXmlString(e, QStringLiteral("rchecksum"), QString(), &optional);
        item->rsize = qtx::readXmlInt(e, QStringLiteral("rsize"), 0, &optional);
        item->rfullsize = qtx::readXmlInt(e, QStringLiteral("rfullsize"), 0, &optional);

        QString failure;
        if (!ok)
            failure = QStringLiteral("Corrupt XML");
        else if (item->id.isEmpty())
            failure = QStringLiteral("Empty update ID");
        else if (!isPlainId(item->id))
            failure = QStringLiteral("Corrupt XML");
        else if (item->date.isEmpty())
            failure = QStringLiteral("Empty update date");
        if (!failure.isEmpty()) {
            // The item is not in the list yet, so clear() would never reach it.
            delete item;
            return failure;
        }
        items.append(item);
    }
    return QString();
}

// A special file or one that cannot be read or parsed leaves the present list untouched, because
// clearing happens only in readUpdatesXml or for an allowed missing file.
QString CUpdateData::readUpdatesFile(const QString &path, bool missingAllowed, QByteArray *bytes)
{
    // A named pipe would hold the reader for ever.
    const QString special = restorefolder::notRegularFile(path);
    if (!special.isEmpty()) {
        if (bytes)
            bytes->clear();
        return special;
    }
    QDomDocument document;
    switch (qtx::readXmlFile(path, &document, bytes)) {
    case 0:
        return readUpdatesXml(document);
    case 1:
        if (missingAllowed) {
            // A missing file stands for an empty list here; version keeps its value.
            clear();
            return QString();
        }
        return QStringLiteral("Cannot open file\n     ") + path
            + QStringLiteral("\n     to read. For first update in series, use '-f' option.");
    case 2:
        return QStringLiteral("Wrong XML format");
    default:
        return QStringLiteral("Unrecognized return code from XML file read.");
    }
}

QString CUpdateData::updatesXml() const
{
    QDomDocument document;
    QDomElement root = qtx::addXmlRoot(document, QStringLiteral("updates"));
    qtx::addXmlText(document, root, QStringLiteral("version"), version);
    for (const CUpdateItem *item : items) {
        QDomElement e = qtx::addXmlElement(document, root, QStringLiteral("update"));
        qtx::addXmlText(document, e, QStringLiteral("id"), item->id);
        qtx::addXmlBool(document, e, QStringLiteral("onhold"), item->onhold);
        qtx::addXmlBool(document, e, QStringLiteral("blocking"), item->blocking);
        qtx::addXmlText(document, e, QStringLiteral("date"), item->date);
        qtx::addXmlText(document, e, QStringLiteral("description"), item->description);
        qtx::addXmlText(document, e, QStringLiteral("message"), item->message);
        qtx::addXmlText(document, e, QStringLiteral("checksum"), item->checksum);
        qtx::addXmlInt(document, e, QStringLiteral("size"), item->size);
        qtx::addXmlInt(document, e, QStringLiteral("fullsize"), item->fullsize);
        qtx::addXmlText(document, e, QStringLiteral("rchecksum"), item->rchecksum);
        qtx::addXmlInt(document, e, QStringLiteral("rsize"), item->rsize);
        qtx::addXmlInt(document, e, QStringLiteral("rfullsize"), item->rfullsize);
    }
    return document.toString(1);
}

QString CUpdateData::writeUpdatesFile(const QString &path) const
{
    // Replaced as a whole, so a crash or a full disk never leaves half a list;
    // its new name is synced before anything that relies on it is done.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("Cannot open file to write");
    const QByteArray bytes = qtx::asciiXmlBytes(updatesXml());
    // A short write counts as a failure. Returning without a commit makes QSaveFile drop its
    // temporary file, so the old list stays in place.
    if (file.write(bytes) != bytes.size() || !restorefolder::commitSynced(file))
        return QStringLiteral("Cannot open file to write");
    // A folder that cannot be synced is no failure: once committed the new
    // list is the one every reader finds, while callers take an error to mean
    // that the old one stands, and would undo what the new one records.
    restorefolder::syncDirectory(QFileInfo(path).absolutePath());
    return QString();
}

// Writes an empty list carrying newVersion, replacing a list already in the folder. mkpath creates
// missing parents too and succeeds when the folder exists.
QString CUpdateData::initDirectory(const QString &newVersion, const QString &directory, bool verbose)
{
    clear();
    version = newVersion;
    QDir dir(directory);
    if (!dir.mkpath(QStringLiteral(".")))
        return QStringLiteral("Cannot create directory '") + directory + QStringLiteral("'");
    if (verbose) {
        std::printf(" --- created update directory '%s'\n", dir.absolutePath().toLocal8Bit().constData());
        std::fflush(stdout);
    }
    return writeUpdatesFile(dir.filePath(listFileName));
}

// An unknown id is no error: the result is empty and removedId stays empty, which is how a caller
// tells it from a removal.
QString CUpdateData::removeUpdateRecord(const QString &id, const QString &directory, bool verbose)
{
    removedId.clear();
    int index = -1;
    for (int i = 0; i < items.count(); ++i) {
        if (items.at(i)->id == id) {
            index = i;
            break;
        }
    }
    if (index < 0)
        return QString();
    if (!isPlainId(id))
        return QStringLiteral("Corrupt XML");
    CUpdateItem *item = items.takeAt(index);
    const QDir dir(directory);
    // The bundle goes only once the list without it is safely on disk.
    const QString error = writeUpdatesFile(dir.filePath(listFileName));
    if (!error.isEmpty()) {
        // Back at its old index, so memory again matches the list still on disk; order matters to
        // lastId and trimList.
        items.insert(index, item);
        return error;
    }
    // id may be the record's own text, which goes with it.
    removedId = item->id;
    delete item;
    // The result is not checked, so a record whose bundle is already gone is still removed without
    // an error.
    QFile::remove(dir.filePath(removedId + suffix));
    if (verbose) {
        std::printf(" --- update %s removed\n", removedId.toLocal8Bit().constData());
        std::fflush(stdout);
    }
    QCoreApplication::processEvents();
    return error;
}

void CUpdateData::clear()
{
    qDeleteAll(items);
    items.clear();
}

void CUpdateData::copyFrom(const CUpdateData &other)
{
    // Without this test clear() would delete the very items about to be copied.
    if (&other == this)
        return;
    clear();
    version = other.version;
    listFileName = other.listFileName;
    suffix = other.suffix;
    for (const CUpdateItem *source : other.items) {
        auto *item = new CUpdateItem;
        item->copyFrom(*source);
        items.append(item);
    }
}

CUpdateItem *CUpdateData::findItem(const QString &id) const
{
    for (CUpdateItem *item : items) {
        if (item->id == id)
            return item;
    }
    return nullptr;
}

// A snapshot for many lookups; it is not updated when items changes.
QHash<QString, CUpdateItem *> CUpdateData::idIndex() const
{
    QHash<QString, CUpdateItem *> index;
    index.reserve(items.count());
    for (CUpdateItem *item : items) {
        // QHash::insert would replace an earlier entry, so this keeps the first record of a
        // repeated id, the one findItem returns.
        if (!index.contains(item->id))
            index.insert(item->id, item);
    }
    return index;
}

// Returns the id of the first record that repeats an earlier one: a, b, b, a gives b. Empty means
// no repeat, which is unambiguous for lists read from XML, as those hold no empty ids.
QString CUpdateData::repeatedId() const
{
    QSet<QString> seen;
    seen.reserve(items.count());
    for (const CUpdateItem *item : items) {
        if (seen.contains(item->id))
            return item->id;
        seen.insert(item->id);
    }
    return QString();
}

// Last in list order, not the greatest id.
QString CUpdateData::lastId() const
{
    return items.isEmpty() ? QString() : items.last()->id;
}

int CUpdateData::count() const
{
    return items.count();
}

// Cuts the list at the first record on hold, unless those are shown, and after the first blocking
// record not yet installed. Later records go too, even if they are neither on hold nor blocking.
void CUpdateData::trimList(const QString &lastInstalledId, bool showOnHold)
{
    int n = items.count();
    if (!showOnHold) {
        for (int i = 0; i < items.count(); ++i) {
            if (items.at(i)->onhold) {
                n = i;
                break;
            }
        }
    }
    // One past n means that no blocking record was found; qMin then falls back to n.
    int c = n + 1;
    for (int i = 0; i < n; ++i) {
        const CUpdateItem *item = items.at(i);
        // Ids are compared as text, so "10" sorts before "9". A blocking record equal to
        // lastInstalledId counts as installed and does not stop the list.
        if (item->blocking && (lastInstalledId.isEmpty() || lastInstalledId < item->id)) {
            c = i + 1;
            break;
        }
    }
    // With five records, the fourth on hold and hidden, n is 3; if the second blocks, c is 2 and
    // two records stay, the blocking one being last.
    const int keep = qMin(n, c);
    while (items.count() > keep)
        delete items.takeLast();
}

// One incomplete record is enough for true; an empty list gives false.
bool CUpdateData::lacksRestoreData() const
{
    for (const CUpdateItem *item : items) {
        if (item->rchecksum.isEmpty() || item->rsize <= 0 || item->rfullsize <= 0)
            return true;
    }
    return false;
}

// Null is accepted and turns the view off. A view without the slot is refused, and the former view
// is dropped as well.
bool CUpdateData::setLogView(QObject *view)
{
    // The view is reached through its slot, so the engine links no widget code.
    if (view && view->metaObject()->indexOfMethod("append(QString)") < 0) {
        logView = nullptr;
        return false;
    }
    logView = view;
    return true;
}

void CUpdateData::log(const QString &text, bool verbose)
{
    if (verbose) {
        std::printf("%s\n", text.toLatin1().constData());
        std::fflush(stdout);
    }
    if (logView) {
        // A direct call runs the slot at once in the calling thread, so a widget view needs log()
        // to be called from the GUI thread. The event processing after it lets the view repaint
        // during long work, but may also run other slots before log() returns.
        QMetaObject::invokeMethod(logView, "append", Qt::DirectConnection, Q_ARG(QString, text));
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Records only that the process has ended; whoever reads the flag does not learn from it whether
// the process succeeded.
void CUpdateData::process_finished(int exitCode, QProcess::ExitStatus exitStatus)
{
    Q_UNUSED(exitCode)
    Q_UNUSED(exitStatus)
    processFinished = true;
}

void CUpdateData::printProcMessage(QString msg)
{
    std::printf("%s\n", msg.toLocal8Bit().constData());
    // stdout is usually fully buffered when it is not a terminal, so without the flush messages
    // would arrive late.
    std::fflush(stdout);
}
