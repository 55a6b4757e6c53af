/*
 * Reads and writes the binary layout of update packages: a header of texts and lists, then
 * length-prefixed compressed records. Reader pulls the device through one buffer that the header
 * and record readers share, so calls must follow the layout: readHeader first, then readRecord
 * once per file, then drain if the hash is to cover the whole input. Bytes are hashed as they
 * enter the buffer, which is ahead of what has been parsed. The two write functions mirror that
 * layout, and a change on one side needs the same change on the other.
 */
#include "update/bundlestream.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

#include <zlib.h>

#include <cstring>

namespace bundle {

namespace {

constexpr int kChunk = 256 * 1024;
// Stands for a null text or array in place of a byte count, so no real length may reach it;
// writeRecord checks against it too.
constexpr quint32 kNull = 0xFFFFFFFFu;

} // namespace

Reader::Reader(QIODevice *device, QCryptographicHash *hash)
    : m_device(device)
    , m_hash(hash)
    , m_buffer(kChunk, Qt::Uninitialized)
    , m_size(device->size() - device->pos())
{
}

Reader::~Reader() = default;

bool Reader::fail(const QString &why)
{
    // The first failure is the one closest to the cause, so later and more general messages do not
    // replace it.
    if (m_error.isEmpty())
        m_error = why;
    return false;
}

// Returns false both at the end of the device and on a read error. Unread bytes would be moved to
// the front first, so callers must not keep pointers into the buffer across a call.
bool Reader::refill()
{
    if (m_pos < m_end)
        std::memmove(m_buffer.data(), m_buffer.constData() + m_pos, size_t(m_end - m_pos));
    m_end -= m_pos;
    m_pos = 0;
    const qint64 got = m_device->read(m_buffer.data() + m_end, m_buffer.size() - m_end);
    if (got <= 0)
        return false;
    // Only the newly read bytes are added; those kept from before were hashed when they arrived.
    if (m_hash)
        m_hash->addData(m_buffer.constData() + m_end, int(got));
    m_end += int(got);
    return true;
}

bool Reader::readRaw(char *target, qint64 count)
{
    if (count > remaining())
        return fail(QStringLiteral("the file ends early"));
    // A limit of -1 means no limit, which is the state outside readHeader.
    if (m_headerLimit >= 0 && m_consumed + count > m_headerLimit)
        return fail(QStringLiteral("the header is too large"));
    while (count > 0) {
        if (m_pos == m_end && !refill())
            return fail(QStringLiteral("the file ends early"));
        const int n = int(qMin<qint64>(count, m_end - m_pos));
        std::memcpy(target, m_buffer.constData() + m_pos, size_t(n));
        target += n;
        m_pos += n;
        m_consumed += n;
        count -= n;
    }
    return true;
}

bool Reader::readUInt32(quint32 *value)
{
    uchar raw[4];
    if (!readRaw(reinterpret_cast<char *>(raw), 4))
        return false;
    *value = qFromBigEndian<quint32>(raw);
    return true;
}

bool Reader::readInt32(qint32 *value)
{
    quint32 raw = 0;
    if (!readUInt32(&raw))
        return false;
    *value = qint32(raw);
    return true;
}

// Reads a byte count, then UTF-16 big-endian units: a count of 4 followed by 00 41 00 42 gives
// "AB". A null marker gives a null text, a count of 0 an empty one. On failure *text is left as it
// was.
bool Reader::readString(QString *text)
{
    // Lowering the limit charges the overhead without touching m_consumed, which must stay the
    // true position. An empty text thus uses 36 bytes of the bound: 4 read and 32 charged.
    if (m_headerLimit >= 0)
        m_headerLimit -= kTextOverhead;
    quint32 bytes = 0;
    if (!readUInt32(&bytes))
        return false;
    if (bytes == kNull) {
        *text = QString();
        return true;
    }
    if (bytes & 1u)
        return fail(QStringLiteral("a text has an odd byte count"));
    // Both checks come before the allocation, so a false count cannot make the string below large.
    if (qint64(bytes) > remaining())
        return fail(QStringLiteral("a text is longer than the rest of the file"));
    if (m_headerLimit >= 0 && m_consumed + qint64(bytes) > m_headerLimit)
        return fail(QStringLiteral("the header is too large"));
    QString result(int(bytes / 2), Qt::Uninitialized);
    if (!readRaw(reinterpret_cast<char *>(result.data()), bytes))
        return false;
    ushort *units = reinterpret_cast<ushort *>(result.data());
    for (int i = 0; i < result.size(); ++i)
        units[i] = qFromBigEndian<ushort>(units[i]);
    *text = result;
    return true;
}

bool Reader::readStringList(QStringList *list)
{
    list->clear();
    quint32 count = 0;
    if (!readUInt32(&count))
        return false;
    // Every text takes at least its 4-byte count.
    if (qint64(count) * 4 > remaining())
        return fail(QStringLiteral("a list count is larger than the rest of the file"));
    for (quint32 i = 0; i < count; ++i) {
        QString text;
        if (!readString(&text))
            return false;
        list->append(text);
    }
    return true;
}

bool Reader::readHeader(Header *h)
{
    m_headerLimit = m_consumed + kMaxHeaderBytes;
    // The chain's order is the file's order, and it stops at the first failure. Format 1 and lower
    // have no replace list, so reading one there would swallow the start of the first record.
    const bool ok = readInt32(&h->format) && readString(&h->id) && readString(&h->date)
        && readString(&h->description) && readString(&h->message)
        && readStringList(&h->removeList) && readStringList(&h->backupList)
        && readStringList(&h->permissionList) && readStringList(&h->linkNames)
        && readStringList(&h->linkTargets) && readStringList(&h->commands)
        && readStringList(&h->copyDestinations)
        && (h->format <= 1 || readStringList(&h->replaceDestinations));
    // Lifted on failure as well, since records are not bound by the header's limit.
    m_headerLimit = -1;
    if (ok && h->format <= 1)
        h->replaceDestinations.clear();
    return ok;
}

// The length counts the 4-byte declared size plus the zlib data, so a length of 100 leaves 96
// bytes to inflate. After a failure the sink may already hold part of the output, *written is 0,
// and the reader may stand inside the record, so the next one cannot be read.
Reader::RecordResult Reader::readRecord(QIODevice *sink, qint64 *written)
{
    if (written)
        *written = 0;
    quint32 length = 0;
    if (!readUInt32(&length))
        return RecordMalformed;
    // An empty or null array is what qUncompress turns into nothing.
    if (length == kNull || length == 0)
        return RecordOk;
    if (qint64(length) > remaining()) {
        fail(QStringLiteral("a record is longer than the rest of the file"));
        return RecordMalformed;
    }
    if (length < 4) {
        fail(QStringLiteral("a record is too short"));
        return RecordMalformed;
    }
    quint32 declared = 0;
    if (!readUInt32(&declared))
        return RecordMalformed;
    qint64 left = qint64(length) - 4;
    if (left == 0) {
        if (declared == 0)
            return RecordOk;
        fail(QStringLiteral("a record holds no data"));
        return RecordMalformed;
    }

    if (m_out.isEmpty())
        m_out.resize(kChunk);
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit(&zs) != Z_OK) {
        fail(QStringLiteral("out of memory"));
        return RecordMalformed;
    }
    RecordResult result = RecordOk;
    qint64 produced = 0;
    int ret = Z_OK;
    while (result == RecordOk && ret != Z_STREAM_END) {
        if (left == 0) {
            fail(QStringLiteral("a record ends before its data"));
            result = RecordMalformed;
            break;
        }
        if (m_pos == m_end && !refill()) {
            fail(QStringLiteral("the file ends early"));
            result = RecordMalformed;
            break;
        }
        // Capped at the record's own bytes, so inflate cannot run into the next record that shares
        // the buffer.
        const uInt avail = uInt(qMin<qint64>(m_end - m_pos, left));
        zs.next_in = reinterpret_cast<Bytef *>(m_buffer.data() + m_pos);
        zs.avail_in = avail;
        do {
            zs.next_out = reinterpret_cast<Bytef *>(m_out.data());
            zs.avail_out = uInt(m_out.size());
            ret = inflate(&zs, Z_NO_FLUSH);
            // Z_BUF_ERROR only says that no progress was possible, as when the last output filled
            // the buffer exactly; more input may follow.
            if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) {
                fail(QStringLiteral("a record does not inflate"));
                result = RecordMalformed;
                break;
            }
            const qint64 have = m_out.size() - qint64(zs.avail_out);
            // Tested before the write, so the sink gets no byte beyond the declared size.
            if (produced + have > qint64(declared)) {
                fail(QStringLiteral("a record inflates beyond its declared size"));
                result = RecordMalformed;
                break;
            }
            produced += have;
            if (sink && have > 0 && sink->write(m_out.constData(), have) != have) {
                fail(QStringLiteral("write failed"));
                result = RecordWriteFailed;
                break;
            }
        } while (zs.avail_out == 0 && ret != Z_STREAM_END);
        const int used = int(avail - zs.avail_in);
        // Without this a round that takes no input would repeat for ever.
        if (result == RecordOk && used == 0 && ret != Z_STREAM_END) {
            fail(QStringLiteral("a record does not inflate"));
            result = RecordMalformed;
        }
        m_pos += used;
        m_consumed += used;
        left -= used;
    }
    inflateEnd(&zs);
    if (result != RecordOk)
        return result;
    // The zlib stream must end exactly where the record does.
    if (left != 0) {
        fail(QStringLiteral("a record holds data after its end"));
        return RecordMalformed;
    }
    if (produced != qint64(declared)) {
        fail(QStringLiteral("a record inflates to less than its declared size"));
        return RecordMalformed;
    }
    if (written)
        *written = produced;
    return RecordOk;
}

