#pragma once
// The one road for messages to the user: a modal box when the run has a
// window, a prefixed console line otherwise, nothing in a silent check.

#include "core/types.h"

#include <QByteArray>
#include <QMessageBox>
#include <QString>

class QWidget;

// Returns the QMessageBox::StandardButton that ended the message; the console
// and silent forms answer QMessageBox::Ok.
int presentMessage(QWidget *parent, MessageType type, int runMode, const QString &text,
                   const QString &informativeText,
                   QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                   QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// The console form of a message: the prefix of its type and the details as
// plain Latin-1 text (the headline is never printed).
QByteArray consoleMessage(MessageType type, const QString &informativeText);

// Plain console text of the small HTML subset the messages use, wrapped so a
// line holds at most `width` characters after `indent` (qtx::consoleText).
QString formatText(const QString &text, const QString &indent, int width);
