#include "qtx/md5worker.h"

#include <QCryptographicHash>

#include <openssl/evp.h>

namespace qtx {

Md5Worker::Md5Worker()
    : m_context(EVP_MD_CTX_new())
{
    // libcrypto's MD5 is hand-written assembly and faster than Qt's; a
    // system whose policy disables MD5 there still gets a digest from Qt.
    if (!m_context || EVP_DigestInit_ex(m_context, EVP_md5(), nullptr) != 1)
        m_fallback.reset(new QCryptographicHash(QCryptographicHash::Md5));
}

Md5Worker::~Md5Worker()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_work.notify_one();
    if (m_thread.joinable())
        m_thread.join();
    EVP_MD_CTX_free(m_context);
}

void Md5Worker::waitUntilIdle(std::unique_lock<std::mutex> &lock)
{
    m_drained.wait(lock, [this] { return m_pendingBytes == 0; });
}

void Md5Worker::reset()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    waitUntilIdle(lock);
    if (m_fallback)
        m_fallback->reset();
    else
        EVP_DigestInit_ex(m_context, EVP_md5(), nullptr);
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

QByteArray Md5Worker::result()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    waitUntilIdle(lock);
    if (m_fallback)
        return m_fallback->result();
    // Finalised on a copy, so the running digest can take more data.
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int size = 0;
    EVP_MD_CTX *copy = EVP_MD_CTX_new();
    if (copy && EVP_MD_CTX_copy_ex(copy, m_context) == 1
        && EVP_DigestFinal_ex(copy, reinterpret_cast<unsigned char *>(digest.data()), &size) == 1) {
        digest.resize(int(size));
    } else {
        digest.clear();
    }
    EVP_MD_CTX_free(copy);
    return digest;
}

void Md5Worker::hash(const QByteArray &chunk)
{
    if (m_fallback)
        m_fallback->addData(chunk);
    else
        EVP_DigestUpdate(m_context, chunk.constData(), size_t(chunk.size()));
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
        hash(chunk);
        const qint64 size = chunk.size();
        lock.lock();
        // Kept for reuse only when nobody else holds it, so that whoever takes
        // it may write into it without a copy.
        if (chunk.isDetached() && int(m_spares.size()) < SpareLimit)
            m_spares.push_back(std::move(chunk));
        m_pendingBytes -= size;
        m_drained.notify_all();
    }
}

} // namespace qtx
