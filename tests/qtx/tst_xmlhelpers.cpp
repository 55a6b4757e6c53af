// The value convention of the program's XML files: readers, writers, file
// opening and the locale-independent number parsing.
#include "testmain.h"
#include "commalocale.h"
#include "treesnapshot.h"

#include "qtx/xmlhelpers.h"

#include <QTemporaryDir>

#include <clocale>
#include <cstdlib>
#include <functional>

namespace {

// The caller supplies the document so that it lives as long as the returned element is in use.
// QVERIFY cannot serve here because it returns without a value, so a malformed fixture ends the
// program through qFatal().
QDomElement parseParent(QDomDocument &doc, const QString &xml)
{
    if (!doc.setContent(xml))
        qFatal("bad fixture: %s", qPrintable(xml));
    return doc.documentElement();
}

// A reader may clear the caller's flag but never set it: run it once with the
// flag set and once with it already cleared.
template<typename T>
void checkReader(const std::function<T(bool *)> &read, const T &expected, bool expectedOk)
{
    // This run catches a reader that leaves the flag set after a failure, or clears it after a
    // success.
    bool ok = true;
    const T first = read(&ok);
    QCOMPARE(first, expected);
    QCOMPARE(ok, expectedOk);
    // The value must not depend on the flag passed in. Callers can therefore hand one flag to
    // several readers and test it once at the end, as numbersIgnoreTheProcessLocale() does.
    bool cleared = false;
    const T second = read(&cleared);
    QCOMPARE(second, expected);
    QVERIFY2(!cleared, "a reader set a cleared ok flag");
}

} // namespace

// Most tests feed small XML texts to one reader or writer and compare the value together with the
// ok flag. The default handed to a reader, such as "def" or -1, differs from the values its rows
// would otherwise yield, so a fallback shows; where it cannot, as with true, the flag tells. Data
// functions are paired with their tests by the _data suffix.
class TestXmlHelpers : public QObject
{
    Q_OBJECT
private slots:
    void stringReaders_data();
    void stringReaders();
    void boolReader_data();
    void boolReader();
    void intReaders_data();
    void intReaders();
    void doubleReaders_data();
    void doubleReaders();
    void numbersIgnoreTheProcessLocale();
    void attributeIndex_data();
    void attributeIndex();
    void readFile();
    void nestingBoundSeesThroughMarkup_data();
    void nestingBoundSeesThroughMarkup();
    void nestingBoundTakesNamesOfAnyLetters_data();
    void nestingBoundTakesNamesOfAnyLetters();
    void writersProduceTheConvention();
    void writtenValuesReadBack();
    void unescapeBraces_data();
    void unescapeBraces();
};

// Readers are named in the tables; "element" ones work on the first child
// element named tag (a null element when there is none).
void TestXmlHelpers::stringReaders_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("ok");

    QTest::newRow("text kept untrimmed") << "string" << "<p><v> a b </v></p>" << "v" << " a b " << true;
    QTest::newRow("entities decoded") << "string" << "<p><v>a &lt;b&gt; &amp;</v></p>" << "v" << "a <b> &" << true;
    // An empty element is a valid empty string for this reader, whereas xmlElementText() in "own
    // text empty" treats the same element as a failure.
    QTest::newRow("empty element") << "string" << "<p><v/></p>" << "v" << "" << true;
    QTest::newRow("missing element") << "string" << "<p><w>x</w></p>" << "v" << "def" << false;
    // Just direct children of the parent are searched.
    QTest::newRow("grandchild not seen") << "string" << "<p><q><v>x</v></q></p>" << "v" << "def" << false;
    // The element's first child node has to be text. Any element or comment in front of it gives
    // the default, even when text follows.
    QTest::newRow("element first") << "string" << "<p><v><b>x</b>y</v></p>" << "v" << "def" << false;
    QTest::newRow("comment first") << "string" << "<p><v><!--c-->x</v></p>" << "v" << "def" << false;
    QTest::newRow("first of two") << "string" << "<p><v>one</v><v>two</v></p>" << "v" << "one" << true;
    QTest::newRow("tag case-sensitive") << "string" << "<p><V>x</V></p>" << "v" << "def" << false;

    QTest::newRow("attr present") << "attribute" << "<p><v a='x y'/></p>" << "v" << "x y" << true;
    QTest::newRow("attr empty") << "attribute" << "<p><v a=''/></p>" << "v" << "" << true;
    // An absent attribute gives the default without clearing the flag; it takes a missing element
    // to do that. The numeric attribute readers differ and clear it in both cases.
    QTest::newRow("attr absent") << "attribute" << "<p><v b='x'/></p>" << "v" << "def" << true;
    QTest::newRow("attr element missing") << "attribute" << "<p><w a='x'/></p>" << "v" << "def" << false;
    // The search stops at the first v. Its lack of the attribute is final, although the second v
    // has one.
    QTest::newRow("attr first of two") << "attribute" << "<p><v/><v a='2'/></p>" << "v" << "def" << true;

    QTest::newRow("own text") << "elementText" << "<p><v> t </v></p>" << "v" << " t " << true;
    QTest::newRow("own text null element") << "elementText" << "<p/>" << "v" << "def" << false;
    QTest::newRow("own text empty") << "elementText" << "<p><v/></p>" << "v" << "def" << false;
    QTest::newRow("own text element first") << "elementText" << "<p><v><b/>t</v></p>" << "v" << "def" << false;
}

