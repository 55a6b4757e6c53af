#pragma once
// The colours of a page's log view: light text on black whether or not its
// window is the active one.

#include <QColor>
#include <QPalette>
#include <QString>
#include <QWidget>

namespace vorntest {

// What is wrong with the view's colours, empty when nothing is.
inline QString logViewColoursFault(const QWidget *view)
{
    if (!view)
        return QStringLiteral("no log view");
    QString fault;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        const QPalette &palette = view->palette();
        if (palette.color(group, QPalette::Base) != QColor(Qt::black)
            || palette.color(group, QPalette::Text) != QColor(245, 245, 245)) {
            fault += QStringLiteral("%1: text %2 on %3; ")
                         .arg(group == QPalette::Active ? QStringLiteral("active") : QStringLiteral("inactive"),
                              palette.color(group, QPalette::Text).name(), palette.color(group, QPalette::Base).name());
        }
    }
    return fault;
}

} // namespace vorntest
