/*
 * Collects a password and passes it to sudo once sudo's own prompt has appeared on the error
 * output. setProcess() attaches the process, accepted() stores the password and starts sudo if it
 * is not running, and readSudoOutput() separates prompts from other text. Password and prompt may
 * arrive in either order, so both sides call answerPrompt(), which writes only when it has one of
 * each.
 */
#include "install/sudodialog.h"

#include "core/checkedconnect.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>

SudoDialog::SudoDialog(QWidget *parent)
    : QDialog(parent)
{
    setModal(true);
    setWindowTitle(tr("Administrative Password"));

    QString user = QString::fromUtf8(qgetenv("USER"));
    if (user.isEmpty())
        user = QString::fromUtf8(qgetenv("USERNAME"));
    auto *userEdit = new QLineEdit;
    userEdit->setReadOnly(true);
    if (!user.isEmpty())
        userEdit->setText(user);
    passwordEdit = new QLineEdit;
    passwordEdit->setEchoMode(QLineEdit::Password);
    passwordEdit->setFocus();

    auto *userLabel = new QLabel(QStringLiteral("Username"));
    userLabel->setBuddy(userEdit);
    auto *passwordLabel = new QLabel(QStringLiteral("Password"));
    passwordLabel->setBuddy(passwordEdit);

    auto *continueButton = new QPushButton(QStringLiteral("Continue"));
    auto *cancelButton = new QPushButton(QStringLiteral("Cancel"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(100);
    buttons->addWidget(continueButton, 1);
    buttons->addWidget(cancelButton, 1);
    checkedConnect(continueButton, SIGNAL(clicked()), this, SLOT(accepted()));
    checkedConnect(cancelButton, SIGNAL(clicked()), this, SLOT(rejected()));

    auto *grid = new QGridLayout;
    grid->addWidget(userLabel, 0, 0);
    grid->addWidget(userEdit, 0, 1);
    grid->addWidget(passwordLabel, 1, 0);
    grid->addWidget(passwordEdit, 1, 1);
    grid->addLayout(buttons, 2, 0, 1, 2);
    setLayout(grid);
}

SudoDialog::~SudoDialog()
{
    forgetPassword();
}

namespace {

// 128 random bits in hexadecimal: no "%", which sudo would expand.
QByteArray freshPrompt()
{
    quint32 token[4];
    QRandomGenerator::system()->fillRange(token);
    return "[vornsm " + QByteArray(reinterpret_cast<const char *>(token), sizeof token).toHex() + "] sudo password: ";
}

} // namespace

void SudoDialog::setProcess(QProcess *process_, const QStringList &arguments_)
{
    // m_watched turns null by itself when its process is deleted, so an old process is
    // disconnected only while it still exists.
    if (m_watched)
        disconnect(m_watched, nullptr, this, nullptr);
    process = process_;
    m_watched = process_;
    arguments = arguments_;
    m_scan.clear();
    m_prompt.clear();
    m_promptsWaiting = 0;
    if (process) {
        checkedConnect(process, SIGNAL(readyReadStandardError()), this, SLOT(readSudoOutput()));
        checkedConnect(process, SIGNAL(finished(int, QProcess::ExitStatus)), this, SLOT(sudoFinished()));
    }
}

// Does not close the dialog. When sudo is still running, for example after a wrong password,
// nothing is started and the new password answers the waiting prompt.
void SudoDialog::accepted()
{
    forgetPassword();
    m_password = passwordEdit->text().toUtf8();
    passwordEdit->clear();
    passwordEdit->setFocus();
    if (!process)
        return;
    m_passwordPending = true;
    if (process->state() == QProcess::NotRunning) {
        // Remains of an earlier run must not count as a prompt of this one.
        m_scan.clear();
        m_promptsWaiting = 0;
        m_prompt = freshPrompt();
        process->start(QStringLiteral("sudo"),
                       QStringList{QStringLiteral("-S"), QStringLiteral("-k"), QStringLiteral("-p"),
                                   QString::fromLatin1(m_prompt)}
                           + arguments,
                       QIODevice::ReadWrite);
    }
    answerPrompt();
}

void SudoDialog::rejected()
{
    forgetPassword();
    done(0);
}

void SudoDialog::readSudoOutput()
{
    m_scan += process->readAllStandardError();
    const QByteArray text = m_prompt;
    // Not started here: nothing on this output is a prompt of ours.
    if (text.isEmpty()) {
        m_errorOutput += m_scan;
        m_scan.clear();
        return;
    }
    for (;;) {
        const int at = m_scan.indexOf(text);
        if (at < 0)
            break;
        m_errorOutput += m_scan.left(at);
        m_scan.remove(0, at + text.size());
        ++m_promptsWaiting;
    }
    // Keep only what could still be the start of a prompt.
    int keep = qMin(m_scan.size(), text.size() - 1);
    // A prompt can be split between two reads, so the longest tail that could begin one is held
    // back. With the prompt "[x] pw: " and "err[x]" in the buffer, keep falls from 6 to 3: "err"
    // goes to the output and "[x]" waits for more.
    while (keep > 0 && !text.startsWith(m_scan.right(keep)))
        --keep;
    m_errorOutput += m_scan.left(m_scan.size() - keep);
    m_scan.remove(0, m_scan.size() - keep);
    answerPrompt();
}

void SudoDialog::answerPrompt()
{
    if (!m_passwordPending || m_promptsWaiting == 0 || !process || process->state() != QProcess::Running)
        return;
    process->write(m_password + '\n');
    // One password answers one prompt and is then dropped, so a repeated prompt waits for the next
    // accepted().
    --m_promptsWaiting;
    forgetPassword();
}

void SudoDialog::sudoFinished()
{
    // A held-back tail can no longer grow into a prompt, so it is ordinary output.
    m_errorOutput += m_scan;
    m_scan.clear();
    m_promptsWaiting = 0;
    forgetPassword();
}

void SudoDialog::forgetPassword()
{
    // The bytes are overwritten first because clear() only lets go of the buffer.
    m_password.fill('\0');
    m_password.clear();
    m_passwordPending = false;
}