void TestXmlHelpers::stringReaders()
{
    QFETCH(QString, reader);
    QFETCH(QString, xml);
    QFETCH(QString, tag);
    QFETCH(QString, expected);
    QFETCH(bool, ok);
    QDomDocument doc;
    const QDomElement parent = parseParent(doc, xml);
    const QString def = QStringLiteral("def");
    // A common function type lets one checkReader() call serve all three readers and lets the
    // compiler deduce T from it. The lambdas hold references to locals, so they must not outlive
    // this function.
    std::function<QString(bool *)> read;
    if (reader == "string")
        read = [&](bool *f) { return qtx::readXmlString(parent, tag, def, f); };
    else if (reader == "attribute")
        read = [&](bool *f) { return qtx::readXmlAttribute(parent, tag, "a", def, f); };
    else
        read = [&](bool *f) { return qtx::xmlElementText(parent.firstChildElement(tag), def, f); };
    checkReader(read, expected, ok);
}

void TestXmlHelpers::boolReader_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<bool>("ok");

    // The default is true, so every cleared flag shows with a true result.
    QTest::newRow("yes") << "<p><v>yes</v></p>" << true << true;
    // Exactly "yes" is true. Any other text, even with another case or a blank, is a valid false
    // and does not fall back to the default.
    QTest::newRow("Yes") << "<p><v>Yes</v></p>" << false << true;
    QTest::newRow("blank yes") << "<p><v> yes</v></p>" << false << true;
    QTest::newRow("no") << "<p><v>no</v></p>" << false << true;
    QTest::newRow("true") << "<p><v>true</v></p>" << false << true;
    // Without a leading text node there is no value to judge, so the default true comes back with
    // the flag cleared.
    QTest::newRow("empty") << "<p><v/></p>" << true << false;
    QTest::newRow("missing") << "<p/>" << true << false;
    QTest::newRow("element first") << "<p><v><b/>yes</v></p>" << true << false;
    QTest::newRow("first of two") << "<p><v>no</v><v>yes</v></p>" << false << true;
}

void TestXmlHelpers::boolReader()
{
    QFETCH(QString, xml);
    QFETCH(bool, expected);
    QFETCH(bool, ok);
    QDomDocument doc;
    const QDomElement parent = parseParent(doc, xml);
    // T is spelled out because it cannot be deduced from a bare lambda.
    checkReader<bool>([&](bool *f) { return qtx::readXmlBool(parent, "v", true, f); }, expected, ok);
}

