#include "update/updatelistpage.h"

#include "core/checkedconnect.h"
#include "core/helpers.h"
#include "qtx/table.h"
#include "qtx/xmlhelpers.h"
#include "update/helpdesk.h"
#include "update/restorefolder.h"
#include "update/updatedata.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QScrollBar>
#include <QSet>
#include <QSettings>
#include <QVBoxLayout>

namespace {

const char restoreListName[] = "restores.xml";
// Longest server list read, in characters (a build setting).
const int maxServerListLength = VORN_MAX_UPDATE_LIST;

CUpdateItem *recordOf(const QTableWidgetItem *cell)
{
    if (!cell)
        return nullptr;
    const QVariant v = cell->data(Qt::UserRole);
    return v.isValid() ? reinterpret_cast<CUpdateItem *>(v.value<quintptr>()) : nullptr;
}

} // namespace

CUpdateListPage::CUpdateListPage(int *runMode, QObject *parent)
    : CSetupUListPage(runMode, parent)
{
}

CUpdateListPage::~CUpdateListPage()
{
    // The restore list owns whatever it holds now; the update page may have
    // removed appended records and added others since.
    delete m_taskList;
    delete m_serverList;
    delete m_restoreList;
    delete m_setAsideList;
}

void CUpdateListPage::buildPage()
{
    CSetupPage::buildPage();
    m_widthFixed = false;
    if (!pageFrame)
        return;
    m_titleLabel = new QLabel(QStringLiteral(" "));
    m_titleLabel->setOpenExternalLinks(true);
    m_table = new qtx::Table(nullptr, 0);
    m_statusLabel = new QLabel(QStringLiteral(" "));
    m_descriptionLabel = new QLabel(QStringLiteral(" "));
    m_descriptionLabel->setWordWrap(true);
    m_descriptionLabel->setOpenExternalLinks(true);
    m_descriptionLabel->setAlignment(Qt::AlignTop);
    auto *line = new QFrame;
    line->setFrameStyle(QFrame::HLine | QFrame::Raised);
    m_hideInstalledBox = new QCheckBox(QStringLiteral("hide installed updates"));
    QFont italic = m_hideInstalledBox->font();
    italic.setItalic(true);
    m_hideInstalledBox->setFont(italic);
    checkedConnect(m_table, SIGNAL(itemSelectionChanged()), this, SLOT(itemSelectionHasChanged()));
    checkedConnect(m_hideInstalledBox, SIGNAL(stateChanged(int)), this, SLOT(hideStateHasChanged(int)));

    auto *layout = new QVBoxLayout(pageFrame);
    layout->setSpacing(6);
    layout->addWidget(m_titleLabel);
    auto *middle = new QHBoxLayout;
    middle->addWidget(m_table);
    middle->addSpacing(15);
    auto *column = new QVBoxLayout;
    column->addWidget(m_descriptionLabel);
    column->addWidget(line);
    middle->addLayout(column, 1);
    layout->addLayout(middle);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_statusLabel);
    bottom->addStretch(100);
    bottom->addWidget(m_hideInstalledBox);
    layout->addLayout(bottom);
}

bool CUpdateListPage::readXml(const QDomElement &pageElement)
{
    readButtons(pageElement);
    clearPackages();
    for (QDomElement e = pageElement.firstChildElement(QStringLiteral("package")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("package"))) {
        bool ignored = true;
        packages.append({e.attribute(QStringLiteral("key"), QStringLiteral("**")),
                         qtx::xmlElementText(e, QStringLiteral("**"), &ignored)});
    }
    bool ok = true;
    if (pageFrame) {
        const QString title = qtx::readXmlString(pageElement, QStringLiteral("title"),
                                                 QStringLiteral("Choose updates to install or remove:"), &ok)
                                  .simplified();
        m_titleLabel->setText(ok ? qtx::unescapeBraces(title) : QStringLiteral("XML error"));
        enableNextButton(true);
    }
    m_markBalance = 0;
    return ok;
}

QString CUpdateListPage::forwardButtonText()
{
    return m_markBalance != 0 ? QStringLiteral("Apply") : QStringLiteral("Next");
}

void CUpdateListPage::saveSettings(QSettings *settings)
{
    if (pageFrame && m_hideInstalledBox && settings)
        settings->setValue(QStringLiteral("hide_installed"), m_hideInstalledBox->isChecked());
}

