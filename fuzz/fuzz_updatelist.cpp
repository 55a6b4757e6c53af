// Update lists: "updates.xml" as the server sends it (text) and
// "restores.xml" as it lies in an installation (a file).  A list that was
// read is written to a file again and must read back the same.

#include "fuzz/fuzzsupport.h"
#include "update/updatedata.h"

#include <QFile>

namespace {

QString describe(const CUpdateData &list)
{
    QString text = QStringLiteral("version ") + list.version + QLatin1Char('\n');
    for (const CUpdateItem *i : list.items) {
        text += QStringList{i->id, i->date, i->description, i->message, i->checksum, i->rchecksum}.join(
                    QLatin1Char('|'))
            + QStringLiteral(" %1 %2 %3 %4 %5 %6 %7\n")
                  .arg(i->onhold)
                  .arg(i->blocking)
                  .arg(i->size)
                  .arg(i->fullsize)
                  .arg(i->rsize)
                  .arg(i->rfullsize)
                  .arg(i->mark);
    }
    return text;
}

void checkRoundTrip(const CUpdateData &list, const QString &file)
{
    const QString expected = vornfuzz::asWritten(describe(list));
    QString error = list.writeUpdatesFile(file);
    if (!error.isEmpty())
        vornfuzz::fail("a list cannot be written", error);
    CUpdateData fromFile;
    error = fromFile.readUpdatesFile(file, false);
    if (!error.isEmpty() || describe(fromFile) != expected)
        vornfuzz::fail("a list written as a file reads back differently",
                       error + QLatin1Char('\n') + expected + QStringLiteral("---\n") + describe(fromFile));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = vornfuzz::bytes(data, size);
    const QString listFile = vornfuzz::scratchPath() + QStringLiteral("/restores.xml");
    const QString copyFile = vornfuzz::scratchPath() + QStringLiteral("/copy.xml");

    // The server's list: the page reads the fetched bytes up to the first zero byte.
    CUpdateData server;
    if (server.readUpdates(QString::fromUtf8(input.constData())).isEmpty())
        checkRoundTrip(server, copyFile);

    // The restore list: a file, read as such.
    QFile file(listFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(input) != input.size())
        vornfuzz::fail("cannot write the list file");
    file.close();
    CUpdateData restores;
    restores.listFileName = QStringLiteral("restores.xml");
    restores.suffix = QStringLiteral(".rst");
    if (restores.readUpdatesFile(listFile, false).isEmpty()) {
        checkRoundTrip(restores, copyFile);
        // What the restore page does with the list must not trip over it either.
        restores.trimList(restores.lastId(), false);
        restores.lacksRestoreData();
    }
    return 0;
}