void TestXmlHelpers::intReaders_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QString>("xml");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("ok");

    // Element text: trimmed, then strictly decimal.
    QTest::newRow("blanks around") << "int" << "<p><v>  42 </v></p>" << 42 << true;
    QTest::newRow("line breaks around") << "int" << "<p><v>\n 17\n</v></p>" << 17 << true;
    QTest::newRow("negative") << "int" << "<p><v>-7</v></p>" << -7 << true;
    // Element text must be a number from end to end once trimmed, so a unit, a hex prefix or a
    // fraction fails instead of being cut off.
    QTest::newRow("trailing unit") << "int" << "<p><v>42kB</v></p>" << -1 << false;
    QTest::newRow("hex refused") << "int" << "<p><v>0x10</v></p>" << -1 << false;
    QTest::newRow("fraction refused") << "int" << "<p><v>1.5</v></p>" << -1 << false;
    // This is one more than the largest 32-bit int.
    QTest::newRow("beyond int") << "int" << "<p><v>2147483648</v></p>" << -1 << false;
    QTest::newRow("empty") << "int" << "<p><v/></p>" << -1 << false;
    QTest::newRow("missing") << "int" << "<p/>" << -1 << false;
    QTest::newRow("element first") << "int" << "<p><v><b>3</b></v></p>" << -1 << false;
    QTest::newRow("first of two") << "int" << "<p><v>1</v><v>2</v></p>" << 1 << true;

    // Attributes: strtod, then +0.49999 through float, truncated.
    QTest::newRow("99.5 goes down") << "attributeInt" << "<p><v a='99.5'/></p>" << 99 << true;
    // 99.50001 + 0.49999 reaches 100, while 99.5 + 0.49999 is 99.99999 and truncates to 99. An
    // exact half therefore goes down for positive values.
    QTest::newRow("99.50001 goes up") << "attributeInt" << "<p><v a='99.50001'/></p>" << 100 << true;
    QTest::newRow("1.5 goes down") << "attributeInt" << "<p><v a='1.5'/></p>" << 1 << true;
    QTest::newRow("2.5 goes down") << "attributeInt" << "<p><v a='2.5'/></p>" << 2 << true;
    // -2.6 + 0.49999 is -2.11001, and truncation drops the fraction toward zero.
    QTest::newRow("-2.6 toward zero") << "attributeInt" << "<p><v a='-2.6'/></p>" << -2 << true;
    // Attributes are laxer than element text: the number ends at the first character that does not
    // fit, where "42kB" in an element is refused.
    QTest::newRow("trailing ignored") << "attributeInt" << "<p><v a='12abc'/></p>" << 12 << true;
    QTest::newRow("leading blank skipped") << "attributeInt" << "<p><v a=' 3'/></p>" << 3 << true;
    QTest::newRow("exponent") << "attributeInt" << "<p><v a='1e3'/></p>" << 1000 << true;
    // 33554433 is 2 to the power of 25, plus 1. Floats of that size are 4 apart, so the value
    // falls back to 33554432.
    QTest::newRow("float precision") << "attributeInt" << "<p><v a='33554433'/></p>" << 33554432 << true;
    QTest::newRow("no number") << "attributeInt" << "<p><v a='abc'/></p>" << -1 << false;
    QTest::newRow("only blanks") << "attributeInt" << "<p><v a='  '/></p>" << -1 << false;
    QTest::newRow("attr empty") << "attributeInt" << "<p><v a=''/></p>" << -1 << false;
    QTest::newRow("attr absent") << "attributeInt" << "<p><v/></p>" << -1 << false;
    QTest::newRow("attr element missing") << "attributeInt" << "<p/>" << -1 << false;
    QTest::newRow("too large for int") << "attributeInt" << "<p><v a='1e30'/></p>" << -1 << false;
    // The largest int is itself refused, because as a float it rounds up to 2147483648, which no
    // longer fits.
    QTest::newRow("just too large") << "attributeInt" << "<p><v a='2147483647'/></p>" << -1 << false;
    // strtod() reads "nan" and "-inf" as numbers, but neither has an int value, so parsing alone
    // is not enough of a check.
    QTest::newRow("not a number") << "attributeInt" << "<p><v a='nan'/></p>" << -1 << false;
    QTest::newRow("infinite") << "attributeInt" << "<p><v a='-inf'/></p>" << -1 << false;

    // This reader gets the element itself instead of its parent and a tag, but rounds in the same
    // way: 7.2 + 0.49999 truncates to 7.
    QTest::newRow("own attribute") << "elementAttributeInt" << "<p><v a='7.2'/></p>" << 7 << true;
    QTest::newRow("own attribute null element") << "elementAttributeInt" << "<p/>" << -1 << false;
}

