#pragma once
// The components of a Setup run: one CCompData per "item" of the task file's
// component page, one CPatternData per package name pattern of a component,
// and one CChunkData per server file that a pattern matches.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class CSetupPage;
class QDomElement;
class QProgressBar;
class QTreeWidgetItem;
class QWidget;

class CChunkData
{
public:
    QString name;
    // Hexadecimal, either letter case; empty when the listing gives none.
    QString md5;
    qint64 size = 0;

    // True unless `directory` + name is a regular file that matches the
    // listing. `directory` ends in "/".
    bool needsDownload(const QString &directory) const;
};

class CPatternData
{
public:
    CPatternData() = default;
    ~CPatternData();
    CPatternData(const CPatternData &) = delete;
    CPatternData &operator=(const CPatternData &) = delete;

    // Appends a record for every readable listing line whose name begins
    // with `pattern`, in listing order.
    void matchListing(const QStringList &lines);

    QString pattern;
    QStringList refs;
    QList<CChunkData *> files;
    qint64 totalSize = 0;
    bool phony = false;
};

class CCompData : public QObject
{
    Q_OBJECT

public:
    enum SelectState {
        NotSelected = 0,
        Selected = 1,
        Must = 2
    };

    CCompData();
    ~CCompData() override;

    QString name;
    QString ref;
    QString desc;
    qint64 size = 0;
    QStringList erase;
    QStringList uninstall;
    QString subdir;
    QString openUrl;
    int state = NotSelected;
    bool installed = false;
    CPatternData *pattern = nullptr;
    QList<CPatternData *> patterns;
    QProgressBar *downloadBar = nullptr;
    QTreeWidgetItem *item = nullptr;
    QTreeWidgetItem *downloadRow = nullptr;
    QStringList checkComponent;
    QStringList checkDependency;
    QStringList verify;
    int initialState = NotSelected;
};

// One readable line of the server listing.
struct ListingEntry
{
    QString name;
    qint64 size = 0;
    QString md5;
};

// A listing name's file name in the download folder: the name itself, or for
// an "http://" address the last part of its path.
QString storedFileName(const QString &listingName);

// The listing's lines, empty ones included.
QStringList splitListing(const QString &listing);

// False for a line that is neither a long directory listing line (9 fields)
// nor a checksum line (3 fields), whose file name could not be written
// safely into the download folder, or whose stored name holds a separator of
// the parameter file.
bool parseListingLine(QString line, ListingEntry *entry);

// Reads one "item" element and matches its patterns against the listing. A
// non-phony pattern without files is reported through `page` (none: not
// reported), with `pageWidget` as parent (none in runs without a window).
// Clears *ok when a single value is missing.
CCompData *readComponent(CSetupPage *page, QWidget *pageWidget, const QDomElement &item,
                         const QStringList &listingLines, bool *ok);
