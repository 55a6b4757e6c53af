/*
 * Shows a task file's components as rows of a tree and keeps one record per component with what is
 * chosen and what is already installed. buildPage() makes the widgets, readComponents() fills
 * records and rows, and markInstalled() then compares the records with an installation folder and
 * sets the rows from them. After that a tick by the user goes through itemHasChanged(), which
 * spreads the choice to related components and ends in updateSummary(). A row finds its record by
 * a stored index, so rows and records have to be rebuilt together.
 */
#include "install/selectionpage.h"

#include "core/checkedconnect.h"
#include "core/helpers.h"
#include "install/compdata.h"
#include "install/componentlistwidget.h"
#include "qtx/xmlhelpers.h"

#include <QCheckBox>
#include <QDir>
#include <QDomElement>
#include <QDomNodeList>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

CSelectionPage::CSelectionPage(int *runMode, QObject *parent)
    : CSetupSelPage(runMode, parent)
{
}

CSelectionPage::~CSelectionPage()
{
    clearItems();
}

void CSelectionPage::buildPage()
{
    CSetupPage::buildPage();
    if (!pageFrame)
        return;

    // The first text is for a new installation and the second, which extends it, for an existing
    // one; markInstalled() picks by that order. Until then helpText stays empty.
    helpTexts.clear();
    helpText = QStringLiteral("Select components you want to install.")
        + QStringLiteral("\n\nHover the mouse over a component to see details.");
    helpTexts << helpText;
    helpText += QStringLiteral("\n\nComponents that have been already installed")
        + QStringLiteral(" are shown selected but will not be reinstalled.");
    helpTexts << helpText;
    helpText.clear();

    tree = new ComponentListWidget;
    descriptionLabel = new QLabel(QStringLiteral(" "));
    descriptionLabel->setWordWrap(true);
    descriptionLabel->setOpenExternalLinks(true);
    statusLabel = new QLabel(QStringLiteral(" "));

    auto *grid = new QGridLayout;
    grid->addWidget(tree, 0, 0);
    grid->addWidget(descriptionLabel, 0, 1, Qt::AlignTop);
    grid->addWidget(statusLabel, 1, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);

    titleLabel = new QLabel;
    titleLabel->setWordWrap(true);
    auto *column = new QVBoxLayout;
    column->addWidget(titleLabel);
    column->addLayout(grid);
    pageFrame->setLayout(column);
}

bool CSelectionPage::readComponents(const QDomElement &pageElement, const QString &listing)
{
    readButtons(pageElement);
    bool ok = true;
    if (tree) {
        const QString title =
            qtx::readXmlString(pageElement, QStringLiteral("title"), QStringLiteral("Choose components to install:"), &ok)
                .simplified();
        titleLabel->setText(ok ? qtx::unescapeBraces(title) : QStringLiteral("XML error"));
        // Disconnecting first keeps clear() from calling the slots while rows disappear, and keeps
        // a second reading from connecting them twice.
        disconnect(tree, nullptr, this, nullptr);
        tree->clear();
        tree->hoveredItem = nullptr;
    }
    clearItems();

    const QStringList lines = splitListing(listing);
    const QDomNodeList items = pageElement.elementsByTagName(QStringLiteral("item"));
    for (int i = 0; i < items.count(); ++i) {
        const QDomElement element = items.item(i).toElement();
        if (element.isNull())
            continue;
        CCompData *comp = readComponent(this, pageFrame, element, lines, &ok);
        // addRow() stores the current record count as the row's index, so it must run before the
        // append: the first component gets 0, the second 1.
        if (tree)
            comp->item = addRow(comp);
        componentRecords.append(comp);
    }

    // Connected only now, so that filling the rows does not run the selection rules on a
    // half-built list.
    if (tree) {
        checkedConnect(tree, SIGNAL(currentItemChanged(QTreeWidgetItem*,QTreeWidgetItem*)), this,
                       SLOT(currentItemHasChanged(QTreeWidgetItem*,QTreeWidgetItem*)));
        checkedConnect(tree, SIGNAL(itemChanged(QTreeWidgetItem*,int)), this,
                       SLOT(itemHasChanged(QTreeWidgetItem*,int)));
    }
    return ok;
}

QTreeWidgetItem *CSelectionPage::addRow(CCompData *comp)
{
    auto *row = new QTreeWidgetItem;
    row->setTextAlignment(SizeColumn, Qt::AlignRight | Qt::AlignVCenter);
    row->setCheckState(NameColumn, comp->state > 0 ? Qt::Checked : Qt::Unchecked);
    row->setText(NowColumn, QString());
    row->setText(ActionColumn, QString());
    row->setText(NoneColumn, QString());
    row->setText(NameColumn, comp->name);
    row->setData(NameColumn, Qt::UserRole, componentRecords.size());
    row->setText(SizeColumn, sizeText(comp->size));
    tree->addTopLevelItem(row);
    return row;
}