void TestXmlHelpers::intReaders()
{
    QFETCH(QString, reader);
    QFETCH(QString, xml);
    QFETCH(int, expected);
    QFETCH(bool, ok);
    QDomDocument doc;
    const QDomElement parent = parseParent(doc, xml);
    std::function<int(bool *)> read;
    if (reader == "int")
        read = [&](bool *f) { return qtx::readXmlInt(parent, "v", -1, f); };
    else if (reader == "attributeInt")
        read = [&](bool *f) { return qtx::readXmlAttributeInt(parent, "v", "a", -1, f); };
    else
        read = [&](bool *f) { return qtx::xmlAttributeInt(parent.firstChildElement("v"), "a", -1, f); };
    checkReader(read, expected, ok);
}

void TestXmlHelpers::doubleReaders_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QString>("input"); // XML, or the text itself for toDouble
    QTest::addColumn<double>("expected");
    QTest::addColumn<bool>("ok");

    QTest::newRow("blanks around") << "double" << "<p><v> 1.5 </v></p>" << 1.5 << true;
    QTest::newRow("exponent") << "double" << "<p><v>-2.25e1</v></p>" << -22.5 << true;
    // Unlike the int reader, the double reader accepts trailing text in an element.
    QTest::newRow("trailing ignored") << "double" << "<p><v>12abc</v></p>" << 12.0 << true;
    // Reading stops at the comma, which gives 1 and counts as a success.
    QTest::newRow("comma is no mark") << "double" << "<p><v>1,5</v></p>" << 1.0 << true;
    QTest::newRow("no number") << "double" << "<p><v>abc</v></p>" << -1.0 << false;
    QTest::newRow("empty") << "double" << "<p><v/></p>" << -1.0 << false;
    QTest::newRow("missing") << "double" << "<p/>" << -1.0 << false;
    QTest::newRow("element first") << "double" << "<p><v><b>1</b></v></p>" << -1.0 << false;

    QTest::newRow("attr") << "attributeDouble" << "<p><v a='0.125'/></p>" << 0.125 << true;
    QTest::newRow("attr leading blank") << "attributeDouble" << "<p><v a=' 2.5x'/></p>" << 2.5 << true;
    // A point without a digit on either side is not a number.
    QTest::newRow("attr no number") << "attributeDouble" << "<p><v a='.'/></p>" << -1.0 << false;
    QTest::newRow("attr absent") << "attributeDouble" << "<p><v/></p>" << -1.0 << false;
    QTest::newRow("attr element missing") << "attributeDouble" << "<p/>" << -1.0 << false;

    QTest::newRow("text") << "toDouble" << " 3.25 x" << 3.25 << true;
    QTest::newRow("text negative") << "toDouble" << "-0.5" << -0.5 << true;
    QTest::newRow("text empty") << "toDouble" << "" << -1.0 << false;
    QTest::newRow("text blanks") << "toDouble" << "   " << -1.0 << false;
    QTest::newRow("text no number") << "toDouble" << "x1" << -1.0 << false;
    // The euro sign has no Latin-1 code. The text must still fail at its first character instead
    // of yielding the 5 behind it.
    QTest::newRow("text non-latin1") << "toDouble" << QString::fromUtf8("\u20ac5") << -1.0 << false;
}

void TestXmlHelpers::doubleReaders()
{
    QFETCH(QString, reader);
    QFETCH(QString, input);
    QFETCH(double, expected);
    QFETCH(bool, ok);
    std::function<double(bool *)> read;
    // The document and the parent are declared outside the condition because the lambdas refer to
    // them until checkReader() has run.
    QDomDocument doc;
    QDomElement parent;
    if (reader != "toDouble")
        parent = parseParent(doc, input);
    if (reader == "double")
        read = [&](bool *f) { return qtx::readXmlDouble(parent, "v", -1.0, f); };
    else if (reader == "attributeDouble")
        read = [&](bool *f) { return qtx::readXmlAttributeDouble(parent, "v", "a", -1.0, f); };
    else
        read = [&](bool *f) { return qtx::toDouble(input, -1.0, f); };
    checkReader(read, expected, ok);
}

