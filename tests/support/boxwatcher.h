#pragma once
// Answers the first message box that opens while it lives: runs `inspect` on
// it, then clicks `answer` (or rejects the box when it has no such button).
// It gives up after about five seconds, so a box that never opens cannot
// hang a suite; seen() tells whether one did.

#include <QMessageBox>
#include <QTimer>

#include <functional>

namespace vorntest {

class BoxWatcher
{
public:
    explicit BoxWatcher(QMessageBox::StandardButton answer,
                        std::function<void(QMessageBox *)> inspect = nullptr);
    bool seen() const { return m_seen; }

private:
    void poll();

    QTimer m_timer;
    QMessageBox::StandardButton m_answer;
    std::function<void(QMessageBox *)> m_inspect;
    int m_ticks = 0;
    bool m_seen = false;
};

} // namespace vorntest
