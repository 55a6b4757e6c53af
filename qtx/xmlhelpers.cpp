#include "qtx/xmlhelpers.h"

#include <QFile>
#include <QTextCodec>

#include <cstdlib>
#include <locale.h>

namespace qtx {

namespace {

// The files always write numbers with a decimal point, whatever the user's
// locale; a Qt application on Linux takes LC_NUMERIC from the environment, so
// plain strtod would read "1.5" as 1 under a comma locale.
class CNumericLocale
{
public:
    CNumericLocale() : m_locale(newlocale(LC_ALL_MASK, "C", locale_t(nullptr))) {}
    ~CNumericLocale()
    {
        if (m_locale)
            freelocale(m_locale);
    }
    CNumericLocale(const CNumericLocale &) = delete;
    CNumericLocale &operator=(const CNumericLocale &) = delete;

    double strtod(const char *text, char **end) const
    {
        return m_locale ? strtod_l(text, end, m_locale) : std::strtod(text, end);
    }

private:
    locale_t m_locale;
};

// strtod semantics: leading blanks skipped, trailing characters ignored, and
// only "nothing consumed" counts as failure.
bool parseDouble(const QByteArray &latin1, double *value)
{
    static const CNumericLocale cLocale;
    const char *begin = latin1.constData();
    char *end = nullptr;
    const double v = cLocale.strtod(begin, &end);
    if (end == begin)
        return false;
    *value = v;
    return true;
}

// An attribute's number; unlike the element readers, the text is not trimmed.
bool attributeNumber(const QDomElement &element, const QString &attribute, double *value)
{
    const QByteArray latin1 = element.attribute(attribute).toLatin1();
    return !latin1.isEmpty() && parseDouble(latin1, value);
}

void clear(bool *ok)
{
    if (ok)
        *ok = false;
}

template<typename T>
T fail(T defaultValue, bool *ok)
{
    clear(ok);
    return defaultValue;
}

// Reads from the child element named tag; a missing child clears the flag.
template<typename T, typename Read>
T withChild(const QDomElement &parent, const QString &tag, const T &defaultValue, bool *ok, Read read)
{
    const QDomElement child = parent.firstChildElement(tag);
    if (child.isNull())
        return fail(defaultValue, ok);
    return read(child);
}

// The text node that holds an element's value, or a null node when the
// element is missing, empty or starts with something else.
QDomNode textChild(const QDomElement &element)
{
    if (element.isNull())
        return QDomNode();
    const QDomNode first = element.firstChild();
    return first.isText() ? first : QDomNode();
}

// The text goes in as a text node, so the serialiser escapes markup.
void appendTextElement(QDomDocument &document, QDomElement &parent, QDomElement &element, const QString &text)
{
    element.appendChild(document.createTextNode(text));
    parent.appendChild(element);
}

// Follows the markup of a document without building anything and without
// recursing: element nesting, and the attribute names of each start tag.
// Anything it cannot follow stops it as failed; a document it follows may
// still be refused by the real parser.  Entities are not expanded here; the
// parser limits what an expansion may add.
class MarkupScanner
{
public:
    explicit MarkupScanner(const QString &text) : m_text(text) {}

    // Calls onStart(depth, names) for every start tag; stops with false when
    // onStart returns false or the markup cannot be followed.
    template<typename OnStart>
    bool scan(OnStart onStart)
    {
        int depth = 0;
        while (m_pos < m_text.size()) {
            const int open = m_text.indexOf(QLatin1Char('<'), m_pos);
            if (open < 0)
                return true;
            m_pos = open;
            if (at("<!--")) {
                if (!skipPast("-->", 4))
                    return false;
            } else if (at("<![CDATA[")) {
                if (!skipPast("]]>", 9))
                    return false;
            } else if (at("<?")) {
                if (!skipPast("?>", 2))
                    return false;
            } else if (at("<!")) {
                if (!skipDeclaration())
                    return false;
            } else if (at("</")) {
                --depth;
                if (!skipPast(">", 2))
                    return false;
            } else {
                QStringList names;
                bool empty = false;
                if (!readStartTag(&names, &empty))
                    return false;
                if (!onStart(depth + 1, names))
                    return false;
                if (!empty)
                    ++depth;
            }
        }
        return true;
    }

private:
    bool at(const char *token) const
    {
        return m_text.midRef(m_pos, int(qstrlen(token))) == QLatin1String(token);
    }

