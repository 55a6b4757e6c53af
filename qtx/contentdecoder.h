#pragma once
// Inflates a body that a server compressed although the request asked for the
// identity encoding: gzip (one member after the other), or deflate with or
// without its zlib wrapping.  Knows whether the compressed stream came to its
// end, which is how a compressed body that arrived only in part shows.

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

    ~ContentDecoder();
    ContentDecoder(const ContentDecoder &) = delete;
    ContentDecoder &operator=(const ContentDecoder &) = delete;

    // Gives what `size` compressed bytes inflate to, in pieces of at most
    // PieceSize bytes, to `sink`; a sink that answers false stops the feeding.
    // False when the bytes do not inflate (damaged, or beyond the stream's end).
    bool feed(const char *data, qint64 size, const std::function<bool(QByteArray)> &sink);
    // True when the compressed stream has ended where the bytes fed so far end.
    bool atEnd() const { return m_atEnd; }

    static constexpr int PieceSize = 256 << 10;

private:
    enum class Kind { Gzip, Deflate };
    explicit ContentDecoder(Kind kind);
    bool start(int windowBits);

    struct Stream;
    std::unique_ptr<Stream> m_stream;
    Kind m_kind;
    bool m_atEnd = false;
    bool m_triedRaw = false;
    bool m_output = false; // anything inflated yet
};

} // namespace qtx
