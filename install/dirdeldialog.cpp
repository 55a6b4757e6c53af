#include "install/dirdeldialog.h"

#include "core/checkedconnect.h"

#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

CSetupDirDelDialog::CSetupDirDelDialog(QWidget *parent)
    : QDialog(parent)
{
    setModal(true);
    setMinimumWidth(500);
    setMinimumHeight(350);
    setWindowTitle(QStringLiteral("Delete Directories and Files"));
}

void CSetupDirDelDialog::setupUi(bool previousInstallations)
{
    cancelled = true;
    auto *label = new QLabel;
    label->setWordWrap(true);
    label->setText(previousInstallations
                       ? QStringLiteral("Your computer seems to have previous installations of the software you are "
                                        "about to install.\n\nAny directories containing current versions of the "
                                        "software will be replaced. Optionally, any directories containing older "
                                        "versions of the software can be deleted.")
                       : QStringLiteral("Uninstallation of some components was requested.\n\nThe following files and "
                                        "directories will be deleted."));
    table = new QTableWidget(this);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    continueButton = new QPushButton(QStringLiteral("Continue"));
    cancelButton = new QPushButton(QStringLiteral("Cancel"));

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(100);
    buttons->addWidget(continueButton, 1);
    buttons->addWidget(cancelButton, 1);
    auto *layout = new QVBoxLayout;
    layout->addWidget(label, 0);
    layout->addWidget(table, 100);
    layout->addLayout(buttons, 1);
    setLayout(layout);

    checkedConnect(continueButton, SIGNAL(clicked()), this, SLOT(deleteClicked()));
    checkedConnect(cancelButton, SIGNAL(clicked()), this, SLOT(doNotDeleteClicked()));
}

void CSetupDirDelDialog::setDirectories(const QStringList &fixed, const QStringList &optional)
{
    paths = fixed + optional;
    table->clear();
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->setShowGrid(false);
    table->setColumnCount(2);
    table->setRowCount(paths.size());
    for (int row = 0; row < paths.size(); ++row) {
        auto *check = new QTableWidgetItem;
        if (row < fixed.size()) {
            check->setCheckState(Qt::Checked);
            check->setFlags(Qt::NoItemFlags);
        } else {
            check->setCheckState(Qt::Unchecked);
            check->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        }
        table->setItem(row, 0, check);
        // Shown, never edited: what is deleted is what was offered.
        auto *path = new QTableWidgetItem(paths.at(row));
        path->setFlags(Qt::ItemIsEnabled);
        path->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        table->setItem(row, 1, path);
    }
    table->resizeColumnsToContents();
    table->resizeRowsToContents();
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

    int width = table->verticalHeader()->width() + 4;
    for (int column = 0; column < table->columnCount(); ++column)
        width += table->columnWidth(column);
    int height = table->horizontalHeader()->height() + 4;
    for (int row = 0; row < table->rowCount(); ++row)
        height += table->rowHeight(row);
    table->setMinimumWidth(width);
    table->setMinimumHeight(height);

    adjustSize();
    setMinimumSize(size());
}

QStringList CSetupDirDelDialog::selectedDirectories() const
{
    QStringList selected;
    if (!table)
        return selected;
    // The folders offered, by row, whatever a cell may show.
    for (int row = 0; row < table->rowCount() && row < paths.size(); ++row) {
        const QTableWidgetItem *check = table->item(row, 0);
        if (check && check->checkState() != Qt::Unchecked)
            selected << paths.at(row);
    }
    return selected;
}

void CSetupDirDelDialog::itemHasChanged(QTableWidgetItem *)
{
    continueButton->setEnabled(!selectedDirectories().isEmpty());
}

void CSetupDirDelDialog::deleteClicked()
{
    cancelled = false;
    hide();
}

void CSetupDirDelDialog::doNotDeleteClicked()
{
    for (int row = 0; row < table->rowCount(); ++row) {
        if (QTableWidgetItem *check = table->item(row, 0))
            check->setCheckState(Qt::Unchecked);
    }
    cancelled = true;
    hide();
}

namespace {

// One entry of the shared working list: the tag of the call that brought it,
// a line feed, then the path.  Tags hold no line feed; paths may.
struct PruneEntry
{
    QString tag;
    QString path;
    QStringList parts;
};

PruneEntry pruneEntry(const QString &stored)
{
    const int cut = stored.indexOf(QLatin1Char('\n'));
    PruneEntry entry{stored.left(cut), stored.mid(cut + 1), {}};
    // A clean path: "/" leads with an empty part, so a rooted path never
    // compares equal to one that is not (a resource path ":x").
    entry.parts = entry.path.split(QLatin1Char('/'));
    if (entry.parts.size() > 1 && entry.parts.last().isEmpty())
        entry.parts.removeLast();
    return entry;
}

bool startsWithParts(const QStringList &parts, const QStringList &prefix)
{
    return prefix.size() <= parts.size() && std::equal(prefix.cbegin(), prefix.cend(), parts.cbegin());
}

} // namespace

void pruneDirectoryList(QStringList &list, QStringList &work, const QString &tag)
{
    for (const QString &entry : qAsConst(list))
        work << tag + QLatin1Char('\n') + QDir::cleanPath(QDir(entry).absolutePath());
    list.clear();

    // Compared by path components, a folder sorts directly before what lies
    // in it, whatever characters the names hold; equal paths keep their
    // order, so an earlier call's entry wins over one of this call.
    std::vector<PruneEntry> entries;
    entries.reserve(size_t(work.size()));
    for (const QString &stored : qAsConst(work))
        entries.push_back(pruneEntry(stored));
    std::stable_sort(entries.begin(), entries.end(), [](const PruneEntry &a, const PruneEntry &b) {
        return std::lexicographical_compare(a.parts.cbegin(), a.parts.cend(), b.parts.cbegin(), b.parts.cend());
    });

    const QStringList *taken = nullptr;
    for (const PruneEntry &entry : entries) {
        if (taken && startsWithParts(entry.parts, *taken))
            continue;
        taken = &entry.parts;
        if (entry.tag == tag)
            list << entry.path;
    }
    // Shown and handed on in the order of their text, each folder followed
    // by "/" and a line feed: only the nesting test needs the components.
    const QString marker = QStringLiteral("/\n") + tag;
    std::sort(list.begin(), list.end(), [&marker](const QString &a, const QString &b) { return a + marker < b + marker; });
}
