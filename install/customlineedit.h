#pragma once
// The path editor of the directory page: a typed backslash becomes a slash.
// Pasted text and text set by the program stay as they are.

#include <QLineEdit>

class CustomLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