// Frees the records but leaves the rows, whose stored indexes then lead nowhere; readComponents()
// therefore clears the tree first.
void CSelectionPage::clearItems()
{
    qDeleteAll(componentRecords);
    componentRecords.clear();
}

// A row without a stored number, or with one outside the list, gives null, which the callers test
// for.
CCompData *CSelectionPage::componentOf(const QTreeWidgetItem *row) const
{
    if (!row)
        return nullptr;
    bool ok = false;
    const int index = row->data(NameColumn, Qt::UserRole).toInt(&ok);
    if (!ok || index < 0 || index >= componentRecords.size())
        return nullptr;
    return componentRecords.at(index);
}

void CSelectionPage::currentItemHasChanged(QTreeWidgetItem *current, QTreeWidgetItem *)
{
    if (!descriptionLabel)
        return;
    if (!current) {
        descriptionLabel->setText(helpText);
        return;
    }
    const CCompData *comp = componentOf(current);
    descriptionLabel->setText(comp ? comp->desc : QStringLiteral("Wrong index!"));
}

// Every change of a row's data, these changes included, brings the handler
// back at once for that row: selections spread along check_component through
// every level, and each nested run recomputes the texts.
void CSelectionPage::itemHasChanged(QTreeWidgetItem *item, int)
{
    if (!tree)
        return;
    if (CCompData *comp = componentOf(item)) {
        if (item->checkState(NameColumn) == Qt::Checked) {
            if (comp->state != CCompData::Must)
                comp->state = CCompData::Selected;
            // If A names B and B names C, ticking A ticks B's row, and that nested call ticks C
            // before this loop goes on.
            const QStringList refs = comp->checkComponent;
            for (const QString &ref : refs) {
                for (CCompData *other : qAsConst(componentRecords)) {
                    if (other->ref != ref)
                        continue;
                    if (other->state != CCompData::Must)
                        other->state = CCompData::Selected;
                    // The state is set before the tick because the tick runs this handler for the
                    // other row at once. A row that is already ticked sends no change, which ends
                    // the recursion even when two components name each other.
                    if (other->item)
                        other->item->setCheckState(NameColumn, Qt::Checked);
                }
            }
        } else if (comp->state < CCompData::Must) {
            comp->state = CCompData::NotSelected;
            // Here the rule runs the other way: the components that name this one are dropped with
            // it, while those it names itself keep their ticks.
            const QString ref = comp->ref;
            for (CCompData *other : qAsConst(componentRecords)) {
                if (!other->checkComponent.contains(ref))
                    continue;
                other->state = CCompData::NotSelected;
                if (other->item)
                    other->item->setCheckState(NameColumn, Qt::Unchecked);
            }
        } else {
            // A component in state Must cannot be unticked: setting the tick again brings the
            // handler back through the first branch.
            item->setCheckState(NameColumn, Qt::Checked);
        }
    }
    updateSummary();
}

// Works from the records' states, not from the ticks. It uses the tree unchecked, so its callers
// return early when there is none.
void CSelectionPage::updateSummary()
{
    for (CCompData *comp : qAsConst(componentRecords)) {
        if (!comp->item)
            continue;
        QString action;
        if (comp->installed && comp->state == 0)
            action = QStringLiteral("Remove");
        else if (!comp->installed && comp->state != 0)
            action = QStringLiteral("Add");
        // A changed text calls itemHasChanged() and through it this method again; an equal text
        // sends nothing, so the nesting ends once the actions are right.
        comp->item->setText(ActionColumn, action);
    }

    int installs = 0;
    int removals = 0;
    qint64 installSize = 0;
    for (const CCompData *comp : qAsConst(componentRecords)) {
        if (!comp->installed && comp->state != 0) {
            ++installs;
            installSize += comp->size;
        } else if (comp->installed && comp->state == 0) {
            ++removals;
        }
    }

    QString summary = QStringLiteral("To install: %1 component(s), ").arg(installs) + sizeText(installSize);
    if (!tree->isColumnHidden(NowColumn) || !tree->isColumnHidden(ActionColumn))
        summary += QStringLiteral("\nTo uninstall: %1 component(s)").arg(removals);
    statusLabel->setText(summary);
    // An installed component that stays chosen counts as neither, so without any change the Next
    // button is off.
    enableNextButton(installs + removals != 0);
}

