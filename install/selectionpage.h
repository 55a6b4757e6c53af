#pragma once
// The page of template "composition": the task file's components in a tree,
// what the user chose to install or remove, and the component records for
// the rest of the run.

#include "core/pageinterfaces.h"

#include <QList>
#include <QString>
#include <QStringList>

class CCompData;
class ComponentListWidget;
class QLabel;
class QTreeWidgetItem;

class CSelectionPage : public CSetupSelPage
{
    Q_OBJECT

public:
    explicit CSelectionPage(int *runMode, QObject *parent = nullptr);
    ~CSelectionPage() override;

    void buildPage() override;
    bool readComponents(const QDomElement &pageElement, const QString &listing) override;
    QStringList requiredPrograms() const override;
    int checkPackages() override;
    void markInstalled(const QString &installDir) override;
    int installCount() const override;
    QList<CCompData *> components() const override;

    void clearItems();

    QLabel *titleLabel = nullptr;
    ComponentListWidget *tree = nullptr;
    QLabel *descriptionLabel = nullptr;
    QLabel *statusLabel = nullptr;
    QString helpText;
    QStringList helpTexts;

public slots:
    void currentItemHasChanged(QTreeWidgetItem *current, QTreeWidgetItem *previous);
    void itemHasChanged(QTreeWidgetItem *item, int column);

private:
    // The record a row stands for, or null.
    CCompData *componentOf(const QTreeWidgetItem *row) const;
    QTreeWidgetItem *addRow(CCompData *comp);
    void updateSummary();
    // Selects every component that a selected one names in check_component.
    void selectNeededComponents();

    // In task-file order; a row stores its component's index here.
    QList<CCompData *> componentRecords;
};
