#include "qtx/md5worker.h"

namespace qtx {

Md5Worker::Md5Worker() = default;

Md5Worker::~Md5Worker()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_work.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void Md5Worker::waitUntilIdle(std::unique_lock<std::mutex> &lock)
{
    m_drained.wait(lock, [this] { return m_pendingBytes == 0; });
}

void Md5Worker::reset()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    waitUntilIdle(lock);
    m_digest.reset();
}

void Md5Worker::addData(QByteArray chunk)
{
    if (chunk.isEmpty())
        return;
    const qint64 size = chunk.size();
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_thread.joinable())
            m_thread = std::thread(&Md5Worker::run, this);
        m_drained.wait(lock, [this] { return m_pendingBytes < QueueLimit; });
        m_queue.push_back(std::move(chunk));
        m_pendingBytes += size;
    }
    m_work.notify_one();
}

QByteArray Md5Worker::spareBuffer()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_spares.empty())
        return QByteArray();
    QByteArray buffer = std::move(m_spares.back());
    m_spares.pop_back();
    return buffer;
}

void Md5Worker::recycle(QByteArray chunk)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    keepSpare(chunk);
}

void Md5Worker::keepSpare(QByteArray &chunk)
{
    // Kept only when nobody else holds it, so that whoever takes it may write
    // into it without a copy; otherwise the reference goes here, under the
    // lock, so that the other holder finds the buffer its own.
    if (chunk.isDetached() && int(m_spares.size()) < SpareLimit)
        m_spares.push_back(std::move(chunk));
    chunk = QByteArray();
}

QByteArray Md5Worker::result()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    waitUntilIdle(lock);
    return m_digest.result();
}

void Md5Worker::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_stop)
            return; // the owner is going: what is still queued no longer matters
        QByteArray chunk = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        m_digest.addData(chunk.constData(), chunk.size());
        const qint64 size = chunk.size();
        lock.lock();
        keepSpare(chunk);
        m_pendingBytes -= size;
        m_drained.notify_all();
    }
}

} // namespace qtx
