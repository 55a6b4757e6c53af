/*
 * A background thread waits out the delay, then opens and closes the pipes in rounds until the
 * destructor sets m_done, which m_mutex guards.
 */
#include "pipereleaser.h"

#include <chrono>

#include <fcntl.h>
#include <unistd.h>

namespace vorntest {

PipeReleaser::PipeReleaser(const QByteArrayList &pipes, int seconds)
{
    m_thread = std::thread([this, pipes, seconds] {
        std::unique_lock<std::mutex> lock(m_mutex);
        // wait_for() gives up the mutex while it waits, and testing m_done first catches a
        // destructor that ran ahead.
        if (m_over.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_done; }))
            return;
        // Again and again: code that hangs once may open the pipe again.
        do {
            for (const QByteArray &pipe : pipes) {
                const int fd = ::open(pipe.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
            }
        } while (!m_over.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_done; }));
    });
}

PipeReleaser::~PipeReleaser()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
    }
    m_over.notify_one();
    // The thread uses this object's members, so it must end before they go.
    m_thread.join();
}

} // namespace vorntest
