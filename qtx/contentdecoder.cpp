#include "qtx/contentdecoder.h"

#include <QList>

#include <zlib.h>

namespace qtx {

struct ContentDecoder::Stream
{
    z_stream z{};
    bool live = false;
    ~Stream()
    {
        if (live)
            inflateEnd(&z);
    }
};

std::unique_ptr<ContentDecoder> ContentDecoder::forEncoding(const QByteArray &contentEncoding)
{
    QList<QByteArray> codings;
    for (const QByteArray &part : contentEncoding.split(',')) {
        const QByteArray coding = part.trimmed().toLower();
        if (!coding.isEmpty() && coding != "identity")
            codings << coding;
    }
    // Several codings one over the other were never inflated: such a body is
    // taken as it arrives, as before.
    if (codings.size() != 1)
        return nullptr;
    // Only the two names Qt inflated itself: "x-gzip" is what old server
    // configurations put on files kept compressed (a .tgz), whose listed MD5
    // is that of the compressed file.
    const QByteArray &coding = codings.first();
    if (coding != "gzip" && coding != "deflate")
        return nullptr;
    return std::unique_ptr<ContentDecoder>(new ContentDecoder);
}

ContentDecoder::ContentDecoder()
    : m_stream(new Stream)
{
}

ContentDecoder::~ContentDecoder() = default;

bool ContentDecoder::start()
{
    const uchar first = uchar(m_head.at(0));
    const uchar second = uchar(m_head.at(1));
    m_gzip = first == 0x1f && second == 0x8b;
    // Method 8 and a header check that divides by 31: the zlib wrapping.  A
    // bare deflate stream begins so only with padding bits set, which no
    // encoder writes.
    const bool zlib = (first & 0x0f) == 8 && (first * 256 + second) % 31 == 0;
    m_stream->live = inflateInit2(&m_stream->z, m_gzip || zlib ? MAX_WBITS + 32 : -MAX_WBITS) == Z_OK;
    return m_stream->live;
}

bool ContentDecoder::feed(const char *data, qint64 size, const std::function<bool(QByteArray)> &sink)
{
    if (size <= 0)
        return true;
    QByteArray joined;
    if (!m_stream->live) {
        if (m_head.isEmpty() && size >= 2) {
            m_head = QByteArray(data, 2);
        } else {
            // A first byte held back from the feed before goes first.
            joined = m_head + QByteArray(data, int(size));
            m_head = joined.left(2);
            if (joined.size() < 2)
                return true;
            data = joined.constData();
            size = joined.size();
        }
        if (!start())
            return false;
    }
    z_stream &z = m_stream->z;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    z.avail_in = uInt(size);
    for (;;) {
        if (m_atEnd) {
            if (z.avail_in == 0)
                return true;
            // gzip allows members one after the other; the other forms end once.
            if (!m_gzip || inflateReset(&z) != Z_OK)
                return false;
            m_atEnd = false;
        }
        QByteArray piece(PieceSize, Qt::Uninitialized);
        z.next_out = reinterpret_cast<Bytef *>(piece.data());
        z.avail_out = uInt(PieceSize);
        const int ret = inflate(&z, Z_NO_FLUSH);
        if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR)
            return false;
        const int produced = PieceSize - int(z.avail_out);
        if (produced > 0) {
            piece.resize(produced);
            if (!sink(std::move(piece)))
                return true;
        }
        if (ret == Z_STREAM_END)
            m_atEnd = true;
        else if (z.avail_out > 0) // all that the input gives is out
            return z.avail_in == 0;
    }
}

} // namespace qtx
