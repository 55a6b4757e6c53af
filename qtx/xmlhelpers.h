#pragma once
// The one convention for values in the program's XML files: every value is the
// text of a child element (or an attribute of one), booleans are "yes"/"no".
// Readers only ever clear the ok flag, so a caller can read many values and
// test the flag once.

#include <QDomDocument>
#include <QDomElement>
#include <QString>
#include <QStringList>
#include <QVector>

namespace qtx {

// With `bytes`, the file's contents as read (empty when it cannot be read).
int readXmlFile(const QString &fileName, QDomDocument *document, QByteArray *bytes = nullptr);

// Deepest element nesting a document may have.  Qt's DOM parser recurses per
// level and overflows the stack long before any real file gets near this.
constexpr int maxXmlDepth = 256;

// QDomDocument::setContent for outside data: a document nested deeper than
// maxXmlDepth, or one that is not well formed, is refused before any DOM is
// built.  On failure the document is left empty.
bool setXmlContent(QDomDocument *document, const QByteArray &data);
bool setXmlContent(QDomDocument *document, const QString &text);

// The attribute names of every start tag in `markup` (as QDomNode::save
// writes it), in document order; empty when the markup cannot be followed.
// One pass, whatever the number of attributes.
QVector<QStringList> startTagAttributeNames(const QString &markup);

QString readXmlString(const QDomElement &parent, const QString &tag, const QString &defaultValue, bool *ok);
bool readXmlBool(const QDomElement &parent, const QString &tag, bool defaultValue, bool *ok);
int readXmlInt(const QDomElement &parent, const QString &tag, int defaultValue, bool *ok);
double readXmlDouble(const QDomElement &parent, const QString &tag, double defaultValue, bool *ok);

QString readXmlAttribute(const QDomElement &parent, const QString &tag, const QString &attribute,
                         const QString &defaultValue, bool *ok);
int readXmlAttributeInt(const QDomElement &parent, const QString &tag, const QString &attribute,
                        int defaultValue, bool *ok);
double readXmlAttributeDouble(const QDomElement &parent, const QString &tag, const QString &attribute,
                              double defaultValue, bool *ok);

QString xmlElementText(const QDomElement &element, const QString &defaultValue, bool *ok);
int xmlAttributeInt(const QDomElement &element, const QString &attribute, int defaultValue, bool *ok);
double xmlAttributeDouble(const QDomElement &element, const QString &attribute, double defaultValue, bool *ok);
int xmlAttributeIndex(const QDomElement &element, const QString &attribute, const QStringList &choices,
                      int defaultValue);
double toDouble(const QString &text, double defaultValue, bool *ok);

QDomElement addXmlRoot(QDomDocument &document, const QString &tag);
QDomElement addXmlElement(QDomDocument &document, QDomElement &parent, const QString &tag);
void addXmlText(QDomDocument &document, QDomElement &parent, const QString &tag, const QString &text);
void addXmlTextWithAttribute(QDomDocument &document, QDomElement &parent, const QString &tag,
                             const QString &attribute, const QString &attributeValue, const QString &text);
void addXmlBool(QDomDocument &document, QDomElement &parent, const QString &tag, bool value);
void addXmlInt(QDomDocument &document, QDomElement &parent, const QString &tag, int value);

QString unescapeBraces(QString text);

// The bytes of a document's text for a file without an XML declaration:
// every character beyond ASCII becomes a character reference, so the file is
// the same in Latin-1 and in UTF-8 and reads back whole.  A character that
// no XML file can carry (a control character, U+FFFE, U+FFFF, one beyond
// U+FFFF or half of one) becomes "?", so the file always reads again.
QByteArray asciiXmlBytes(const QString &documentText);

} // namespace qtx
