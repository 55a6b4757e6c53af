#pragma once
// The notices that applied updates carry, gathered in one non-modal window
// that the user reads before closing.

#include <QDialog>

class QPushButton;
class QTextEdit;

class CSetupMsgDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CSetupMsgDialog(QWidget *parent);

    // Brace markup ("{b}", "{br}") shows as rich text.
    void addMessage(const QString &text);
    // Every notice so far, without markup.
    QString text() const;

public slots:
    void closeClicked();

private:
    QTextEdit *textView = nullptr;
    QPushButton *closeButton = nullptr;
};