    bool skipPast(const char *end, int from)
    {
        const int found = m_text.indexOf(QLatin1String(end), m_pos + from);
        if (found < 0)
            return false;
        m_pos = found + int(qstrlen(end));
        return true;
    }

    // A declaration such as a document type, with its internal subset.
    bool skipDeclaration()
    {
        int brackets = 0;
        m_pos += 2;
        while (m_pos < m_text.size()) {
            const QChar c = m_text.at(m_pos);
            if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                const int close = m_text.indexOf(c, m_pos + 1);
                if (close < 0)
                    return false;
                m_pos = close + 1;
            } else if (brackets > 0 && at("<!--")) {
                if (!skipPast("-->", 4))
                    return false;
            } else if (brackets > 0 && at("<?")) {
                if (!skipPast("?>", 2))
                    return false;
            } else {
                if (c == QLatin1Char('['))
                    ++brackets;
                else if (c == QLatin1Char(']'))
                    --brackets;
                ++m_pos;
                if (c == QLatin1Char('>') && brackets <= 0)
                    return true;
            }
        }
        return false;
    }

    // Only the four blanks of XML: a file read byte by byte shows the UTF-8
    // parts of letters such as U+00E0 as the Latin-1 blanks U+0085 and U+00A0.
    static bool isBlank(QChar c)
    {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
    }

    static bool isNameEnd(QChar c)
    {
        return isBlank(c) || c == QLatin1Char('/') || c == QLatin1Char('>') || c == QLatin1Char('=');
    }

    void skipSpace()
    {
        while (m_pos < m_text.size() && isBlank(m_text.at(m_pos)))
            ++m_pos;
    }

    bool readStartTag(QStringList *names, bool *empty)
    {
        ++m_pos;
        const int nameStart = m_pos;
        while (m_pos < m_text.size() && !isNameEnd(m_text.at(m_pos)))
            ++m_pos;
        if (m_pos == nameStart)
            return false;
        for (;;) {
            skipSpace();
            if (m_pos >= m_text.size())
                return false;
            if (at("/>")) {
                m_pos += 2;
                *empty = true;
                return true;
            }
            if (at(">")) {
                ++m_pos;
                return true;
            }
            const int start = m_pos;
            while (m_pos < m_text.size() && !isNameEnd(m_text.at(m_pos)))
                ++m_pos;
            if (m_pos == start)
                return false;
            names->append(m_text.mid(start, m_pos - start));
            skipSpace();
            if (!at("="))
                return false;
            ++m_pos;
            skipSpace();
            if (m_pos >= m_text.size())
                return false;
            const QChar quote = m_text.at(m_pos);
            if (quote != QLatin1Char('"') && quote != QLatin1Char('\''))
                return false;
            const int close = m_text.indexOf(quote, m_pos + 1);
            if (close < 0)
                return false;
            m_pos = close + 1;
        }
    }

    const QString &m_text;
    int m_pos = 0;
};

bool nestingWithinBound(const QString &text)
{
    return MarkupScanner(text).scan([](int depth, const QStringList &) { return depth <= maxXmlDepth; });
}

bool nestingWithinBound(const QByteArray &data)
{
    // The markup characters are ASCII in every encoding a file of ours may
    // use; only a UTF-16 or UTF-32 file needs decoding to be followed.
    QTextCodec *codec = QTextCodec::codecForUtfText(data, nullptr);
    if (!codec && data.contains('\0'))
        return false;
    return nestingWithinBound(codec ? codec->toUnicode(data) : QString::fromLatin1(data));
}

template<typename Data>
bool setBoundedContent(QDomDocument *document, const Data &data)
{
    // Qt keeps whatever it parsed before an error; half a document must not
    // pass for a whole one.
    if (!nestingWithinBound(data) || !document->setContent(data, false)) {
        document->clear();
        return false;
    }
    return true;
}

} // namespace

