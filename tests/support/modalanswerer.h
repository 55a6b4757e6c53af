#pragma once
// Answers the modal dialogs and message boxes that code under test opens with
// exec(): each one is recorded and handed to the next queued handler (or, when
// none is queued, rejected).  Polls on a timer, so it also works inside the
// nested event loop of the dialog.  A dialog that its answer left open is
// rejected a second later, so that no test waits for it for ever.

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class QWidget;

namespace vorntest {

struct SeenModal
{
    QString className;
    QString text;            // message boxes: the headline
    QString informativeText; // message boxes: the details
    int icon = 0;            // message boxes: QMessageBox::Icon
};

class ModalAnswerer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(QWidget *modal)>;

    ModalAnswerer();
    ~ModalAnswerer() override;

    // Handlers are used in the order queued, one per modal seen.
    void queue(Handler handler);
    // Clicks the given standard button of the next message box, after handing
    // the box to inspect (when given); a box without that button is rejected.
    void queueButton(QMessageBox::StandardButton button,
                     std::function<void(QMessageBox *box)> inspect = nullptr);

    QList<SeenModal> seen() const { return m_seen; }
    int count() const { return m_seen.size(); }
    void clear() { m_seen.clear(); }

private slots:
    void poll();

private:
    QTimer m_timer;
    QList<Handler> m_handlers;
    QList<SeenModal> m_seen;
    QPointer<QWidget> m_last;
    int m_pollsStillOpen = 0;
};

} // namespace vorntest
