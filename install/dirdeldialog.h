#pragma once
// The modal dialog that lists directories to delete before an installation
// run: those that must go are ticked and cannot be changed, optional ones
// start unticked.  The user continues with the ticked ones or cancels.

#include <QDialog>
#include <QStringList>

class QPushButton;
class QTableWidget;
class QTableWidgetItem;

class CSetupDirDelDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CSetupDirDelDialog(QWidget *parent);

    // True: the text about previous installations; false: about a removal.
    void setupUi(bool previousInstallations);
    void setDirectories(const QStringList &fixed, const QStringList &optional);
    // The offered folders whose rows are ticked, in their order.
    QStringList selectedDirectories() const;

    // True unless the dialog was left through "Continue".
    bool cancelled = true;
    QStringList paths;
    QTableWidget *table = nullptr;
    QPushButton *continueButton = nullptr;
    QPushButton *cancelButton = nullptr;

private slots:
    void itemHasChanged(QTableWidgetItem *item);
    void deleteClicked();
    void doNotDeleteClicked();
};

// Makes `list` absolute, clean, sorted as text (each entry followed by "/"
// and a line feed) and free of duplicates and of directories inside another
// one taken, judged by path components.  `work` is shared
// by successive calls, so a later list also loses what lies in, or equals, a
// directory of an earlier one; each call passes its own `tag` (no line feed).
void pruneDirectoryList(QStringList &list, QStringList &work, const QString &tag);
