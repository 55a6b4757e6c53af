#pragma once
// Turns a hang on a named pipe into a failure: code under test that opens a
// pipe waits for the other end for ever.  Unless the guard goes first, after a
// while it opens each pipe at both ends at once (without waiting itself), and
// again every tenth of a second, which lets such an open return (a reader then
// finds it empty); the test then fails on what was written or read there.

#include <QByteArrayList>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vorntest {

class PipeReleaser
{
public:
    explicit PipeReleaser(const QByteArrayList &pipes, int seconds = 20);
    ~PipeReleaser();
    PipeReleaser(const PipeReleaser &) = delete;
    PipeReleaser &operator=(const PipeReleaser &) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_over;
    bool m_done = false;
    std::thread m_thread;
};

} // namespace vorntest
