/*
 * Looks up the path's own beginnings in a hash set, one for each distinct prefix length that fits
 * the path.
 */
#include "update/prefixset.h"

#include <algorithm>

bool PrefixSet::matches(const QString &path) const
{
    for (const int length : m_lengths) {
        if (length > path.size())
            break;
        // With prefixes "a/" and "lib/", the path "lib/x" is tried as "li", then "lib/", which
        // matches.
        if (m_prefixes.contains(path.left(length)))
            return true;
    }
    return false;
}

bool PrefixSet::matches(const QStringList &prefixes, const QString &path)
{
    // A list changed in any way no longer shares its data with the copy.
    if (!prefixes.isSharedWith(m_source))
        rebuild(prefixes);
    return matches(path);
}

void PrefixSet::rebuild(const QStringList &prefixes)
{
    m_source = prefixes;
    m_prefixes.clear();
    m_lengths.clear();
    for (const QString &prefix : prefixes) {
        m_prefixes.insert(prefix);
        m_lengths.append(prefix.size());
    }
    // Ascending order lets matches() stop at the first length beyond the path's.
    std::sort(m_lengths.begin(), m_lengths.end());
    m_lengths.erase(std::unique(m_lengths.begin(), m_lengths.end()), m_lengths.end());
}
