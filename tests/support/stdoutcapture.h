#pragma once
// Catches what the code under test writes to standard output (file
// descriptor 1) between construction and finish(), byte for byte.

#include <QByteArray>

#include <cstdio>

namespace vorntest {

class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    // Restores standard output and returns everything written since the start.
    QByteArray finish();

private:
    int m_saved = -1;
    std::FILE *m_file = nullptr;
};

} // namespace vorntest
