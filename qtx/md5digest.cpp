/*
 * Computes a running MD5 through one of two engines. The constructor chooses for the object's
 * whole life: once m_fallback exists, the other methods use it and leave m_context alone.
 */
#include "qtx/md5digest.h"

#include <QCryptographicHash>

#include <openssl/evp.h>

namespace qtx {

Md5Digest::Md5Digest()
    : m_context(EVP_MD_CTX_new())
{
    if (!m_context || EVP_DigestInit_ex(m_context, EVP_md5(), nullptr) != 1)
        m_fallback.reset(new QCryptographicHash(QCryptographicHash::Md5));
}

Md5Digest::~Md5Digest()
{
    // The context may be null here, which EVP_MD_CTX_free() accepts.
    EVP_MD_CTX_free(m_context);
}

void Md5Digest::reset()
{
    if (m_fallback)
        m_fallback->reset();
    else
        EVP_DigestInit_ex(m_context, EVP_md5(), nullptr);
}

void Md5Digest::addData(const char *data, qint64 size)
{
    if (m_fallback) {
        m_fallback->addData(data, int(size));
        return;
    }
    EVP_DigestUpdate(m_context, data, size_t(size));
}

QByteArray Md5Digest::result() const
{
    if (m_fallback)
        return m_fallback->result();
    // Finalised on a copy, so the running digest can take more data.
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    // Receives the real length: the buffer has room for the largest digest and is cut to 16 bytes
    // for MD5. Failure of a step yields an empty array.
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

} // namespace qtx
