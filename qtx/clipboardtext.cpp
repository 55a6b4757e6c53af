#include "qtx/clipboardtext.h"

#include <QApplication>
#include <QClipboard>

namespace qtx {

void putOnClipboard(const QString &text)
{
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

} // namespace qtx
