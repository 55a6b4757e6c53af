#pragma once
// Answers "does any of these texts begin this path?" in time that does not
// grow with the number of texts: a package may carry thousands of exclusions
// and thousands of entries.

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

class PrefixSet
{
public:
    PrefixSet() = default;
    explicit PrefixSet(const QStringList &prefixes) { rebuild(prefixes); }

    bool matches(const QString &path) const;

    // The same for a list that may have changed since the last call; the
    // lookup is rebuilt only when it has.
    bool matches(const QStringList &prefixes, const QString &path);

private:
    void rebuild(const QStringList &prefixes);

    QStringList m_source;
    QSet<QString> m_prefixes;
    QVector<int> m_lengths; // distinct lengths of the prefixes, ascending
};
