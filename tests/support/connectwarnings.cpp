/*
 * The guard's message handler gathers matching texts in a list shared by the whole file and
 * forwards every message to the handler it replaced. Guards must not overlap: a second would clear
 * the first one's list and forward to itself.
 */
#include "connectwarnings.h"

#include <QMutex>

namespace vorntest {

namespace {

QMutex g_mutex;
QStringList g_messages;
QtMessageHandler g_previous = nullptr;

void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("QObject::connect"))) {
        QMutexLocker lock(&g_mutex);
        g_messages << message;
    }
    if (g_previous)
        g_previous(type, context, message);
}

} // namespace

ConnectWarnings::ConnectWarnings()
{
    QMutexLocker lock(&g_mutex);
    g_messages.clear();
    m_previous = qInstallMessageHandler(collect);
    g_previous = m_previous;
}

ConnectWarnings::~ConnectWarnings()
{
    qInstallMessageHandler(m_previous);
}

QStringList ConnectWarnings::messages() const
{
    QMutexLocker lock(&g_mutex);
    return g_messages;
}

} // namespace vorntest