void CUpdateListPage::loadSettings(QSettings *settings)
{
    if (pageFrame && m_hideInstalledBox && settings)
        m_hideInstalledBox->setChecked(settings->value(QStringLiteral("hide_installed"), false).toBool());
}

void CUpdateListPage::setDirectories(const QString &programDirectory, const QString &restoreDirectory)
{
    m_programDirectory = programDirectory;
    m_restoreDirectory = restoreDirectory;
}

int CUpdateListPage::setUpdateData(const QString &serverText, bool quiet)
{
    if (!m_restoreList) {
        m_restoreList = new CUpdateData;
        m_restoreList->listFileName = QString::fromLatin1(restoreListName);
        m_restoreList->suffix = QStringLiteral(".rst");
    }
    if (!m_taskList) {
        m_taskList = new CUpdateData;
        m_taskList->suffix.clear();
    }
    if (!m_setAsideList) {
        m_setAsideList = new CUpdateData;
        m_setAsideList->suffix.clear();
    }
    if (!m_serverList)
        m_serverList = new CUpdateData;
    undoTaskList();
    m_setAsideList->clear();
    m_serverRefused = false;

    bool serverMissing = serverText.isEmpty();
    if (!serverMissing) {
        // Bounded before parsing: the parsed document takes many times the text.
        QString error = serverText.size() > maxServerListLength
            ? QStringLiteral("Update list longer than %1 characters").arg(maxServerListLength)
            : m_serverList->readUpdates(serverText);
        if (error.isEmpty()) {
            const QString repeated = m_serverList->repeatedId();
            if (!repeated.isEmpty())
                error = QStringLiteral("Update ID ") + repeated + QStringLiteral(" listed twice");
        }
        if (!error.isEmpty()) {
            refuseServerList(error, quiet);
            serverMissing = true;
        } else if (m_serverList->items.isEmpty()) {
            // Nothing to compare the installed updates with.
            serverMissing = true;
        }
    } else {
        m_serverList->clear();
    }

    QString error;
    const auto initialise = [&] {
        error = m_restoreList->initDirectory(QString(), m_restoreDirectory, false);
        return error.isEmpty();
    };
    if (!QFileInfo::exists(m_restoreDirectory)) {
        if (initialise() && !QDir(m_restoreDirectory).mkpath(QStringLiteral("tmp")))
            error = QStringLiteral("Cannot create '") + QStringLiteral("tmp") + QStringLiteral("' directory in '")
                + m_restoreDirectory + QStringLiteral("'");
    }
    const QString listFile = m_restoreDirectory + QLatin1Char('/') + QString::fromLatin1(restoreListName);
    if (error.isEmpty() && !QFileInfo::exists(listFile))
        initialise();
    if (!error.isEmpty()) {
        m_lastError = QStringLiteral("Update cannot initialise restore directory in your VORN setup:<br><br>")
            + m_restoreDirectory + QStringLiteral("<br><br>Error message:<br>") + error
            + QStringLiteral("<br><br>Please check that Update is running with suitable privileges, and contact "
                             "VORN if you think that this message is in error.");
        if (!quiet)
            showMessage(pageFrame, Critical, QStringLiteral("Cannot initialise restore directory"), m_lastError);
        if (pageFrame)
            enableNextButton(false);
        return 4;
    }

    m_pendingRead = restorefolder::readPending(m_restoreDirectory, &m_pendingUnreadable);
    error = m_restoreList->readUpdatesFile(listFile, false, &m_restoreListRead);
    if (!error.isEmpty()) {
        m_lastError = QStringLiteral("Restore data in your VORN setup appears to be corrupt.<br><br>Error message:<br>")
            + error + QStringLiteral("<br><br>In order to enable updates, remove the following directory:<br><br>")
            + m_restoreDirectory + QStringLiteral("<br><br>and re-attempt the update.");
        if (!quiet)
            showMessage(pageFrame, Critical, QStringLiteral("Corrupt restore data"), m_lastError);
        if (pageFrame)
            enableNextButton(false);
        return 5;
    }

    if (!serverMissing) {
        const QString refusal = alignWithServer();
        if (!refusal.isEmpty()) {
            refuseServerList(refusal, quiet);
            serverMissing = true;
        }
    }
    m_serverMissing = serverMissing;
    if (serverMissing) {
        // An update that a run left half done is taken out first whatever
        // the server offers: set aside with every record after it.
        if (CUpdateItem *pending = m_restoreList->findItem(m_pendingRead))
            setAsideFrom(m_restoreList->items.indexOf(pending));
        // Only removals are possible: the installed updates stand in for the
        // server's list, under the server list's own names.
        const QString name = m_serverList->listFileName;
        const QString suffix = m_serverList->suffix;
        m_serverList->copyFrom(*m_restoreList);
        m_serverList->listFileName = name;
        m_serverList->suffix = suffix;
    } else {
        m_serverList->trimList(m_restoreList->lastId(), expertMode);
    }
    const QHash<QString, CUpdateItem *> installed = m_restoreList->idIndex();
    for (CUpdateItem *item : qAsConst(m_serverList->items))
        item->installed = installed.contains(item->id);
    m_serverIndex.clear();
    m_serverIndex.reserve(m_serverList->count());
    for (int i = m_serverList->count() - 1; i >= 0; --i)
        m_serverIndex.insert(m_serverList->items.at(i)->id, i);

    hideStateHasChanged(0);
    return 0;
}

