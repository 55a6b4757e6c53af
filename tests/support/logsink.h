#pragma once
// Stands in for the update page's log view: collects the lines that the
// update engine appends.

#include <QObject>
#include <QStringList>

namespace vorntest {

class LogSink : public QObject
{
    Q_OBJECT
public:
    QStringList lines;
    bool contains(const QString &line) const { return lines.contains(line); }
public slots:
    void append(const QString &line) { lines << line; }
};

} // namespace vorntest
