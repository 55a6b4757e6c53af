// The XML helpers: a document read from a file, then every reader on every
// element (by its children's tags and its attributes' names).  A text that a
// reader returned, written with the writers into a file's bytes as the
// program writes them, reads back the same.

#include "fuzz/fuzzsupport.h"
#include "qtx/xmlhelpers.h"

#include <QDomNamedNodeMap>
#include <QFile>

namespace {

// Enough elements to reach every reader; a wide document need not be walked whole.
constexpr int kMaxElements = 400;

void checkWrittenText(const QString &tag, const QString &value)
{
    QDomDocument out;
    QDomElement root = qtx::addXmlRoot(out, QStringLiteral("r"));
    qtx::addXmlText(out, root, tag, value);
    qtx::addXmlTextWithAttribute(out, root, QStringLiteral("a"), QStringLiteral("v"), value, value);
    // As the program writes its files.
    const QByteArray text = qtx::asciiXmlBytes(out.toString(1));
    QDomDocument in;
    if (!qtx::setXmlContent(&in, text))
        vornfuzz::fail("written XML does not parse", QString::fromLatin1(text));
    bool ok = true;
    const QDomElement readRoot = in.documentElement();
    const QString back = qtx::readXmlString(readRoot, tag, QString(), &ok);
    const QString attribute = qtx::readXmlAttribute(readRoot, QStringLiteral("a"), QStringLiteral("v"), QString(), &ok);
    const QString expected = vornfuzz::asWritten(value);
    if (!ok || back != expected || attribute != expected)
        vornfuzz::fail("a written text reads back differently", QString::fromLatin1(text));
}

void readAll(const QDomElement &element)
{
    bool ok = true;
    for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        const QString text = qtx::readXmlString(element, tag, QString(), &ok);
        qtx::readXmlBool(element, tag, false, &ok);
        qtx::readXmlInt(element, tag, 0, &ok);
        qtx::readXmlDouble(element, tag, 0.0, &ok);
        qtx::xmlElementText(child, QString(), &ok);
        qtx::toDouble(text, 0.0, &ok);
        qtx::unescapeBraces(text);
        checkWrittenText(tag, text);
        const QDomNamedNodeMap attributes = child.attributes();
        for (int i = 0; i < attributes.count() && i < 8; ++i) {
            const QString name = attributes.item(i).nodeName();
            qtx::readXmlAttribute(element, tag, name, QString(), &ok);
            qtx::readXmlAttributeInt(element, tag, name, 0, &ok);
            qtx::readXmlAttributeDouble(element, tag, name, 0.0, &ok);
            qtx::xmlAttributeInt(child, name, 0, &ok);
            qtx::xmlAttributeDouble(child, name, 0.0, &ok);
            qtx::xmlAttributeIndex(child, name, {QStringLiteral("left"), QStringLiteral("right")}, -1);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = vornfuzz::scratchPath() + QStringLiteral("/doc.xml");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        vornfuzz::fail("cannot write the document");
    file.close();

    QDomDocument document;
    const int result = qtx::readXmlFile(path, &document);
    if (result == 2 && !document.documentElement().isNull())
        vornfuzz::fail("half a document passed for a whole one");
    // The same bytes as downloaded data must get the same answer.
    QDomDocument downloaded;
    const bool parsed = qtx::setXmlContent(&downloaded, vornfuzz::bytes(data, size));
    if (parsed != (result == 0))
        vornfuzz::fail("a file and the same bytes downloaded are judged differently");
    if (!parsed && !downloaded.documentElement().isNull())
        vornfuzz::fail("a refused download left a document behind");
    if (result != 0)
        return 0;

    // Depth first, without recursion: depth is what hostile files have plenty of.
    int seen = 0;
    QDomElement element = document.documentElement();
    while (!element.isNull() && seen++ < kMaxElements) {
        readAll(element);
        QDomElement next = element.firstChildElement();
        QDomNode up = element;
        while (next.isNull() && !up.isNull()) {
            next = up.nextSiblingElement();
            up = up.parentNode();
            if (up.isDocument())
                break;
        }
        element = next;
    }
    return 0;
}
