// Bundles and restore packages: the header, then every record inflated as a
// stream.  A header that was read is written again and must read back the same.

#include "fuzz/fuzzsupport.h"
#include "update/bundlestream.h"

#include <QBuffer>
#include <QCryptographicHash>

namespace {

// Counts what a record inflates to and keeps none of it: a small record may
// declare and inflate to gigabytes, which is the reader's business to bound.
class CountingSink : public QIODevice
{
public:
    CountingSink() { open(QIODevice::WriteOnly); }
    qint64 total = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 length) override
    {
        total += length;
        return length;
    }
};

bool sameHeader(const bundle::Header &a, const bundle::Header &b)
{
    return a.format == b.format && a.id == b.id && a.date == b.date && a.description == b.description
        && a.message == b.message && a.removeList == b.removeList && a.backupList == b.backupList
        && a.permissionList == b.permissionList && a.linkNames == b.linkNames
        && a.linkTargets == b.linkTargets && a.commands == b.commands
        && a.copyDestinations == b.copyDestinations && a.replaceDestinations == b.replaceDestinations;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray input = vornfuzz::bytes(data, size);
    QBuffer device(&input);
    device.open(QIODevice::ReadOnly);
    QCryptographicHash hash(QCryptographicHash::Md5);
    bundle::Reader reader(&device, &hash);
    bundle::Header header;
    if (!reader.readHeader(&header))
        return 0;

    // Written again, the header reads back the same.
    QByteArray again;
    QBuffer out(&again);
    out.open(QIODevice::WriteOnly);
    if (!bundle::writeHeader(&out, header))
        vornfuzz::fail("a header that was read cannot be written");
    out.close();
    out.open(QIODevice::ReadOnly);
    bundle::Reader second(&out);
    bundle::Header copy;
    if (!second.readHeader(&copy) || !sameHeader(header, copy) || second.remaining() != 0)
        vornfuzz::fail("a header written again reads back differently", second.error());

    const int records = header.copyDestinations.size() + header.replaceDestinations.size();
    for (int i = 0; i < records; ++i) {
        CountingSink sink;
        qint64 written = -1;
        const auto result = reader.readRecord(i % 2 ? nullptr : &sink, &written);
        if (result == bundle::Reader::RecordWriteFailed)
            vornfuzz::fail("a sink that takes everything failed");
        if (result != bundle::Reader::RecordOk)
            break;
        if (i % 2 == 0 && written != sink.total)
            vornfuzz::fail("a record reports another size than it wrote");
    }
    // One pass checks the checksum and reads the contents: every byte is hashed once.
    reader.drain();
    if (reader.remaining() != 0)
        vornfuzz::fail("drain left bytes unread");
    if (hash.result() != QCryptographicHash::hash(input, QCryptographicHash::Md5))
        vornfuzz::fail("the checksum of one pass differs from the file's");
    return 0;
}
