/*
 * Connects by signature string and logs both signatures before asserting, because release builds
 * of Qt compile Q_ASSERT out.
 */
#include "core/checkedconnect.h"

#include <QObject>
#include <QtGlobal>

bool checkedConnect(const QObject *sender, const char *signal, const QObject *receiver, const char *method)
{
    const bool connected = QObject::connect(sender, signal, receiver, method);
    if (!connected)
        qCritical("connection %s -> %s failed", signal, method);
    Q_ASSERT(connected);
    return connected;
}
