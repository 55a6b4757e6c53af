/*
 * Points descriptor 1 at a temporary file, then restores it and reads the file back. Working on
 * the descriptor also catches output that bypasses stdio.
 */
#include "stdoutcapture.h"

#include <cstdlib>
#include <unistd.h>

namespace vorntest {

StdoutCapture::StdoutCapture()
{
    // Whatever the test framework buffered so far belongs to the real output.
    std::fflush(stdout);
    m_file = std::tmpfile();
    m_saved = dup(STDOUT_FILENO);
    if (!m_file || m_saved < 0 || dup2(fileno(m_file), STDOUT_FILENO) < 0)
        std::abort();
}

StdoutCapture::~StdoutCapture()
{
    finish();
}

QByteArray StdoutCapture::finish()
{
    // m_saved doubles as the flag for a finished capture, so the destructor does nothing after an
    // explicit finish().
    if (m_saved < 0)
        return QByteArray();
    std::fflush(stdout);
    dup2(m_saved, STDOUT_FILENO);
    close(m_saved);
    m_saved = -1;

    QByteArray bytes;
    std::rewind(m_file);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0)
        bytes.append(buffer, int(n));
    std::fclose(m_file);
    m_file = nullptr;
    return bytes;
}

} // namespace vorntest