void TestXmlHelpers::numbersIgnoreTheProcessLocale()
{
    vorntest::CommaDecimalLocale comma;
    // A system need not have a locale with a decimal comma installed, so its absence skips the
    // test instead of failing it.
    if (!comma.isActive())
        QSKIP(qPrintable(comma.failure()));
    // The locale really is in force for the C library.
    QCOMPARE(std::strtod("1.5", nullptr), 1.0);

    QDomDocument doc;
    // The values give other results if the locale leaks in: 1.5 would read as 1, 0.75 as 0, and
    // 2.50001 as 2 instead of rounding up to 3.
    const QDomElement parent = parseParent(doc, "<p><v a='2.50001'>1.5</v><w a='0.75'/></p>");
    bool ok = true;
    QCOMPARE(qtx::readXmlDouble(parent, "v", -1, &ok), 1.5);
    QCOMPARE(qtx::toDouble(" 1.5", -1, &ok), 1.5);
    // The comma must not become a decimal mark either, even though the active locale uses it as
    // one.
    QCOMPARE(qtx::toDouble("1,5", -1, &ok), 1.0);
    QCOMPARE(qtx::readXmlAttributeInt(parent, "v", "a", -1, &ok), 3);
    QCOMPARE(qtx::readXmlAttributeDouble(parent, "w", "a", -1, &ok), 0.75);
    // One flag went through all five readers, so a failure in any of them shows here.
    QVERIFY(ok);
}

void TestXmlHelpers::attributeIndex_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<int>("expected");

    QTest::newRow("exact") << "<v a='left'/>" << 0;
    // The attribute is lower-cased before the lookup, so "CenTer" finds "center" at index 1.
    QTest::newRow("lower-cased") << "<v a='CenTer'/>" << 1;
    // Blanks are not trimmed, so " right" matches no choice.
    QTest::newRow("blank kept") << "<v a=' right'/>" << -5;
    QTest::newRow("not listed") << "<v a='middle'/>" << -5;
    QTest::newRow("absent") << "<v/>" << -5;
    // The value is lower-cased but the list is not: "top" is compared with "Top" and fails.
    // Choices have to be given in lower case.
    QTest::newRow("upper-case choice never matches") << "<v a='top'/>" << -5;
}

void TestXmlHelpers::attributeIndex()
{
    QFETCH(QString, xml);
    QFETCH(int, expected);
    QDomDocument doc;
    const QStringList choices{"left", "center", "right", "Top"};
    // The default -5 cannot be confused with the -1 that a list search returns for a missing
    // entry.
    QCOMPARE(qtx::xmlAttributeIndex(parseParent(doc, xml), "a", choices, -5), expected);
}

void TestXmlHelpers::nestingBoundSeesThroughMarkup_data()
{
    QTest::addColumn<QByteArray>("head"); // markup before the nested part
    QTest::addColumn<QByteArray>("encoding"); // "utf-16" for a UTF-16 file with its mark
    // Each piece tries to end the document type early: the quote and the ">" in the comment, the
    // ">" in the entity's value and the "]" in the instruction. The depth count must pass over
    // them all and start at the task element.
    const QByteArray doctype = "<?xml version='1.0'?><!DOCTYPE task [ <!-- it's \"odd\" > --> "
                               "<!ENTITY e \"a > b\"> <?pi ']' ?> ]>";
    QTest::newRow("plain") << QByteArray() << QByteArray();
    QTest::newRow("document type with an internal subset") << doctype << QByteArray();
    QTest::newRow("comment, CDATA and instruction with quotes and brackets")
        << QByteArray("<!-- \" ' > --><?pi \" > ?>") << QByteArray();
    // This value names no encoding; it makes the test use opening tags with attributes.
    QTest::newRow("markup in attribute values") << QByteArray() << QByteArray("attributes");
    QTest::newRow("UTF-16") << QByteArray() << QByteArray("utf-16");
}

