// The reading of a process's "stat" text, whose command name any program may
// choose (blanks, parentheses, digits, line feeds).  Whatever the name holds,
// the state, parent and session come back as the kernel wrote them; and any
// text at all is read within its bounds.  The first seven bytes give the
// values (state, parent, session, group), the rest is the name.

#include "fuzz/fuzzsupport.h"
#include "platform/procstat.h"

namespace {

long long threeBytes(const uint8_t *at)
{
    return at[0] | (at[1] << 8) | (at[2] << 16);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    platform::procstat::Stat stat;
    platform::procstat::parseStat(reinterpret_cast<const char *>(data), long(size), &stat);
    if (size < 8)
        return 0;

    const char state = char('A' + data[0] % 26);
    const long long parent = threeBytes(data + 1);
    const long long session = threeBytes(data + 4);
    const QByteArray name = vornfuzz::bytes(data + 7, size - 7);
    const QByteArray text = "4242 (" + name + ") " + state + ' ' + QByteArray::number(parent) + " 17 "
                            + QByteArray::number(session) + " 34817 4242 4194560 110 0 0 0 0 0 0 0 20 0 1 0\n";
    stat = platform::procstat::Stat();
    if (!platform::procstat::parseStat(text.constData(), long(text.size()), &stat))
        vornfuzz::fail("refused", QString::fromLatin1(text.toPercentEncoding()));
    if (stat.state != state || stat.parent != parent || stat.session != session)
        vornfuzz::fail("misread", QStringLiteral("%1 %2 %3 from %4")
                                      .arg(QChar(stat.state))
                                      .arg(stat.parent)
                                      .arg(stat.session)
                                      .arg(QString::fromLatin1(text.toPercentEncoding())));
    return 0;
}
