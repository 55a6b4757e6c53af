#pragma once
// Shared by the download-page suites: file contents, their MD5, and a page
// driven on its own, with or without a page widget.

#include "install/downloadpage.h"
#include "randombytes.h"
#include "treesnapshot.h"

#include <QCryptographicHash>
#include <QDomDocument>
#include <QFile>
#include <QSignalSpy>
#include <QFrame>
#include <QWidget>

#include <memory>

inline QString md5Text(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex().toUpper());
}

inline QDomElement pageElement(const QByteArray &xml)
{
    static QDomDocument document;
    document.setContent(xml);
    return document.documentElement();
}

// A page as the factory makes it; with a widget it gets its frame first, as
// a window gives it.  The page goes before its frame.
struct DrivenPage
{
    DrivenPage(int *runMode, bool withWidget,
               const QByteArray &xml = "<page><back>1</back><next>1</next><cancel>1</cancel>"
                                       "<title>Get it</title></page>")
        : page(new CDownloadPage(runMode))
    {
        if (withWidget)
            frame.reset(page->pageWidget(nullptr));
        page->buildPage();
        page->readXml(pageElement(xml));
    }
    CDownloadPage *operator->() const { return page.get(); }

    std::unique_ptr<QWidget> frame;
    std::unique_ptr<CDownloadPage> page;
};
