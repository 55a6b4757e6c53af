#pragma once
// Turns a hang on a named pipe into a failure: code under test that opens a
// pipe for writing waits for a reader for ever.  Unless the guard goes first,
// after a while it opens each pipe for reading (without waiting itself), which
// lets such an open return; the test then fails on what was written there.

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
