/*
 * A 10 ms timer polls from whatever event loop is running, even a message box's own exec(), so the
 * watcher must be built before the blocking call.
 */
#include "boxwatcher.h"

#include <QAbstractButton>
#include <QApplication>

namespace vorntest {

BoxWatcher::BoxWatcher(QMessageBox::StandardButton answer, std::function<void(QMessageBox *)> inspect)
    : m_answer(answer), m_inspect(std::move(inspect))
{
    m_timer.setInterval(10);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
    m_timer.start();
}

void BoxWatcher::poll()
{
    if (++m_ticks > 500) {
        m_timer.stop();
        return;
    }
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (!box || !box->isVisible())
            continue;
        // Stopped first, since inspect or the click may run events, and another tick could then
        // answer a second time.
        m_timer.stop();
        m_seen = true;
        if (m_inspect)
            m_inspect(box);
        if (QAbstractButton *b = box->button(m_answer))
            b->click();
        else
            box->reject();
        return;
    }
}

} // namespace vorntest
