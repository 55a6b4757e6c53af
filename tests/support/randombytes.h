#pragma once
// Deterministic bytes that do not repeat with a short period, for file
// contents whose MD5 and size tests must not pass by accident.

#include <QByteArray>

namespace vorntest {

inline QByteArray pseudoRandom(int size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 x = seed;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = char(x >> 24);
    }
    return data;
}

} // namespace vorntest
