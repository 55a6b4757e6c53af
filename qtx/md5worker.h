#pragma once
// MD5 of a stream of chunks, computed on a thread of its own so that whoever
// feeds it (the download manager on the GUI thread) goes on receiving and
// writing meanwhile.  Chunks are hashed in the order given; the queue holds a
// bounded number of bytes, so addData waits when the hash falls behind and
// memory stays flat whatever the size of the stream.  result() and reset()
// first wait for everything given so far.  Not for use from several threads.

#include "qtx/md5digest.h"

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace qtx {

class Md5Worker
{
public:
    Md5Worker();
    ~Md5Worker();
    Md5Worker(const Md5Worker &) = delete;
    Md5Worker &operator=(const Md5Worker &) = delete;

    // Starts a new digest once the chunks given so far are done.
    void reset();
    // Queues a chunk (shared, not copied); waits while the queue is full.
    void addData(QByteArray chunk);
    // A buffer that an earlier chunk no longer needs, or an empty one: reading
    // into reused memory spares the page faults of a fresh allocation per chunk.
    QByteArray spareBuffer();
    // Gives back a caller's share of a chunk it queued and has done with:
    // whichever of the caller and the worker lets go of it last keeps it for
    // spareBuffer(), so the caller may go on reading the chunk while it is hashed.
    void recycle(QByteArray chunk);
    // The 16 raw bytes of the MD5 of everything given since the last reset;
    // the digest goes on accumulating afterwards.
    QByteArray result();

    // Bytes queued beyond which addData waits.
    static constexpr qint64 QueueLimit = 8 << 20;
    static constexpr int SpareLimit = 4;

private:
    void run();
    void waitUntilIdle(std::unique_lock<std::mutex> &lock);
    // Called with the lock held.
    void keepSpare(QByteArray &chunk);

    std::mutex m_mutex;
    std::condition_variable m_work;    // the worker waits for chunks or the stop
    std::condition_variable m_drained; // callers wait for room or for idle
    std::deque<QByteArray> m_queue;
    std::deque<QByteArray> m_spares;
    qint64 m_pendingBytes = 0;         // queued plus the chunk being hashed
    bool m_stop = false;
    std::thread m_thread;

    // Touched by the worker while bytes are pending, by callers only when none are.
    Md5Digest m_digest;
};

} // namespace qtx
