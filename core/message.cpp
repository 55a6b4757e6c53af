/*
 * Shows a message in the form that suits the run and reports the button that ended it.
 * presentMessage picks the road: nothing for a silent check, a modal box when there is a window,
 * otherwise a line on stdout built by consoleMessage. The box shows headline and details, the
 * console the details alone.
 */
#include "core/message.h"

#include "qtx/consoletext.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLayoutItem>
#include <QWidget>

#include <cstdio>

namespace {

QMessageBox::Icon messageIcon(MessageType type)
{
    // The type's number is the index here, so this order must match the values of MessageType; a
    // number outside 0 to 3 gets the Information icon.
    static const QMessageBox::Icon icons[] = {QMessageBox::Critical, QMessageBox::Information,
                                              QMessageBox::Question, QMessageBox::Warning};
    if (type >= 0 && type < 4)
        return icons[type];
    return QMessageBox::Information;
}

const char *consolePrefix(MessageType type)
{
    // After its line break each prefix is five characters wide, like the indent in consoleMessage,
    // so the text lines up.
    switch (type) {
    case Critical:
        return "\n *** ";
    case Question:
        return "\n ??? ";
    case Warning:
        return "\n +++ ";
    case Plain:
        return "     ";
    case Information:
    default:
        return " ... ";
    }
}

int showMessageBox(QWidget *parent, MessageType type, const QString &text, const QString &informativeText,
                   QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(parent);
    box.setIcon(messageIcon(type));
    box.setText(text);
    box.setInformativeText(informativeText);
    box.setStandardButtons(buttons);
    box.setDefaultButton(defaultButton);

    // Long details would otherwise make a tall narrow box: let it grow with
    // them up to about forty characters, never below the headline.
    const QFontMetrics metrics(box.font());
    const int cap = metrics.horizontalAdvance(QString(" w").repeated(20));
    const int headline = metrics.horizontalAdvance(text);
    const int details = metrics.horizontalAdvance(informativeText);
    // The box's inner layout is not part of Qt's interface, so each step is checked and a box
    // built differently keeps its own width. With headline 100, details 500 and cap 320 the width
    // becomes max(102, min(502, 320)) = 320.
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout())) {
        QLayoutItem *item = grid->itemAtPosition(0, 2);
        if (item && item->widget())
            item->widget()->setMinimumWidth(qMax(headline + 2, qMin(details + 2, cap)));
    }

    box.exec();
    return box.standardButton(box.clickedButton());
}

} // namespace

int presentMessage(QWidget *parent, MessageType type, int runMode, const QString &text,
                   const QString &informativeText, QMessageBox::StandardButtons buttons,
                   QMessageBox::StandardButton defaultButton)
{
    // Tested before the comparison below, so a silent check shows no box even with a parent.
    if (runMode == CheckSilent)
        return QMessageBox::Ok;
    if (runMode <= CheckActive && parent)
        return showMessageBox(parent, type, text, informativeText, buttons, defaultButton);

    const QByteArray line = consoleMessage(type, informativeText);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    // A redirected stdout is buffered; flushing makes the message appear at once.
    std::fflush(stdout);
    return QMessageBox::Ok;
}

QByteArray consoleMessage(MessageType type, const QString &informativeText)
{
    // Lines reach at most 5 + 72 = 77 columns; characters outside Latin-1 are lost.
    return consolePrefix(type) + formatText(informativeText, QStringLiteral("     "), 72).toLatin1();
}

QString formatText(const QString &text, const QString &indent, int width)
{
    return qtx::consoleText(text, indent, width);
}
