#pragma once
// Asks for the user's password and runs a prepared process through "sudo",
// handing sudo the password on its standard input.  The password is written
// only when sudo has shown the dialog's own prompt on its error output, so
// that a sudo that asks nothing (cached rights are dropped with -k, but a rule
// may need no password) never passes it on to the command.  The command
// shares that output: each start's prompt carries a fresh random token, so
// the command cannot imitate it.

#include <QByteArray>
#include <QDialog>
#include <QPointer>
#include <QStringList>

class QLineEdit;
class QProcess;

class SudoDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SudoDialog(QWidget *parent);
    ~SudoDialog() override;

    // The process is not owned; `arguments` are the command and its
    // arguments as they follow the options on sudo's command line.
    void setProcess(QProcess *process, const QStringList &arguments);

    // What sudo wrote on its error output, without the password prompts.
    // sudo's error output goes through the dialog, which watches it for them.
    QByteArray errorOutput() const { return m_errorOutput; }

    // The prompt that sudo was told to show at the last start.
    QByteArray prompt() const { return m_prompt; }

    QLineEdit *passwordEdit = nullptr;
    QProcess *process = nullptr;
    QStringList arguments;

public slots:
    void accepted();
    void rejected();

private slots:
    void readSudoOutput();
    void sudoFinished();

private:
    void forgetPassword();
    void answerPrompt();

    QPointer<QProcess> m_watched;
    QByteArray m_prompt;
    QByteArray m_password;
    bool m_passwordPending = false;
    int m_promptsWaiting = 0;
    QByteArray m_scan;
    QByteArray m_errorOutput;
};