void CUpdateListPage::refuseServerList(const QString &error, bool quiet)
{
    m_lastError = QStringLiteral("Update data on server appears to be corrupt.<br><br>Error message:<br>") + error
        + QStringLiteral("<br><br>This may be a result of poor transmission or of an on-going update "
                         "process on the server.<br><br>Please try again later on. If problem persists, "
                         "report this to <a href=\"mailto:")
        + helpDeskAddress() + QStringLiteral("\">") + helpDeskAddress()
        + QStringLiteral("</a>.<br><br>In this session, you may inly uninstall existing updates.");
    // An automatic run would otherwise report the installation up to date.
    if (!quiet || *runMode == Auto)
        showMessage(pageFrame, Critical, QStringLiteral("Corrupt update data"), m_lastError);
    m_serverList->clear();
    m_serverRefused = true;
}

void CUpdateListPage::alignIfRestoreData()
{
    if (m_serverList && m_restoreList && m_setAsideList && !m_serverList->lacksRestoreData())
        alignWithServer();
}

bool CUpdateListPage::hasLocalPackage(const CUpdateItem *record) const
{
    return QFileInfo::exists(QDir(m_restoreDirectory).filePath(record->id + m_restoreList->suffix));
}

QString CUpdateListPage::alignWithServer()
{
    // Installed updates count by position, so from the first one that the
    // server no longer lists there (by id, and with restore data by checksum)
    // the rest are set aside, to be removed with their restore packages.
    const bool restoreData = !m_serverList->lacksRestoreData();
    QList<CUpdateItem *> &restore = m_restoreList->items;
    const QList<CUpdateItem *> &server = m_serverList->items;
    // An update that a run left half done counts from there too.
    const int first = sharedPrefix(m_pendingRead);
    // Setting aside means removing: refused, with nothing changed, where a
    // record cannot be taken out on its own.  Without a local package the
    // server's is fetched and must be the one recorded at installation.
    const QHash<QString, CUpdateItem *> offered = m_serverList->idIndex();
    const auto serverPackageFits = [&](const CUpdateItem *record) {
        if (!restoreData || record->rchecksum.isEmpty())
            return false;
        const CUpdateItem *now = offered.value(record->id);
        return !now || now->rchecksum.compare(record->rchecksum, Qt::CaseInsensitive) == 0;
    };
    QSet<QString> seen;
    for (int i = 0; i < restore.count(); ++i) {
        const CUpdateItem *record = restore.at(i);
        const bool twice = seen.contains(record->id);
        seen.insert(record->id);
        if (i < first)
            continue;
        const QString which = QStringLiteral("Installed update ") + record->id;
        if (twice)
            return which + QStringLiteral(" is recorded twice in the restore list");
        if (record->description == QLatin1String("deemed"))
            return which + QStringLiteral(" is pre-installed, but the server does not list it as installed");
        if (!hasLocalPackage(record) && !serverPackageFits(record))
            return which
                + (record->id == m_pendingRead
                       ? QStringLiteral(" was left half done by an interrupted run, and no restore package is at "
                                        "hand to remove it with")
                       : QStringLiteral(" is not listed by the server as installed, and no restore package is at "
                                        "hand to remove it with"));
    }
    if (!restoreData) {
        // Here every update is recorded with a restore package made before
        // it goes in, and the engine records ids only in ascending order.
        QString last = first > 0 ? restore.at(first - 1)->id : QString();
        for (int i = first; i < server.count(); ++i) {
            if (!(last < server.at(i)->id))
                return QStringLiteral("Update ") + server.at(i)->id + QStringLiteral(" is listed after ") + last
                    + QStringLiteral(", out of order");
            last = server.at(i)->id;
        }
    }
    for (int i = 0; i < first; ++i) {
        // Released here stays released, whatever the server says now.
        if (!restore.at(i)->onhold)
            server.at(i)->onhold = false;
    }
    setAsideFrom(first);
    return QString();
}

