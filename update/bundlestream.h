#pragma once
// The byte layout shared by bundles (.pck) and restore packages (.rst): a
// QDataStream (version Qt_4_6, big-endian) header of texts and text lists,
// followed by one qCompress-format record per file to write.
//
// The reader never trusts a count or a length: each is checked against what
// remains of the file, and every record is inflated as a stream with its
// declared size enforced, so a damaged or hostile package costs neither
// unbounded memory nor a crash.

#include <QByteArray>
#include <QString>
#include <QStringList>

class QCryptographicHash;
class QIODevice;

namespace bundle {

constexpr int kStreamVersion = 12; // QDataStream::Qt_4_6
constexpr qint32 kFormatVersion = 2;
// A header is a few texts and one line per file; anything larger is not a package.
constexpr qint64 kMaxHeaderBytes = 64 * 1024 * 1024;
// What a text costs in memory beyond its characters (allocation and list
// slot); counted against the header's bound so that a header of many tiny
// texts cannot cost several times its size.
constexpr qint64 kTextOverhead = 32;

struct Header
{
    qint32 format = kFormatVersion;
    QString id;
    QString date;
    QString description;
    QString message;
    QStringList removeList;
    QStringList backupList;
    QStringList permissionList;
    QStringList linkNames;
    QStringList linkTargets;
    QStringList commands;
    QStringList copyDestinations;
    QStringList replaceDestinations; // read only when format > 1
};

class Reader
{
public:
    // Every byte taken from the device is added to hash (when given), so one
    // pass both checks the checksum and reads the contents.
    explicit Reader(QIODevice *device, QCryptographicHash *hash = nullptr);
    ~Reader();

    bool readInt32(qint32 *value);
    bool readUInt32(quint32 *value);
    bool readString(QString *text);
    bool readStringList(QStringList *list);
    bool readHeader(Header *header);

    enum RecordResult { RecordOk, RecordMalformed, RecordWriteFailed };
    // Inflates the next record into sink (null: only checks it).
    RecordResult readRecord(QIODevice *sink, qint64 *written = nullptr);

    // Reads and hashes the rest of the file.
    void drain();
    qint64 remaining() const { return m_size - m_consumed; }
    QString error() const { return m_error; }

private:
    bool fail(const QString &why);
    bool refill();
    bool readRaw(char *target, qint64 count);

    QIODevice *m_device;
    QCryptographicHash *m_hash;
    QByteArray m_buffer;
    QByteArray m_out;
    int m_pos = 0;
    int m_end = 0;
    qint64 m_size = 0;
    qint64 m_consumed = 0;
    qint64 m_headerLimit = -1;
    QString m_error;
};

// Writes the header items (the lists up to and including the replace list).
bool writeHeader(QIODevice *out, const Header &header);

// The largest file a record carries: its size and the record's length are
// 32 bits wide, and the length must stay below the null marker.
constexpr qint64 kMaxFileSize = qint64(0xFFFFFFFFu) - 1025;

enum WriteResult { Written, SourceFailed, TargetFailed, TooLarge };
// Appends one record holding the compressed contents of in (size bytes), in
// qCompress's format at level 9.  Reads and compresses in pieces; out must be
// seekable (the record's length is filled in at the end).
WriteResult writeRecord(QIODevice *out, QIODevice *in, qint64 size);

} // namespace bundle
