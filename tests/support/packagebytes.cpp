#include "packagebytes.h"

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
    return f.open(QIODevice::WriteOnly) && f.write(m_bytes) == m_bytes.size() && f.flush();
}

} // namespace vorntest
