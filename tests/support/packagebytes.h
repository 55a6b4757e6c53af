#pragma once
// Builds bundle and restore-package files byte by byte, independently of the
// engine's writer, so that a fault shared by writer and reader cannot hide.
// Layout: big-endian qint32 format, texts as a byte count and UTF-16BE units
// (0xFFFFFFFF for a null text), lists as a count and texts, records as a
// length and qCompress output.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vorntest {

class PackageBytes
{
public:
    PackageBytes &int32(quint32 value);
    PackageBytes &text(const QString &value);
    PackageBytes &nullText();
    PackageBytes &list(const QStringList &values);
    // One record holding qCompress(contents, 9).
    PackageBytes &record(const QByteArray &contents);
    // One record holding exactly these bytes.
    PackageBytes &rawRecord(const QByteArray &bytes);
    PackageBytes &raw(const QByteArray &bytes);

    // The usual header of a format-2 package: id, date, description and
    // message, then remove, backup, permission, link-name, link-target,
    // command, copy and replace lists.
    struct Header
    {
        QStringList remove, backup, permissions, linkNames, linkTargets, commands, copy, replace;
        QString id = QStringLiteral("9.0-001");
    };
    PackageBytes &header(const Header &h);

    QByteArray bytes() const { return m_bytes; }
    bool save(const QString &path) const;

private:
    QByteArray m_bytes;
};

// A package as Qt's own QDataStream reads it (format 2 layout), with its
// records as stored; independent of the engine's reader.
struct QtReadPackage
{
    qint32 format = 0;
    QString id, date, description, message;
    QStringList remove, backup, permissions, linkNames, linkTargets, commands, copy, replace;
    QList<QByteArray> records; // one per copy and replace entry
    bool cleanEnd = false;     // read without error up to the last byte
};
QtReadPackage readWithQt(const QString &path);

} // namespace vorntest
