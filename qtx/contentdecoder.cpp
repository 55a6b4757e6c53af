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
    Kind kind;
    if (codings.first() == "gzip" || codings.first() == "x-gzip")
        kind = Kind::Gzip;
    else if (codings.first() == "deflate")
        kind = Kind::Deflate;
    else
        return nullptr;
    std::unique_ptr<ContentDecoder> decoder(new ContentDecoder(kind));
    // A gzip or a zlib header, whichever comes, for either name.
    if (!decoder->start(MAX_WBITS + 32))
        return nullptr;
    return decoder;
}

ContentDecoder::ContentDecoder(Kind kind)
    : m_stream(new Stream)
    , m_kind(kind)
{
}

ContentDecoder::~ContentDecoder() = default;

bool ContentDecoder::start(int windowBits)
{
    if (m_stream->live)
        inflateEnd(&m_stream->z);
    m_stream->z = z_stream();
    m_stream->live = inflateInit2(&m_stream->z, windowBits) == Z_OK;
    return m_stream->live;
}

bool ContentDecoder::feed(const char *data, qint64 size, const std::function<bool(QByteArray)> &sink)
{
    if (size <= 0)
        return true;
    z_stream &z = m_stream->z;
    const bool first = z.total_in == 0 && !m_triedRaw;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    z.avail_in = uInt(size);
    for (;;) {
        if (m_atEnd) {
            if (z.avail_in == 0)
                return true;
            // gzip allows members one after the other; a deflate stream ends once.
            if (m_kind != Kind::Gzip || inflateReset(&z) != Z_OK)
                return false;
            m_atEnd = false;
        }
        QByteArray piece(PieceSize, Qt::Uninitialized);
        z.next_out = reinterpret_cast<Bytef *>(piece.data());
        z.avail_out = uInt(PieceSize);
        const int ret = inflate(&z, Z_NO_FLUSH);
        if (ret == Z_DATA_ERROR && first && !m_output && !m_triedRaw) {
            // Deflate without its zlib wrapping, as some servers send it.
            m_triedRaw = true;
            if (!start(-MAX_WBITS))
                return false;
            z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
            z.avail_in = uInt(size);
            continue;
        }
        if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR)
            return false;
        const int produced = PieceSize - int(z.avail_out);
        if (produced > 0) {
            m_output = true;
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
