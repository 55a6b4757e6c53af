#pragma once
// The first page of every wizard: logo, the maker's address and the state of
// the exchange with the server while the task file is being fetched.

#include "core/setuppage.h"

class QLabel;

class CSetupStartPage : public CSetupPage
{
    Q_OBJECT
public:
    explicit CSetupStartPage(int *runMode, QObject *parent = nullptr);

    void buildPage() override;
    int pageType() override;
    void showDownloadError() override;
    void setStatusText(const QString &text);

    QLabel *logoLabel = nullptr;
    QLabel *addressLabel = nullptr;
    QLabel *statusLabel = nullptr;
};
