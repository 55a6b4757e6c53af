#include "modalanswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QWidget>

namespace vorntest {

ModalAnswerer::ModalAnswerer()
{
    m_timer.setInterval(20);
    connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::poll);
    m_timer.start();
}

ModalAnswerer::~ModalAnswerer() = default;

void ModalAnswerer::queue(Handler handler)
{
    m_handlers.append(std::move(handler));
}

void ModalAnswerer::queueButton(QMessageBox::StandardButton button,
                                std::function<void(QMessageBox *box)> inspect)
{
    queue([button, inspect](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            if (inspect)
                inspect(box);
            if (QAbstractButton *b = box->button(button)) {
                b->click();
                return;
            }
        }
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
    });
}

void ModalAnswerer::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || modal == m_last || !modal->isVisible())
        return;
    m_last = modal;
    SeenModal seen;
    seen.className = QString::fromLatin1(modal->metaObject()->className());
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        seen.text = box->text();
        seen.informativeText = box->informativeText();
        seen.icon = box->icon();
    }
    m_seen.append(seen);
    if (!m_handlers.isEmpty()) {
        m_handlers.takeFirst()(modal);
    } else if (auto *dialog = qobject_cast<QDialog *>(modal)) {
        dialog->reject();
    }
}

} // namespace vorntest