void CUpdateListPage::setAsideFrom(int first)
{
    QList<CUpdateItem *> &restore = m_restoreList->items;
    m_setAsideList->items.append(restore.mid(first));
    restore.erase(restore.begin() + first, restore.end());
}

int CUpdateListPage::sharedPrefix(const QString &pending) const
{
    const bool restoreData = !m_serverList->lacksRestoreData();
    const QList<CUpdateItem *> &restore = m_restoreList->items;
    const QList<CUpdateItem *> &server = m_serverList->items;
    int n = 0;
    for (; n < restore.count() && n < server.count(); ++n) {
        const CUpdateItem *installed = restore.at(n);
        const CUpdateItem *offered = server.at(n);
        if (installed->id != offered->id || (restoreData && installed->checksum != offered->checksum)
            || installed->id == pending)
            break;
    }
    return n;
}

bool CUpdateListPage::restoreListChanged() const
{
    const QString path = m_restoreDirectory + QLatin1Char('/') + QString::fromLatin1(restoreListName);
    QFile file(path);
    QString unreadable;
    return !restorefolder::notRegularFile(path).isEmpty() || !file.open(QIODevice::ReadOnly)
        || file.readAll() != m_restoreListRead
        || restorefolder::readPending(m_restoreDirectory, &unreadable) != m_pendingRead
        || unreadable != m_pendingUnreadable;
}

void CUpdateListPage::removeLeftovers()
{
    restorefolder::removeLeftovers(m_restoreDirectory, QString::fromLatin1(restoreListName));
    // An update.pending that named no record is gone now; one that names a
    // record stays, and with it what setUpdateData set aside.
    const bool recorded = (m_restoreList && m_restoreList->findItem(m_pendingRead))
        || (m_setAsideList && m_setAsideList->findItem(m_pendingRead));
    if (!recorded)
        m_pendingRead = restorefolder::readPending(m_restoreDirectory, &m_pendingUnreadable);
}

CSetupUListPage::Refusal CUpdateListPage::changeRefusal() const
{
    // The bundles there are an outside applier's until it is done.
    const QString handedOff = restorefolder::handOffRefusal(downloadDirectory());
    if (!handedOff.isEmpty())
        return {QStringLiteral("Update in progress"), handedOff};
    // Some update may be half done, and which one is not known: none can be
    // taken out first.
    QString unreadable;
    restorefolder::readPending(m_restoreDirectory, &unreadable);
    if (!unreadable.isEmpty())
        return {QStringLiteral("Interrupted update"),
                QStringLiteral("The mark of an update that an interrupted run left half done cannot be "
                               "read:<br><br>")
                    + unreadable.toHtmlEscaped()
                    + QStringLiteral("<br><br>Nothing was changed by this run. Please run it as the owner of the "
                                     "VORN setup, who takes that update out first.")};
    return {};
}

QString CUpdateListPage::interruptedUpdate() const
{
    // Set aside by setUpdateData; once makeTaskList appended it, it is
    // recorded for as long as the restore list holds it.
    if (!m_restoreList || !m_setAsideList || m_pendingRead.isEmpty())
        return QString();
    const bool recorded = m_appendedCount > 0 ? m_restoreList->findItem(m_pendingRead) != nullptr
                                              : m_setAsideList->findItem(m_pendingRead) != nullptr;
    return recorded && restorefolder::readPending(m_restoreDirectory, nullptr) == m_pendingRead ? m_pendingRead
                                                                                                 : QString();
}

QStringList CUpdateListPage::setAsideUpdates() const
{
    QStringList ids;
    if (!m_restoreList || !m_setAsideList)
        return ids;
    // Once makeTaskList appended them, one stands until a run has taken it
    // out (its record goes) or put it in anew (a record without a mark).
    for (const CUpdateItem *aside : qAsConst(m_setAsideList->items)) {
        const CUpdateItem *record = m_appendedCount > 0 ? m_restoreList->findItem(aside->id) : aside;
        if (record && (m_appendedCount == 0 || record->mark < 0))
            ids.append(aside->id);
    }
    return ids;
}