bool setXmlContent(QDomDocument *document, const QByteArray &data)
{
    return setBoundedContent(document, data);
}

bool setXmlContent(QDomDocument *document, const QString &text)
{
    return setBoundedContent(document, text);
}

QVector<QStringList> startTagAttributeNames(const QString &markup)
{
    QVector<QStringList> tags;
    if (!MarkupScanner(markup).scan([&](int, const QStringList &names) {
            tags.append(names);
            return true;
        }))
        tags.clear();
    return tags;
}

int readXmlFile(const QString &fileName, QDomDocument *document, QByteArray *bytes)
{
    if (bytes)
        bytes->clear();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray data = file.readAll();
    const bool failed = file.error() != QFile::NoError;
    file.close();
    if (failed)
        return 1;
    if (bytes)
        *bytes = data;
    return setXmlContent(document, data) ? 0 : 2;
}

QString readXmlString(const QDomElement &parent, const QString &tag, const QString &defaultValue, bool *ok)
{
    const QDomElement child = parent.firstChildElement(tag);
    if (child.isNull())
        return fail(defaultValue, ok);
    const QDomNode first = child.firstChild();
    if (first.isNull())
        return QString();
    if (!first.isText())
        return fail(defaultValue, ok);
    return first.nodeValue();
}

bool readXmlBool(const QDomElement &parent, const QString &tag, bool defaultValue, bool *ok)
{
    const QDomNode text = textChild(parent.firstChildElement(tag));
    if (text.isNull())
        return fail(defaultValue, ok);
    return text.nodeValue() == QLatin1String("yes");
}

int readXmlInt(const QDomElement &parent, const QString &tag, int defaultValue, bool *ok)
{
    const QDomElement child = parent.firstChildElement(tag);
    if (child.isNull() || child.firstChild().isNull())
        return fail(defaultValue, ok);
    bool converted = false;
    const int value = child.firstChild().nodeValue().trimmed().toInt(&converted, 10);
    return converted ? value : fail(defaultValue, ok);
}

double readXmlDouble(const QDomElement &parent, const QString &tag, double defaultValue, bool *ok)
{
    const QDomNode text = textChild(parent.firstChildElement(tag));
    if (text.isNull())
        return fail(defaultValue, ok);
    return toDouble(text.nodeValue(), defaultValue, ok);
}

QString readXmlAttribute(const QDomElement &parent, const QString &tag, const QString &attribute,
                         const QString &defaultValue, bool *ok)
{
    return withChild(parent, tag, defaultValue, ok,
                     [&](const QDomElement &child) { return child.attribute(attribute, defaultValue); });
}

int readXmlAttributeInt(const QDomElement &parent, const QString &tag, const QString &attribute,
                        int defaultValue, bool *ok)
{
    return withChild(parent, tag, defaultValue, ok, [&](const QDomElement &child) {
        return xmlAttributeInt(child, attribute, defaultValue, ok);
    });
}

double readXmlAttributeDouble(const QDomElement &parent, const QString &tag, const QString &attribute,
                              double defaultValue, bool *ok)
{
    return withChild(parent, tag, defaultValue, ok, [&](const QDomElement &child) {
        return xmlAttributeDouble(child, attribute, defaultValue, ok);
    });
}

QString xmlElementText(const QDomElement &element, const QString &defaultValue, bool *ok)
{
    const QDomNode text = textChild(element);
    if (text.isNull())
        return fail(defaultValue, ok);
    return text.nodeValue();
}

