#pragma once
// One record of an update list: a published update (server list) or an
// installed one (restore list).

#include <QString>

class QTreeWidgetItem;
class QProgressBar;

class CUpdateItem
{
public:
    CUpdateItem() = default;
    virtual ~CUpdateItem() = default;

    // Copies everything but the table row, its progress bar and the installed flag.
    void copyFrom(const CUpdateItem &other);
    // Makes a server record describe its restore package instead of its bundle.
    void swapRestoreData();

    QString id;
    QString date;
    QString description;
    QString message;
    bool onhold = false;
    bool blocking = false;
    int mark = 0;
    QString checksum;
    int size = 0;
    int fullsize = 0;
    QString rchecksum;
    int rsize = 0;
    int rfullsize = 0;
    QTreeWidgetItem *treeItem = nullptr;
    QProgressBar *progressBar = nullptr;
    bool installed = false;
};