bool CUpdateListPage::removalDue() const
{
    return !interruptedUpdate().isEmpty() || !setAsideUpdates().isEmpty();
}

bool CUpdateListPage::markInterruptedOnly()
{
    const QString interrupted = interruptedUpdate();
    const CUpdateItem *record = interrupted.isEmpty() || !m_serverList ? nullptr : m_restoreList->findItem(interrupted);
    // Its package is here: the removal needs nothing from the server.
    if (!record || !hasLocalPackage(record))
        return false;
    for (CUpdateItem *item : qAsConst(m_serverList->items))
        item->mark = 0;
    for (CUpdateItem *item : qAsConst(m_restoreList->items))
        item->mark = item == record ? -1 : 0;
    return true;
}

int CUpdateListPage::newUpdateCount() const
{
    if (!m_serverList || !m_restoreList)
        return 0;
    // Set-aside records that makeTaskList appended stay in the restore list
    // until a run takes them out: they are not the server's updates.  Nor is
    // one that a run left half done: the next run takes it out first, and
    // puts it in again when the server's list offers it.  Where the server
    // offers nothing in its place (a withdrawn update, or one left half done)
    // the installation is not up to date either: it counts one.  So is one
    // whose mark stands unread.
    QString unreadable;
    const QString pending = restorefolder::readPending(m_restoreDirectory, &unreadable);
    const int count = m_serverList->count() - sharedPrefix(pending);
    return qMax(count, removalDue() || !unreadable.isEmpty() ? 1 : 0);
}

int CUpdateListPage::updateCount() const
{
    return m_serverList ? m_serverList->count() : 0;
}

QStringList CUpdateListPage::newUpdateIds() const
{
    QStringList ids;
    if (!m_serverList || !m_restoreList)
        return ids;
    for (int i = m_restoreList->count(); i < m_serverList->count(); ++i)
        ids.append(m_serverList->items.at(i)->id);
    return ids;
}

QString CUpdateListPage::updateDescription(const QString &id) const
{
    if (!m_serverList)
        return QString();
    // Called once for every new update: looked up by index, checked, since
    // the list may have changed under it.
    const int at = m_serverIndex.value(id, -1);
    if (at >= 0 && at < m_serverList->count() && m_serverList->items.at(at)->id == id)
        return m_serverList->items.at(at)->description;
    const CUpdateItem *item = m_serverList->findItem(id);
    return item ? item->description : QString();
}

QString CUpdateListPage::downloadDirectory() const
{
    return QDir(m_restoreDirectory).filePath(QStringLiteral("tmp"));
}

void CUpdateListPage::clearPackages()
{
    packages.clear();
}

// --- the table

void CUpdateListPage::makeItem(int row, int column, const QString &text, int alignment)
{
    auto *cell = text.isEmpty() ? new QTableWidgetItem : new QTableWidgetItem(text);
    cell->setData(Qt::TextAlignmentRole, alignment | Qt::AlignHCenter | Qt::AlignVCenter);
    cell->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    m_table->setItem(row, column, cell);
}

bool CUpdateListPage::fillRow(int row, CUpdateItem *record, const CUpdateItem *installed)
{
    bool editable = true;
    if (installed) {
        editable = installed->description != QLatin1String("deemed");
        if (m_hideInstalledBox && m_hideInstalledBox->isChecked() && record->installed)
            return false;
    }
    if (!pageFrame || !m_table)
        return true;
    const QVariant address = QVariant::fromValue(reinterpret_cast<quintptr>(record));
    makeItem(row, 0, record->id, Qt::AlignLeft);
    QTableWidgetItem *check = m_table->item(row, 0);
    check->setData(Qt::UserRole, address);
    check->setFlags(editable ? Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled
                             : Qt::ItemIsSelectable);
    check->setCheckState(record->installed ? Qt::Checked : Qt::Unchecked);
    makeItem(row, 2, record->date, Qt::AlignHCenter);
    makeItem(row, 3, sizeText(qMax(record->size, record->fullsize)), Qt::AlignRight);
    makeItem(row, 1, QString(), Qt::AlignLeft);
    QTableWidgetItem *mark = m_table->item(row, 1);
    mark->setData(Qt::UserRole, address);
    if (installed) {
        mark->setIcon(QIcon(QStringLiteral(":/images/tick.png")));
        for (int c = 0; c < 4; ++c)
            m_table->item(row, c)->setBackground(QColor(235, 235, 235));
    }
    return true;
}