void TestXmlHelpers::nestingBoundSeesThroughMarkup()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, encoding);
    // The quoted ">" and "/>" must not end the tag or make it look self-closing. Taken as an empty
    // element, the tag would not count, and a document that is too deep would pass.
    const QByteArray open = encoding == "attributes" ? "<a x='b>' y=\"/>\">" : "<a>";
    // The depth includes task itself, hence depth - 1 nested elements. The two tags inside the
    // CDATA section are plain text; if they counted, the document at the limit would already be
    // refused.
    const auto document = [&](int depth) {
        QByteArray body = head + "<task><![CDATA[<a><a>]]>" + open.repeated(depth - 1)
            + QByteArray("</a>").repeated(depth - 1) + "&amp;</task>";
        if (encoding != "utf-16")
            return body;
        const QString text = QString::fromLatin1(body);
        // FF FE marks little-endian UTF-16. utf16() delivers units in the machine's byte order, so
        // the mark fits on a little-endian host. Each unit takes two bytes, hence size() * 2.
        return QByteArray("\xff\xfe") + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    };
    QDomDocument doc;
    // The limit itself is still accepted; one level more is refused.
    QVERIFY(qtx::setXmlContent(&doc, document(qtx::maxXmlDepth)));
    QCOMPARE(doc.documentElement().tagName(), QString("task"));
    QVERIFY(!qtx::setXmlContent(&doc, document(qtx::maxXmlDepth + 1)));
    // The document held a valid tree from the call before, so a refusal has to empty it and not
    // merely return false.
    QVERIFY(doc.documentElement().isNull());
}

void TestXmlHelpers::nestingBoundTakesNamesOfAnyLetters_data()
{
    QTest::addColumn<QString>("markup");
    // Letters whose UTF-8 form holds the bytes 0x85 or 0xA0, which are blanks
    // when read one byte at a time.
    QTest::newRow("element name") << QString::fromUtf8("<r><na\xc3\xa0me/><\xd0\x85x/></r>");
    // The literals are split after \xa0 and \x85 because the b and d that follow are hex digits
    // and would be read as part of the escape.
    QTest::newRow("attribute name") << QString::fromUtf8("<r \xc3\xa0" "b='1' c\xd0\x85" "d=\"2\"/>");
}

void TestXmlHelpers::nestingBoundTakesNamesOfAnyLetters()
{
    QFETCH(QString, markup);
    QDomDocument doc;
    // The same markup goes in as plain UTF-8, as UTF-8 behind a byte order mark and as a QString,
    // since the names must be accepted on each of these ways in.
    QVERIFY(qtx::setXmlContent(&doc, markup.toUtf8()));
    QCOMPARE(doc.documentElement().tagName(), QString("r"));
    QVERIFY(qtx::setXmlContent(&doc, QByteArray("\xef\xbb\xbf") + markup.toUtf8()));
    QVERIFY(qtx::setXmlContent(&doc, markup));
}

// The results tell the causes apart: 0 for a file that was read, 1 for one that could not be
// opened and 2 for one that was opened but refused as XML. The same document is reused throughout,
// so each check also shows what the call did to the previous contents.
void TestXmlHelpers::readFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(vorntest::writeFile(dir.filePath("good.xml"), "<?xml version='1.0'?>\n<task><page>x</page></task>\n"));
    QVERIFY(vorntest::writeFile(dir.filePath("bad.xml"), "<task><page>x</task>"));

    QDomDocument doc;
    QCOMPARE(qtx::readXmlFile(dir.filePath("good.xml"), &doc), 0);
    QCOMPARE(doc.documentElement().tagName(), QString("task"));
    QCOMPARE(doc.documentElement().firstChildElement("page").text(), QString("x"));

    QCOMPARE(qtx::readXmlFile(dir.filePath("bad.xml"), &doc), 2);
    // The tree of good.xml must be gone, so that a caller who overlooks the result does not go on
    // with the earlier file.
    QVERIFY(doc.documentElement().isNull());

    // Nested beyond the bound (Qt's parser would overflow the stack): refused
    // like any other broken file, before a tree is built.
    const auto nested = [](int depth) {
        return "<task>" + QByteArray("<a>").repeated(depth - 1) + QByteArray("</a>").repeated(depth - 1) + "</task>";
    };
    QVERIFY(vorntest::writeFile(dir.filePath("deepest.xml"), nested(qtx::maxXmlDepth)));
    QVERIFY(vorntest::writeFile(dir.filePath("too-deep.xml"), nested(qtx::maxXmlDepth + 1)));
    QVERIFY(vorntest::writeFile(dir.filePath("deep.xml"), nested(50000)));
    // This success puts a tree back into the document, without which the emptiness check after the
    // next failure would prove nothing.
    QCOMPARE(qtx::readXmlFile(dir.filePath("deepest.xml"), &doc), 0);
    QCOMPARE(doc.documentElement().tagName(), QString("task"));
    QCOMPARE(qtx::readXmlFile(dir.filePath("too-deep.xml"), &doc), 2);
    QVERIFY(doc.documentElement().isNull());
    QCOMPARE(qtx::readXmlFile(dir.filePath("deep.xml"), &doc), 2);
    // The bound also covers text that does not come from a file. The shallow document after it
    // shows that the depth causes the refusal and not the QString overload.
    QVERIFY(!qtx::setXmlContent(&doc, QString::fromLatin1(nested(50000))));
    QVERIFY(qtx::setXmlContent(&doc, QString::fromLatin1(nested(3))));

    QCOMPARE(qtx::readXmlFile(dir.filePath("absent.xml"), &doc), 1);
    // A directory exists but cannot be read as a file, so it counts as not opened.
    QCOMPARE(qtx::readXmlFile(dir.path(), &doc), 1);
}

