/*
 * Appends package fields to one byte buffer and, as a cross-check, reads such a file back with
 * QDataStream. The order of the chained calls is the order in the file. After header() must come
 * one record per copy and replace entry, since readWithQt() takes its record count from those two
 * lists.
 */
#include "packagebytes.h"

#include <QDataStream>
#include <QFile>

namespace vorntest {

PackageBytes &PackageBytes::int32(quint32 value)
{
    const char b[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    m_bytes.append(b, 4);
    return *this;
}

PackageBytes &PackageBytes::text(const QString &value)
{
    // The count is in bytes: "ab" becomes 00 00 00 04 00 61 00 62. A null QString has size 0 and
    // comes out as an empty text, not as the null marker.
    int32(quint32(value.size() * 2));
    for (const QChar c : value) {
        m_bytes.append(char(c.unicode() >> 8));
        m_bytes.append(char(c.unicode() & 0xFF));
    }
    return *this;
}

PackageBytes &PackageBytes::nullText()
{
    return int32(0xFFFFFFFFu);
}

PackageBytes &PackageBytes::list(const QStringList &values)
{
    int32(quint32(values.size()));
    for (const QString &v : values)
        text(v);
    return *this;
}

PackageBytes &PackageBytes::record(const QByteArray &contents)
{
    // qCompress() puts a four-byte uncompressed size before the zlib data; the record length
    // covers both.
    return rawRecord(qCompress(contents, 9));
}

PackageBytes &PackageBytes::rawRecord(const QByteArray &bytes)
{
    int32(quint32(bytes.size()));
    m_bytes.append(bytes);
    return *this;
}

PackageBytes &PackageBytes::raw(const QByteArray &bytes)
{
    m_bytes.append(bytes);
    return *this;
}

PackageBytes &PackageBytes::header(const Header &h)
{
    int32(2).text(h.id).text(QStringLiteral("01.02.24")).text(QStringLiteral("test")).text(QString());
    list(h.remove).list(h.backup).list(h.permissions).list(h.linkNames).list(h.linkTargets);
    list(h.commands).list(h.copy).list(h.replace);
    return *this;
}

bool PackageBytes::save(const QString &path) const
{
    QFile f(path);
    // flush() brings out errors that the buffered write has not met yet.
    return f.open(QIODevice::WriteOnly) && f.write(m_bytes) == m_bytes.size() && f.flush();
}

QtReadPackage readWithQt(const QString &path)
{
    QtReadPackage r;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return r;
    QDataStream in(&f);
    in.setVersion(QDataStream::Qt_4_6);
    in >> r.format >> r.id >> r.date >> r.description >> r.message >> r.remove >> r.backup
        >> r.permissions >> r.linkNames >> r.linkTargets >> r.commands >> r.copy >> r.replace;
    for (int i = 0; i < r.copy.size() + r.replace.size(); ++i) {
        QByteArray record;
        in >> record;
        r.records << record;
    }
    // Bytes left after the last record make this false as well.
    r.cleanEnd = in.status() == QDataStream::Ok && f.atEnd();
    return r;
}

} // namespace vorntest
