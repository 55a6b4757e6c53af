// A body that a server compressed although the download manager asked for it
// as it is, read by the manager's decoder.  First byte: what to do; second:
// how to cut the body into feeds; the rest: the body, or the text to compress.
//  - Any bytes as a body: the outcome (inflated bytes, whether they inflate,
//    whether the stream ended) does not depend on how they are cut into feeds.
//  - The text compressed as gzip (one or two members), zlib or bare deflate:
//    the whole body inflates to the text and ends there; a body cut anywhere
//    before its end never ends, and what it inflates to begins the text.

#include "fuzz/fuzzsupport.h"
#include "qtx/contentdecoder.h"

#include <zlib.h>

namespace {

struct Outcome
{
    QByteArray bytes;
    bool inflates = true;
    bool ended = false;
};

Outcome decode(const QByteArray &body, int pieceSeed)
{
    Outcome out;
    qtx::ContentDecoder decoder;
    const auto sink = [&](QByteArray piece) {
        out.bytes += piece;
        return true;
    };
    for (int at = 0, n = 0; at < body.size() && out.inflates; ++n) {
        // Whole with seed 0, else pieces of 1 to 300 bytes.
        const int piece = pieceSeed == 0 ? body.size() : 1 + (pieceSeed * 31 + n * 17) % 300;
        const QByteArray part = body.mid(at, piece);
        out.inflates = decoder.feed(part.constData(), part.size(), sink);
        at += part.size();
    }
    out.ended = decoder.atEnd();
    return out;
}

// windowBits as deflateInit2 takes them: 31 gzip, 15 zlib, -15 bare.
QByteArray compress(const QByteArray &text, int windowBits, int level)
{
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        vornfuzz::fail("deflateInit2");
    QByteArray out(int(deflateBound(&z, uLong(text.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.constData()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        vornfuzz::fail("deflate");
    out.resize(int(z.total_out));
    deflateEnd(&z);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int mode = data[0];
    const int pieceSeed = data[1];
    const QByteArray input = vornfuzz::bytes(data + 2, size - 2);

    if (mode % 2 == 0) {
        const Outcome whole = decode(input, 0);
        const Outcome pieces = decode(input, 1 + pieceSeed);
        if (whole.inflates != pieces.inflates || whole.ended != pieces.ended
            || (whole.inflates && whole.bytes != pieces.bytes))
            vornfuzz::fail("the outcome depends on how the body was cut into feeds");
        return 0;
    }

    static const int forms[] = {31, 15, -15};
    const int windowBits = forms[(mode / 2) % 3];
    const int level = (mode / 6) % 10;
    const bool twoMembers = windowBits == 31 && (mode & 0x80);
    QByteArray body = compress(input, windowBits, level);
    QByteArray text = input;
    const int lastMember = twoMembers ? body.size() : 0;
    if (twoMembers) {
        body += compress(input.left(input.size() / 2), windowBits, level);
        text += input.left(input.size() / 2);
    }

    const Outcome whole = decode(body, pieceSeed);
    if (!whole.inflates || !whole.ended || whole.bytes != text)
        vornfuzz::fail("a whole compressed body does not read as its text");
    // Cut within the last member: the stream has not ended.  (Cut right after
    // a member, a gzip body reads as whole, and only its length tells.)
    const int first = twoMembers ? lastMember + 1 : 0;
    const int room = body.size() - first;
    for (const int cut : {first + pieceSeed % room, first + room / 2, body.size() - 1}) {
        const Outcome part = decode(body.left(cut), pieceSeed);
        if (part.ended)
            vornfuzz::fail("a body cut short reads as ended", QString::number(cut));
        if (!part.inflates || !text.startsWith(part.bytes))
            vornfuzz::fail("a body cut short inflates to other bytes", QString::number(cut));
    }
    return 0;
}
