#pragma once
// Collects the warnings Qt prints when a connection by signature string fails,
// so that a test can turn them into a failure:
//     vorntest::ConnectWarnings warnings;
//     ... construct the object ...
//     QCOMPARE(warnings.messages(), QStringList());

#include <QStringList>
#include <QtGlobal>

namespace vorntest {

class ConnectWarnings
{
public:
    ConnectWarnings();
    ~ConnectWarnings();
    ConnectWarnings(const ConnectWarnings &) = delete;
    ConnectWarnings &operator=(const ConnectWarnings &) = delete;

    QStringList messages() const;

private:
    QtMessageHandler m_previous;
};

} // namespace vorntest