// An empty installDir stands for a new installation: nothing counts as installed and the records
// return to their initial states. Otherwise the states come from what is found on disk, and
// initialState is not used.
void CSelectionPage::markInstalled(const QString &installDir)
{
    if (!tree)
        return;
    tree->hideColumn(NoneColumn);
    const bool fresh = installDir.isEmpty();
    tree->hideColumn(NowColumn);
    tree->setColumnHidden(ActionColumn, fresh);
    helpText = helpTexts.value(fresh ? 0 : 1);
    descriptionLabel->setText(helpText);

    for (CCompData *comp : qAsConst(componentRecords)) {
        if (fresh) {
            comp->installed = false;
            comp->state = comp->initialState;
        } else {
            // Component folders are looked up from the folder above the suite root: with
            // installDir "/opt/VORN" and subdir "VORN/tools", cdUp() gives "/opt" and cd() then
            // "/opt/VORN/tools".
            QDir folder(installDir);
            folder.cdUp();
            bool found = folder.cd(comp->subdir);
            // The verify paths are relative to the component's folder and must all exist. With
            // none listed the folder alone is enough, and after a first miss the others are not
            // looked up.
            for (const QString &path : qAsConst(comp->verify))
                found = found && folder.exists(path);
            comp->state = found ? CCompData::Selected : CCompData::NotSelected;
            comp->installed = found;
        }
    }
    // This must come before the rows are set: a component found on disk may need one that is not
    // there, which then shows as an addition.
    selectNeededComponents();

    {
        // Rows changed one by one would each run the selection rules against
        // rows not yet set, and the result would follow the task file's
        // order: an installed component could end up marked for removal.
        const QSignalBlocker quiet(tree);
        for (CCompData *comp : qAsConst(componentRecords)) {
            if (!comp->item)
                continue;
            comp->item->setCheckState(NameColumn, comp->state > 0 ? Qt::Checked : Qt::Unchecked);
            comp->item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            if (!fresh) {
                auto *mark = new QCheckBox(tree);
                mark->setChecked(comp->installed);
                mark->setEnabled(false);
                tree->setItemWidget(comp->item, NowColumn, mark);
            }
        }
    }
    // Signals are on again here, so new action texts do run itemHasChanged(), which by now finds
    // rows and states in agreement.
    updateSummary();
}

void CSelectionPage::selectNeededComponents()
{
    // What a chosen component needs is chosen too, through every level.
    bool changed = true;
    // One pass is not enough when a needed component stands earlier in the list. With the order C,
    // B, A, only A chosen, A naming B and B naming C, the first pass selects B, the second C, and
    // the third changes nothing. Components are only added here, so the loop also ends when they
    // name each other.
    while (changed) {
        changed = false;
        for (const CCompData *comp : qAsConst(componentRecords)) {
            if (comp->state == CCompData::NotSelected)
                continue;
            for (CCompData *other : qAsConst(componentRecords)) {
                if (other->state == CCompData::NotSelected && comp->checkComponent.contains(other->ref)) {
                    other->state = CCompData::Selected;
                    changed = true;
                }
            }
        }
    }
}

// Uses the same test as the install count in updateSummary(), but needs no widgets.
int CSelectionPage::installCount() const
{
    int count = 0;
    for (const CCompData *comp : componentRecords) {
        if (comp && !comp->installed && comp->state != 0)
            ++count;
    }
    return count;
}

// Covers installed components that stay chosen as well as new ones. Exactly one pattern is
// accepted, so none and several both fail. The first failure returns -1, with the pattern of the
// components before it already set.
int CSelectionPage::checkPackages()
{
    for (CCompData *comp : qAsConst(componentRecords)) {
        if (comp->state == 0)
            continue;
        if (comp->patterns.size() != 1) {
            showMessage(pageFrame, Critical, QStringLiteral("Setup Error"),
                        QStringLiteral("No download packages are found for '") + comp->name
                            + QStringLiteral("' (setup misconfiguration)."),
                        QMessageBox::Ok, QMessageBox::NoButton);
            return -1;
        }
        comp->pattern = comp->patterns.first();
    }
    return 0;
}

// A program that several chosen components name is listed once for each of them.
QStringList CSelectionPage::requiredPrograms() const
{
    QStringList programs;
    for (const CCompData *comp : componentRecords) {
        if (comp->state != 0)
            programs += comp->checkDependency;
    }
    return programs;
}

// The list is a copy, but the records still belong to the page: the pointers are valid only until
// clearItems(), which another readComponents() also calls.
QList<CCompData *> CSelectionPage::components() const
{
    return componentRecords;
}