void TestXmlHelpers::writersProduceTheConvention()
{
    QDomDocument doc;
    QDomElement root = qtx::addXmlRoot(doc, "list");
    QDomElement item = qtx::addXmlElement(doc, root, "item");
    // Braces are written as they are, while the document escapes "<" and "&" on output. The ">"
    // needs no escape in this text and stays.
    qtx::addXmlText(doc, item, "desc", "{b}a<b> & c{/b}");
    qtx::addXmlBool(doc, item, "hold", false);
    qtx::addXmlBool(doc, item, "block", true);
    qtx::addXmlInt(doc, item, "size", -42);
    qtx::addXmlTextWithAttribute(doc, item, "file", "md5", "AB", "x.pck");
    qtx::addXmlElement(doc, root, "empty");

    // An indent of -1 makes toString() add no white space at all, so the whole text can be
    // compared.
    QCOMPARE(doc.toString(-1),
             QString("<list><item><desc>{b}a&lt;b> &amp; c{/b}</desc><hold>no</hold><block>yes</block>"
                     "<size>-42</size><file md5=\"AB\">x.pck</file></item><empty/></list>"));
    const QDomElement hold = item.firstChildElement("hold");
    // The value must be a single text node, since the readers look at an element's first child.
    QCOMPARE(hold.childNodes().count(), 1);
    QVERIFY(hold.firstChild().isText());
}

void TestXmlHelpers::writtenValuesReadBack()
{
    QDomDocument out;
    QDomElement root = qtx::addXmlRoot(out, "r");
    // Outer blanks, markup characters, quotes and a letter outside ASCII must all return
    // unchanged, because the string reader does not trim.
    const QString text = QStringLiteral(" <i>x</i> & \"y\" \u00e9 ");
    qtx::addXmlText(out, root, "s", text);
    qtx::addXmlBool(out, root, "b", true);
    // Both ends of the int range survive as element text. As an attribute the upper end would be
    // refused, as the row "just too large" shows.
    qtx::addXmlInt(out, root, "min", std::numeric_limits<int>::min());
    qtx::addXmlInt(out, root, "max", std::numeric_limits<int>::max());

    QDomDocument in;
    // toString() indents by default here, so the readers also have to cope with the line breaks
    // between the elements.
    QVERIFY(in.setContent(out.toString()));
    const QDomElement r = in.documentElement();
    bool ok = true;
    QCOMPARE(qtx::readXmlString(r, "s", QString(), &ok), text);
    QCOMPARE(qtx::readXmlBool(r, "b", false, &ok), true);
    QCOMPARE(qtx::readXmlInt(r, "min", 0, &ok), std::numeric_limits<int>::min());
    QCOMPARE(qtx::readXmlInt(r, "max", 0, &ok), std::numeric_limits<int>::max());
    QVERIFY(ok);
}

void TestXmlHelpers::unescapeBraces_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("markup") << "{b}bold{/b}" << "<b>bold</b>";
    QTest::newRow("plain") << "plain < text" << "plain < text";
    // Each brace is replaced on its own, without looking for pairs, so even reversed ones become
    // angle brackets. Angle brackets already in the text pass through untouched.
    QTest::newRow("reversed") << "}{" << "><";
    QTest::newRow("empty") << "" << "";
}

void TestXmlHelpers::unescapeBraces()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(qtx::unescapeBraces(input), expected);
}

VORN_TEST_MAIN(TestXmlHelpers)
#include "tst_xmlhelpers.moc"
