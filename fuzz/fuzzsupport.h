#pragma once
// What every fuzz target shares: an application object, a home of its own
// (settings never reach the real one), a scratch folder, and a way to fail
// that libFuzzer reports as a crash with the input that caused it.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace vornfuzz {

// Points HOME and the XDG folders at a fresh temporary folder, as the test
// suites do, and creates the QCoreApplication.  The default
// LLVMFuzzerInitialize calls it; a target with one of its own calls it first.
void initialise(int *argc, char ***argv);

// A folder that lives as long as the process.
QString scratchPath();

QByteArray bytes(const uint8_t *data, size_t size);

// A text as the program's XML files carry it: "?" for a character that XML
// cannot carry (control characters, U+FFFE, U+FFFF, beyond U+FFFF, half pairs).
QString asWritten(QString text);

// Every entry below base (base included) outside the skipped folders, with
// what a write, a removal or a change of rights would alter: kind, mode,
// size, time of change, link target and the MD5 of a file's contents.
QMap<QString, QString> snapshotBelow(const QString &base, const QStringList &skipped);
// One line per entry that changed, went or came; empty when none did.
QString describeChange(const QMap<QString, QString> &before, const QMap<QString, QString> &after);

// Reports a broken property and aborts, so libFuzzer keeps the input.
[[noreturn]] void fail(const char *what, const QString &detail = QString());

// Makes every folder below path enterable again and removes it all.
void removeTree(const QString &path);

} // namespace vornfuzz