void CUpdateListPage::hideStateHasChanged(int)
{
    if (!m_table || !m_serverList || !m_restoreList || !pageFrame)
        return;
    disconnect(m_table, SIGNAL(cellChanged(int,int)), this, SLOT(cellHasChanged(int,int)));
    m_table->clear();
    m_table->horizontalScrollBar()->setValue(0);
    m_table->verticalScrollBar()->setValue(0);
    m_table->setColumnCount(4);
    m_table->setRowCount(m_serverList->count());
    m_table->setShowGrid(false);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_table->setHorizontalHeaderLabels({QStringLiteral("Update"), QStringLiteral("Installed"),
                                        QStringLiteral("Date"), QStringLiteral("Size")});
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setStretchLastSection(true);

    int filled = 0;
    const QHash<QString, CUpdateItem *> installed = m_restoreList->idIndex();
    for (int i = m_serverList->count() - 1; i >= 0; --i) {
        CUpdateItem *record = m_serverList->items.at(i);
        if (!fillRow(filled, record, installed.value(record->id)))
            break;
        ++filled;
    }
    m_table->setRowCount(filled);
    if (filled == 0) {
        // A half-done or set-aside update is still to be taken out (see
        // cellHasChanged).
        const bool due = removalDue();
        m_markBalance = due ? -1 : 0;
        showNextButton(due);
    } else {
        checkedConnect(m_table, SIGNAL(cellChanged(int,int)), this, SLOT(cellHasChanged(int,int)));
        cellHasChanged(0, 0);
    }
    m_table->setVisible(false);
    if (filled > 0) {
        // A stretched last column never gets narrower than it was when the
        // stretch began: it is sized to its contents first.
        m_table->horizontalHeader()->setStretchLastSection(false);
        m_table->resizeColumnsToContents();
        m_table->horizontalHeader()->setStretchLastSection(true);
        m_table->resizeRowsToContents();
        if (!m_widthFixed) {
            // What the columns need, not what the stretch gave the last one.
            const QAbstractItemView *view = m_table;
            int width = 2 * m_table->frameWidth();
            for (int c = 0; c < m_table->columnCount(); ++c)
                width += qMax(view->sizeHintForColumn(c), m_table->horizontalHeader()->sectionSizeHint(c));
            const QScrollBar *bar = m_table->verticalScrollBar();
            width += qMin(bar->sizeHint().width(), bar->sizeHint().height());
            m_table->setMinimumWidth(width);
            m_table->setMaximumWidth(width);
            m_widthFixed = true;
        }
    } else {
        m_table->resizeRowsToContents();
    }
    m_table->setVisible(true);
    m_table->clearSelection();
    itemSelectionHasChanged();
}

