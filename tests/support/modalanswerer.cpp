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
    if (!modal || !modal->isVisible())
        return;
    if (modal == m_last) {
        // An answer that did not close it would leave the test waiting for
        // ever: after a second it is closed, and said so.
        if (++m_pollsStillOpen == 50) {
            qWarning("ModalAnswerer: %s stayed open after its answer; rejected", modal->metaObject()->className());
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
        }
        return;
    }
    m_last = modal;
    m_pollsStillOpen = 0;
    SeenModal seen;
    seen.className = QString::fromLatin1(modal->metaObject()->className());
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        seen.text = box->text();
        seen.informativeText = box->informativeText();
        seen.icon = box->icon();
    }
    m_seen.append(seen);
    // Answered from the event loop, not from this poll: an answer that opens
    // a modal of its own (a file dialog's warning) is then seen and answered
    // in turn.
    Handler handler = m_handlers.isEmpty() ? Handler([](QWidget *open) {
        if (auto *dialog = qobject_cast<QDialog *>(open))
            dialog->reject();
    })
                                           : m_handlers.takeFirst();
    const QPointer<QWidget> target(modal);
    QMetaObject::invokeMethod(
        this,
        [handler, target] {
            if (target)
                handler(target);
        },
        Qt::QueuedConnection);
}

} // namespace vorntest
