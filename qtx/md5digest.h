#pragma once
// A running MD5: libcrypto's where it offers one (hand-written assembly,
// faster than Qt's), Qt's where a system policy disables MD5 there.

#include <QByteArray>

#include <memory>

class QCryptographicHash;
struct evp_md_ctx_st;

namespace qtx {

class Md5Digest
{
public:
    Md5Digest();
    ~Md5Digest();
    Md5Digest(const Md5Digest &) = delete;
    Md5Digest &operator=(const Md5Digest &) = delete;

    void reset();
    void addData(const char *data, qint64 size);
    // The 16 raw bytes of everything added since the last reset; more may be
    // added afterwards.
    QByteArray result() const;

private:
    evp_md_ctx_st *m_context = nullptr;
    std::unique_ptr<QCryptographicHash> m_fallback;
};

} // namespace qtx
