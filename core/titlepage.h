#pragma once
// The page of template "title": two panels whose text or picture comes from
// the task file, and the task file's "expired" flag that the check modes report.

#include "core/setuppage.h"

#include <QString>

class QDomElement;
class QLabel;
class QUrl;

class CSetupTitlePage : public CSetupPage
{
    Q_OBJECT
public:
    CSetupTitlePage(int *runMode, const QString &osKey, QObject *parent = nullptr);

    void buildPage() override;
    int pageType() override;
    bool readXml(const QDomElement &pageElement) override;
    void setLabelText(const QString &text);

    QLabel *leftLabel = nullptr;
    QLabel *rightLabel = nullptr;
    bool expired = false;
    QString osKey;
};

// Fills one panel from the child `tag` of the page element: HTML text with
// "__VERSION__" filled in, or a picture from the folder "data" beside the
// executable.
void fillTitleLabel(QLabel *label, const QDomElement &pageElement, const QString &tag,
                    const QString &typeAttribute, const QString &osKey);

// Task-file text may carry links; only web and mail links are opened, never a
// local file or program.
bool isOpenableTaskLink(const QUrl &url);
// Opens the link in the desktop's handler when it may be opened; false when
// it was refused or could not be opened.
bool openTaskLink(const QString &link);

// The picture file that a task-file name stands for: a plain file name inside
// the folder "data" beside the executable; empty for anything that is a path.
QString taskPicturePath(const QString &name);
