#pragma once
// Inflates a body that a server compressed although the request asked for the
// identity encoding: gzip (one member after the other), zlib, or deflate
// without its zlib wrapping, as servers send it under either name ("gzip" or
// "deflate").  Knows whether the compressed stream came to its end, which is
// how a compressed body that arrived only in part shows.

#include <QByteArray>

#include <functional>
#include <memory>

namespace qtx {

class ContentDecoder
{
public:
    // A decoder for the Content-Encoding header's value, or null when the
    // body is to be taken as it arrives (no encoding, "identity", or one this
    // class does not know).
    static std::unique_ptr<ContentDecoder> forEncoding(const QByteArray &contentEncoding);

    ContentDecoder();
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder &) = delete;
    ContentDecoder &operator=(const ContentDecoder &) = delete;

    // Gives what `size` compressed bytes inflate to, in pieces of at most
    // PieceSize bytes, to `sink`; a sink that answers false stops the feeding.
    // False when the bytes do not inflate (damaged, or beyond the stream's
    // end).  The result does not depend on how a body is cut into feeds.
    bool feed(const char *data, qint64 size, const std::function<bool(QByteArray)> &sink);
    // True when the compressed stream has ended where the bytes fed so far end.
    bool atEnd() const { return m_atEnd; }

    static constexpr int PieceSize = 256 << 10;

private:
    // Picks the form by the first two bytes: a gzip or a zlib header, or else
    // deflate as it is.
    bool start();

    struct Stream;
    std::unique_ptr<Stream> m_stream;
    QByteArray m_head; // the first bytes, until the form is known
    bool m_gzip = false;
    bool m_atEnd = false;
};

} // namespace qtx