void Reader::drain()
{
    // What is still buffered was hashed already and only needs counting.
    m_consumed += m_end - m_pos;
    m_pos = m_end = 0;
    while (refill()) {
        m_consumed += m_end;
        m_pos = m_end = 0;
    }
}

// ---------------------------------------------------------------- writing

bool writeHeader(QIODevice *out, const Header &h)
{
    QDataStream stream(out);
    stream.setVersion(kStreamVersion);
    stream << h.format << h.id << h.date << h.description << h.message << h.removeList
           << h.backupList << h.permissionList << h.linkNames << h.linkTargets << h.commands
           << h.copyDestinations;
    // Must agree with the format test in readHeader.
    if (h.format > 1)
        stream << h.replaceDestinations;
    return stream.status() == QDataStream::Ok;
}

namespace {

bool writeU32(QIODevice *out, quint32 value)
{
    uchar raw[4];
    qToBigEndian(value, raw);
    return out->write(reinterpret_cast<const char *>(raw), 4) == 4;
}

} // namespace

// Writes a zero length, the declared size and the zlib stream, then goes back to fill in the
// length. On any result but Written, out may hold a partial record that the caller must discard.
WriteResult writeRecord(QIODevice *out, QIODevice *in, qint64 size)
{
    // The declared size is 32 bits wide and the record length must stay
    // below the null marker.
    if (size < 0)
        return SourceFailed;
    if (size > kMaxFileSize)
        return TooLarge;
    const qint64 start = out->pos();
    if (size == 0) {
        // qCompress writes an empty input as its 4-byte length alone.
        return writeU32(out, 4) && writeU32(out, 0) ? Written : TargetFailed;
    }
    if (!writeU32(out, 0) || !writeU32(out, quint32(size)))
        return TargetFailed;

    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (deflateInit(&zs, 9) != Z_OK)
        return TargetFailed;
    QByteArray inBuf(kChunk, Qt::Uninitialized);
    QByteArray outBuf(kChunk, Qt::Uninitialized);
    qint64 readTotal = 0;
    qint64 packed = 0;
    WriteResult result = Written;
    int flush = Z_NO_FLUSH;
    do {
        const qint64 got = in->read(inBuf.data(), inBuf.size());
        readTotal += got;
        // Stops a source that grows while it is read, instead of following it without end.
        if (got < 0 || readTotal > size) {
            result = SourceFailed;
            break;
        }
        // The end shows only as a read of 0 bytes, so a last round without input finishes the
        // stream.
        flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = reinterpret_cast<Bytef *>(inBuf.data());
        zs.avail_in = uInt(got);
        do {
            zs.next_out = reinterpret_cast<Bytef *>(outBuf.data());
            zs.avail_out = uInt(outBuf.size());
            deflate(&zs, flush);
            const qint64 have = outBuf.size() - qint64(zs.avail_out);
            if (have > 0 && out->write(outBuf.constData(), have) != have) {
                result = TargetFailed;
                break;
            }
            packed += have;
        } while (zs.avail_out == 0);
    } while (result == Written && flush != Z_FINISH);
    deflateEnd(&zs);
    if (result != Written)
        return result;
    if (readTotal != size)
        return SourceFailed; // the file changed while it was packed
    // Data that does not compress comes out slightly larger than it went in, so the packed length
    // needs its own check.
    if (4 + packed >= qint64(kNull))
        return TooLarge;
    // With 96 packed bytes the length becomes 100 and the end lies at start + 104; seeking back
    // there lets the next record follow.
    const qint64 end = out->pos();
    if (!out->seek(start) || !writeU32(out, quint32(4 + packed)) || !out->seek(end))
        return TargetFailed;
    return Written;
}

} // namespace bundle
