/*
 * Collects notices in one read-only rich-text view: addMessage() appends to it, and text() reads
 * everything back as plain text.
 */
#include "update/msgdialog.h"

#include "core/checkedconnect.h"
#include "qtx/xmlhelpers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

CSetupMsgDialog::CSetupMsgDialog(QWidget *parent)
    : QDialog(parent)
{
    setModal(false);
    auto *layout = new QVBoxLayout;
    layout->addWidget(new QLabel(QStringLiteral("Please read before closing:")), 0);
    textView = new QTextEdit(QStringLiteral(" "));
    textView->setWordWrapMode(QTextOption::WordWrap);
    textView->setReadOnly(true);
    layout->addWidget(textView, 100);
    closeButton = new QPushButton(QStringLiteral("Close"));
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral(" ")), 10);
    row->addWidget(closeButton, 1);
    row->addWidget(new QLabel(QStringLiteral(" ")), 10);
    layout->addLayout(row, 1);
    setLayout(layout);
    checkedConnect(closeButton, SIGNAL(clicked()), this, SLOT(closeClicked()));
    setMinimumSize(500, 350);
    setWindowTitle(QStringLiteral("Information"));
}

void CSetupMsgDialog::addMessage(const QString &text)
{
    // The braces become tags before the view parses the text. append() starts a new paragraph by
    // itself, so the extra break leaves an empty line between notices.
    textView->append(qtx::unescapeBraces(text) + QStringLiteral("<br>"));
}

QString CSetupMsgDialog::text() const
{
    return textView->toPlainText();
}

void CSetupMsgDialog::closeClicked()
{
    // Hiding keeps the view and its contents, so text() still returns the notices after closing.
    setVisible(false);
}
