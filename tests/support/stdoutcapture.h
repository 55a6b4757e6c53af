#pragma once
// Collects what the process writes to its standard output (file descriptor 1,
// so C stdio and std::cout alike) while the object lives.

#include <QByteArray>
#include <QTemporaryFile>

namespace vorntest {

class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    // Everything written since the capture began; the capture goes on.
    QByteArray text();

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

} // namespace vorntest