int xmlAttributeInt(const QDomElement &element, const QString &attribute, int defaultValue, bool *ok)
{
    double value = 0;
    if (!attributeNumber(element, attribute, &value))
        return fail(defaultValue, ok);
    // Rounds with 0.49999 through single precision, so an exact half goes
    // down.  A value that no int can hold is refused instead of overflowing.
    const double shifted = value + 0.49999;
    if (!(shifted > -3e9 && shifted < 3e9))
        return fail(defaultValue, ok);
    const float narrowed = static_cast<float>(shifted);
    if (!(narrowed >= -2147483648.0f && narrowed < 2147483648.0f))
        return fail(defaultValue, ok);
    return static_cast<int>(narrowed);
}

double xmlAttributeDouble(const QDomElement &element, const QString &attribute, double defaultValue, bool *ok)
{
    double value = 0;
    if (!attributeNumber(element, attribute, &value))
        return fail(defaultValue, ok);
    return value;
}

int xmlAttributeIndex(const QDomElement &element, const QString &attribute, const QStringList &choices,
                      int defaultValue)
{
    const int index = choices.indexOf(element.attribute(attribute).toLower());
    return index < 0 ? defaultValue : index;
}

double toDouble(const QString &text, double defaultValue, bool *ok)
{
    double value = 0;
    if (!parseDouble(text.trimmed().toLatin1(), &value))
        return fail(defaultValue, ok);
    return value;
}

QDomElement addXmlRoot(QDomDocument &document, const QString &tag)
{
    QDomElement root = document.createElement(tag);
    document.appendChild(root);
    return root;
}

QDomElement addXmlElement(QDomDocument &document, QDomElement &parent, const QString &tag)
{
    QDomElement element = document.createElement(tag);
    parent.appendChild(element);
    return element;
}

void addXmlText(QDomDocument &document, QDomElement &parent, const QString &tag, const QString &text)
{
    QDomElement element = document.createElement(tag);
    appendTextElement(document, parent, element, text);
}

void addXmlTextWithAttribute(QDomDocument &document, QDomElement &parent, const QString &tag,
                             const QString &attribute, const QString &attributeValue, const QString &text)
{
    QDomElement element = document.createElement(tag);
    element.setAttribute(attribute, attributeValue);
    appendTextElement(document, parent, element, text);
}

void addXmlBool(QDomDocument &document, QDomElement &parent, const QString &tag, bool value)
{
    addXmlText(document, parent, tag, value ? QStringLiteral("yes") : QStringLiteral("no"));
}

void addXmlInt(QDomDocument &document, QDomElement &parent, const QString &tag, int value)
{
    addXmlText(document, parent, tag, QString("%1").arg(value));
}

QString unescapeBraces(QString text)
{
    text.replace(QLatin1Char('{'), QLatin1Char('<'));
    text.replace(QLatin1Char('}'), QLatin1Char('>'));
    return text;
}

QByteArray asciiXmlBytes(const QString &documentText)
{
    QByteArray bytes;
    bytes.reserve(documentText.size());
    for (int i = 0; i < documentText.size(); ++i) {
        const ushort c = documentText.at(i).unicode();
        if (c >= 0x20 && c < 0x80) {
            bytes += char(c);
        } else if (c == '\t' || c == '\n' || c == '\r') {
            bytes += char(c);
        } else if (c < 0x20 || c >= 0xFFFE || QChar::isSurrogate(c)) {
            // No XML reader takes these back, in any spelling; Qt's DOM
            // makes them of references beyond U+FFFF, which it cuts to 16
            // bits.  A file that cannot be read again would lose the list.
            bytes += '?';
            if (QChar::isHighSurrogate(c) && i + 1 < documentText.size() && documentText.at(i + 1).isLowSurrogate())
                ++i;
        } else {
            bytes += "&#x" + QByteArray::number(c, 16) + ';';
        }
    }
    return bytes;
}

} // namespace qtx
