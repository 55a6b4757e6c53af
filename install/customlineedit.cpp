/*
 * Swaps a typed backslash for a slash before the line edit handles the key.
 */
#include "install/customlineedit.h"

#include <QKeyEvent>

void CustomLineEdit::keyPressEvent(QKeyEvent *event)
{
    if (event->text() == QLatin1String("\\")) {
        QKeyEvent slash(event->type(), Qt::Key_Slash, event->modifiers(), QStringLiteral("/"),
                        event->isAutoRepeat(), ushort(event->count()));
        QLineEdit::keyPressEvent(&slash);
        // Qt reads acceptance from the original event, so the substitute's result is copied back.
        event->setAccepted(slash.isAccepted());
        return;
    }
    QLineEdit::keyPressEvent(event);
}