void CUpdateListPage::cellHasChanged(int row, int column)
{
    if (!pageFrame || !m_table || !m_serverList || !m_restoreList)
        return;
    disconnect(m_table, SIGNAL(cellChanged(int,int)), this, SLOT(cellHasChanged(int,int)));
    QCoreApplication::processEvents();
    const int rows = m_table->rowCount();
    const QTableWidgetItem *changed = m_table->item(row, column);
    if (changed && changed->checkState() == Qt::Checked) {
        // Newest first: an update goes in only with every older one ...
        for (int r = row + 1; r < rows; ++r) {
            if (QTableWidgetItem *cell = m_table->item(r, column))
                cell->setCheckState(Qt::Checked);
        }
    } else {
        // ... and out only with every newer one.
        for (int r = 0; r < row && r < rows; ++r) {
            if (QTableWidgetItem *cell = m_table->item(r, column))
                cell->setCheckState(Qt::Unchecked);
        }
    }

    int installs = 0;
    int removals = 0;
    const int last = qMin(m_serverList->count(), rows);
    for (int r = 0; r < last; ++r) {
        const QTableWidgetItem *markCell = m_table->item(r, 1);
        CUpdateItem *record = recordOf(markCell);
        if (!record)
            continue;
        const QTableWidgetItem *cell = m_table->item(r, column);
        const bool checked = cell && cell->checkState() == Qt::Checked;
        const bool wasInstalled = !markCell->data(Qt::DecorationRole).isNull();
        record->mark = 0;
        record->installed = checked;
        if (!wasInstalled && checked) {
            ++installs;
            record->mark = 1;
        } else if (wasInstalled && !checked) {
            ++removals;
            record->mark = -1;
        }
    }
    // An update that a run left half done, or one the server no longer
    // offers as installed, goes first in any run from here; with nothing else
    // marked, such a run takes out only that.
    if (installs == 0 && removals == 0 && removalDue())
        removals = 1;
    const int fresh = newUpdateCount();
    QString summary;
    if (installs > 0)
        summary = QStringLiteral("<i>Total %1 new updates, %2 scheduled for installation</i>").arg(fresh).arg(installs);
    else if (removals > 0)
        summary = QStringLiteral("<i>Total %1 updates installed, %2 scheduled for removal</i>")
                      .arg(m_restoreList->count())
                      .arg(removals);
    else if (fresh != 0)
        summary = QStringLiteral("<i>Total %1 new update(s) available for installation</i>").arg(fresh);
    else
        summary = QStringLiteral("<i>Your VORN setup is up to date</i>");
    m_statusLabel->setText(summary);
    checkedConnect(m_table, SIGNAL(cellChanged(int,int)), this, SLOT(cellHasChanged(int,int)));

    const int old = m_markBalance;
    m_markBalance = installs - removals;
    showNextButton(installs != removals);
    showFinishButton(installs == 0 && removals == 0);
    showCancelButton(installs != 0 || removals != 0);
    if ((old < 0 && m_markBalance > 0) || (old > 0 && m_markBalance < 0))
        emit buttonsChanged();
    m_table->selectRow(row);
}

void CUpdateListPage::itemSelectionHasChanged()
{
    if (!pageFrame || !m_descriptionLabel || !m_table)
        return;
    QString text;
    const int records = m_serverList ? m_serverList->count() : 0;
    const QList<QTableWidgetItem *> selected = m_table->selectedItems();
    if (records == 0) {
        text = QStringLiteral("<br><b>No updates</b> nothing to do.<br><br>");
    } else if (m_table->rowCount() == 0) {
        text = QStringLiteral("<br><b>Uncheck</b> updates to be <i>removed</i> (uncheck the \"hide\" checkbox "
                              "below in order to see all  installed updates).<br><br>");
    } else if (selected.isEmpty() && m_table->rowCount() < records) {
        text = QStringLiteral("<br><b>Check</b> updates to be <i>installed</i>.<br><br><b>Uncheck</b> updates to be "
                              "<i>removed</i> (uncheck the \"hide\" checkbox below in order to see all installed "
                              "updates).<br><br><b>Select</b> update to see <i>update description</i>.");
    } else if (selected.isEmpty()) {
        text = QStringLiteral("<br><b>Check</b> updates to be <i>installed</i>.<br><br><b>Uncheck</b> updates to be "
                              "<i>removed</i>.<br><br><b>Select</b> update to see <i>update description</i>.");
    } else {
        const QTableWidgetItem *cell = selected.first();
        const Qt::ItemFlags wanted = Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
        if ((cell->flags() & wanted) != wanted)
            text = QStringLiteral("<i>This update is pre-installed and cannot be removed.</i><p>");
        const CUpdateItem *record = recordOf(cell);
        text += record ? qtx::unescapeBraces(record->description)
                       : QStringLiteral("Cannot retrieve update description");
    }
    // What Apply does with nothing marked, or why it does nothing.
    const QString interrupted = interruptedUpdate();
    if (selected.isEmpty() && !interrupted.isEmpty())
        text += QStringLiteral("<br><br><b>Update ") + interrupted
            + QStringLiteral("</b> was left half done by an interrupted run: it is <i>removed</i> first.");
    for (const QString &id : setAsideUpdates()) {
        if (selected.isEmpty() && id != interrupted)
            text += QStringLiteral("<br><br><b>Update ") + id
                + QStringLiteral("</b> is no longer offered by the server as it was installed: it is <i>removed</i> "
                                 "first.");
    }
    const Refusal refusal = changeRefusal();
    if (selected.isEmpty() && !refusal.text.isEmpty())
        text += QStringLiteral("<br><br><b>") + refusal.heading + QStringLiteral(":</b> ") + refusal.text;
    m_descriptionLabel->setText(text);
}

int CUpdateListPage::selectNewUpdates()
{
    if (pageFrame && m_table) {
        if (QTableWidgetItem *cell = m_table->item(0, 0))
            cell->setCheckState(Qt::Checked);
    } else if (m_serverList && m_restoreList) {
        for (int i = m_restoreList->count(); i < m_serverList->count(); ++i)
            m_serverList->items.at(i)->mark = 1;
    }
    return newUpdateCount();
}

// --- marks and the task list

void CUpdateListPage::undoTaskList()
{
    if (m_restoreList) {
        for (; m_appendedCount > 0 && !m_restoreList->items.isEmpty(); --m_appendedCount)
            delete m_restoreList->items.takeLast();
        for (CUpdateItem *item : qAsConst(m_restoreList->items))
            item->mark = 0;
    }
    m_appendedCount = 0;
    if (m_taskList)
        m_taskList->clear();
}

void CUpdateListPage::convertMarks()
{
    QList<CUpdateItem *> &server = m_serverList->items;
    QList<CUpdateItem *> &restore = m_restoreList->items;
    const bool restoreData = !m_serverList->lacksRestoreData();
    // The restore list is a prefix of the server's by id (alignWithServer),
    // so a position names the same update in both.
    if (!restoreData) {
        bool removing = false;
        for (int i = 0; i < server.count() && i < restore.count(); ++i) {
            restore.at(i)->mark = server.at(i)->mark;
            removing = removing || restore.at(i)->mark < 0;
        }
        // Installed updates past the server's list (on hold there) cannot
        // stay when an older one goes.
        for (int i = server.count(); removing && i < restore.count(); ++i)
            restore.at(i)->mark = -1;
    } else {
        for (int i = 0; i < server.count(); ++i) {
            CUpdateItem *record = server.at(i);
            if (record->mark < 0) {
                if (i < restore.count()) {
                    record->mark = (restore.at(i)->onhold ? 1 : 0) - 2;
                    restore.at(i)->mark = record->mark;
                }
            } else if (record->mark > 0) {
                record->mark = (record->onhold ? 1 : 0) + 1;
            }
        }
    }
    const int before = restore.count();
    // Copies, so that each list owns its records.
    for (const CUpdateItem *aside : qAsConst(m_setAsideList->items)) {
        auto *copy = new CUpdateItem;
        copy->copyFrom(*aside);
        restore.append(copy);
        ++m_appendedCount;
    }
    // Removed with the local restore package when there is one (installed on
    // hold, or made here for a server without restore data); otherwise the
    // server's package of the update as installed is fetched, and its
    // checksum decides whether it still fits.
    const int from = restoreData ? qMin(before, server.count()) : before;
    for (int i = from; i < restore.count(); ++i) {
        CUpdateItem *record = restore.at(i);
        record->mark = !restoreData || hasLocalPackage(record) || record->rchecksum.isEmpty() ? -1 : -2;
    }
}

bool CUpdateListPage::makeTaskList()
{
    if (!m_serverList || !m_restoreList || !m_taskList)
        return false;
    undoTaskList();
    convertMarks();
    const auto addTask = [this](const CUpdateItem *record, bool restorePackage) {
        auto *task = new CUpdateItem;
        task->copyFrom(*record);
        if (restorePackage) {
            task->swapRestoreData();
            task->id += QStringLiteral(".rst");
        } else {
            task->id += QStringLiteral(".pck");
        }
        if (!m_serverList->lacksRestoreData())
            task->mark = 1;
        m_taskList->items.append(task);
    };
    if (m_serverList->lacksRestoreData()) {
        for (const CUpdateItem *record : qAsConst(m_serverList->items))
            addTask(record, false);
    } else {
        // Every update put in fetches the server's restore package too: it
        // is recorded with it before the tree changes.
        for (const CUpdateItem *record : qAsConst(m_serverList->items)) {
            if (record->mark <= -2 || record->mark > 0)
                addTask(record, true);
        }
        // Set-aside updates without a local package: the package of the
        // update as installed (its own restore checksum).
        QSet<QString> fetched;
        for (const CUpdateItem *task : qAsConst(m_taskList->items))
            fetched.insert(task->id);
        for (const CUpdateItem *record : qAsConst(m_restoreList->items)) {
            if (record->mark <= -2 && !fetched.contains(record->id + QStringLiteral(".rst")))
                addTask(record, true);
        }
        for (const CUpdateItem *record : qAsConst(m_serverList->items)) {
            if (record->mark > 0)
                addTask(record, false);
        }
    }
    return !m_taskList->items.isEmpty();
}
