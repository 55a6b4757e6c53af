// Task-file preprocessing: condition expressions against the run's words,
// removal of ruled-out and legacy elements, directory defaults, and a whole
// task file run through it.
#include "testmain.h"
#include "envguard.h"

#include "core/preprocess.h"

#include <QDomDocument>
#include <QTemporaryDir>

#include <algorithm>

namespace {

using vorntest::EnvGuard;


// One line per node, attributes sorted: DOM keeps them in hash order.
void dump(const QDomNode &node, int depth, QString &out)
{
    // Two blanks per level let the expected strings show nesting by indentation. A text node sits
    // one level below its element and is quoted, so blanks inside it stay visible.
    const QString pad(depth * 2, ' ');
    if (node.isText()) {
        out += pad + '"' + node.nodeValue() + "\"\n";
        return;
    }
    // Comments and processing instructions leave no trace in the dump, so a comparison of two
    // dumps cannot tell whether they were kept.
    if (!node.isElement())
        return;
    const QDomElement e = node.toElement();
    QStringList attributes;
    const QDomNamedNodeMap map = e.attributes();
    for (int i = 0; i < map.count(); ++i)
        attributes << map.item(i).nodeName() + "=" + map.item(i).nodeValue();
    std::sort(attributes.begin(), attributes.end());
    // An element a with k='1' at depth 1 gives "  a k=1". An attribute with an empty value still
    // shows, as in "default=", which sets it apart from a missing one.
    out += pad + e.tagName() + (attributes.isEmpty() ? QString() : " " + attributes.join(' ')) + "\n";
    for (QDomNode child = e.firstChild(); !child.isNull(); child = child.nextSibling())
        dump(child, depth + 1, out);
}

QString dump(const QDomElement &element)
{
    QString out;
    dump(element, 0, out);
    return out;
}

QDomDocument parse(const QString &xml)
{
    QDomDocument doc;
    QString error;
    // A malformed fixture ends the whole test program here. This overload of setContent does no
    // namespace processing, so a prefixed attribute keeps its full name, such as n:b.
    if (!doc.setContent(xml, &error))
        qFatal("bad fixture: %s", qPrintable(error));
    return doc;
}

// Runs the two condition passes with exactly these words.
QString evaluated(const QString &xml, const QStringList &words)
{
    taskConditions = words;
    QDomDocument doc = parse(xml);
    // This pass has to come first: it turns "?win64" into yes or no, and the next pass keeps an
    // element with ifset only if the value is exactly yes. The other way round, ifset='?win64'
    // would cost the element its place even in a win64 run.
    evaluateConditions(doc.documentElement());
    removeUnsetElements(doc.documentElement());
    return dump(doc.documentElement());
}

// A word that does not hold is listed in its negated form, so "?!expert" is answered by finding
// the string "!expert" in the list, not by finding that "expert" is absent. The same list is what
// initConditions(false, "win64") must produce without a suite root.
const QStringList plainRun = {"!addition", "!expert", "win64", "!legacy"};
const QStringList expertRun = {"!addition", "expert", "win64", "!legacy"};

} // namespace

class TestPreprocess : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls this before each test function and each data row. Both globals outlive a test,
    // and the words would otherwise pile up, because initConditions() appends to the list.
    void init()
    {
        taskConditions.clear();
        suiteRootPath.clear();
    }

    void conditionExpressions_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("value");
        // A value that begins with a question mark must come out as yes or no; any other value
        // must come out unchanged, which is why the last rows repeat it as the result.
        QTest::addColumn<QString>("result");

        QTest::newRow("os key") << plainRun << "?win64" << "yes";
        QTest::newRow("all words of one alternative") << plainRun << "?win64:expert" << "no";
        QTest::newRow("all words, expert run") << expertRun << "?win64:expert" << "yes";
        // A bar separates alternatives, and one that holds is enough: lin64 is not in the list,
        // win64 is.
        QTest::newRow("second alternative") << plainRun << "?lin64|win64" << "yes";
        QTest::newRow("negated word is a word") << plainRun << "?!expert" << "yes";
        QTest::newRow("legacy is never set") << plainRun << "?legacy" << "no";
        QTest::newRow("lone question mark") << plainRun << "?" << "no";
        QTest::newRow("empty second alternative") << plainRun << "?win64|" << "yes";
        // An empty alternative counts as false, not as trivially true. Here the empty one fails,
        // lin64 fails too, and the answer is no; in the row above, win64 has already decided for
        // yes.
        QTest::newRow("empty first alternative") << plainRun << "?|lin64" << "no";
        // The colon leaves an empty second word, which is not in the list, so the alternative
        // fails although win64 holds.
        QTest::newRow("empty word inside") << plainRun << "?win64:" << "no";
        QTest::newRow("letter case counts") << plainRun << "?WIN64" << "no";
        QTest::newRow("three words") << plainRun << "?win64:!legacy:!expert" << "yes";
        // The colon binds tighter than the bar. The first alternative fails because win64 is
        // missing, and lin64 alone makes the second one true; read as win64 and (expert or lin64),
        // the answer would be no.
        QTest::newRow("other os, expert alternative") << QStringList{"addition", "expert", "lin64", "!legacy"}
                                                      << "?win64:expert|lin64" << "yes";
        QTest::newRow("addition") << QStringList{"addition", "!expert", "win64", "!legacy"} << "?addition"
                                  << "yes";
        QTest::newRow("no words at all") << QStringList() << "?win64" << "no";
        QTest::newRow("blanks are part of a word") << plainRun << "?win64 " << "no";
        QTest::newRow("no question mark stays") << plainRun << "win64" << "win64";
        QTest::newRow("question mark not first stays") << plainRun << " ?win64" << " ?win64";
        QTest::newRow("empty stays") << plainRun << "" << "";
    }
    void conditionExpressions()
    {
        QFETCH(QStringList, words);
        QFETCH(QString, value);
        QFETCH(QString, result);

        taskConditions = words;
        // Building the tree by hand puts the value into the attribute as it stands, with no XML
        // escaping or parsing in between.
        QDomDocument doc;
        QDomElement root = doc.createElement("task");
        doc.appendChild(root);
        QDomElement child = doc.createElement("page");
        root.appendChild(child);
        // The same value sits on the root and on a child, so the test fails if the element passed
        // in is left out or if its descendants are.
        root.setAttribute("a", value);
        child.setAttribute("b", value);
        child.setAttribute("c", "?win64");
        evaluateConditions(root);
        QCOMPARE(root.attribute("a"), result);
        QCOMPARE(child.attribute("b"), result);
    }

    void manyAttributesAreAllEvaluated()
    {
        taskConditions = plainRun;
        QString xml = "<t><p";
        // The values go round in threes: a0 is "?win64" and becomes yes, a1 is "?lin64" and
        // becomes no, a2 is x&y and stays. With 40 of them in a hash, an attribute skipped while
        // others are being rewritten would show up.
        for (int i = 0; i < 40; ++i)
            xml += QStringLiteral(" a%1='%2'").arg(i).arg(i % 3 == 0 ? "?win64" : i % 3 == 1 ? "?lin64" : "x&amp;y");
        // The prefixed attribute must be rewritten under its full name; a result stored under
        // plain b would leave n:b unevaluated.
        xml += " xmlns:n='urn:n' n:b='?win64'/></t>";
        QDomDocument doc = parse(xml);
        evaluateConditions(doc.documentElement());
        const QDomElement p = doc.documentElement().firstChildElement();
        for (int i = 0; i < 40; ++i)
            QCOMPARE(p.attribute(QStringLiteral("a%1").arg(i)), i % 3 == 0 ? "yes" : i % 3 == 1 ? "no" : "x&y");
        QCOMPARE(p.attribute("n:b"), QStringLiteral("yes"));
    }

    void expressionsInTextAreLeftAlone()
    {
        QCOMPARE(evaluated("<t><x>?win64</x></t>", plainRun), QStringLiteral("t\n  x\n    \"?win64\"\n"));
    }

    void removal_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("expected");

        QTest::newRow("ruled out with its subtree")
            << plainRun << "<t><a ifset='?expert'><b/></a><c/></t>" << "t\n  c\n";
        // The ifset attribute has done its work once the element is kept and is taken off, while
        // other attributes such as k stay.
        QTest::newRow("kept, attribute gone") << expertRun << "<t><a ifset='?expert' k='1'><b/></a></t>"
                                              << "t\n  a k=1\n    b\n";
        // An empty ifset is not the same as none: the attribute is there, its value is not yes,
        // and the element goes. Elements without the attribute, like c in the first row, stay.
        QTest::newRow("only exactly yes keeps")
            << plainRun << "<t><a ifset='true'/><b ifset='Yes'/><c ifset=''/><d ifset='yes'/></t>" << "t\n  d\n";
        QTest::newRow("legacy goes even when set") << plainRun << "<t><legacy ifset='yes'><x/></legacy></t>"
                                                   << "t\n";
        // At depth three, "?lin64" becomes no and "?win64" becomes yes, so of the three children
        // of q just s is left.
        QTest::newRow("deep legacy and deep ifset")
            << plainRun << "<t><p><q><legacy/><r ifset='?lin64'/><s ifset='?win64'/></q></p></t>"
            << "t\n  p\n    q\n      s\n";
        // Removing a node cuts its link to the next sibling, so a loop that steps on from the
        // removed node would miss b or stop before c.
        QTest::newRow("neighbours both removed") << plainRun << "<t><a ifset='no'/><b ifset='no'/><c/></t>"
                                                 << "t\n  c\n";
        // The root keeps even its ifset attribute, since it is not examined itself; its children
        // are, and the legacy element goes.
        QTest::newRow("root is never removed") << plainRun << "<t ifset='no'><legacy/></t>" << "t ifset=no\n";
        QTest::newRow("inside a removed element nothing matters")
            << plainRun << "<t><a ifset='no'><b ifset='yes'/></a></t>" << "t\n";
    }
    void removal()
    {
        QFETCH(QStringList, words);
        QFETCH(QString, xml);
        QFETCH(QString, expected);
        QCOMPARE(evaluated(xml, words), expected);
    }

    void directories_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QByteArray>("home"); // null: HOME unset
        QTest::addColumn<QString>("suiteRoot");
        QTest::addColumn<QString>("expected");

        const QByteArray home = "/home/u";
        // Both children are folded into the directory element: default becomes an attribute with
        // the tilde expanded, and the text element is replaced by its bare text.
        QTest::newRow("text and default children")
            << "<t><directory><text>Programs</text><default>~/data</default></directory></t>" << home << ""
            << "t\n  directory default=/home/u/data\n    \"Programs\"\n";
        QTest::newRow("tilde alone") << "<t><directory default='~'/></t>" << home << ""
                                     << "t\n  directory default=/home/u\n";
        QTest::newRow("tilde further on stays") << "<t><directory default='~/a~b'/></t>" << home << ""
                                                << "t\n  directory default=/home/u/a~b\n";
        // The tilde stands for the home folder only at the very start, and there only alone or
        // before a slash or backslash, as this row and the next two show.
        QTest::newRow("short name with tilde") << "<t><directory default='C:/PROGRA~1/x'/></t>" << home << ""
                                               << "t\n  directory default=C:/PROGRA~1/x\n";
        QTest::newRow("tilde user is no home") << "<t><directory default='~other/x'/></t>" << home << ""
                                               << "t\n  directory default=~other/x\n";
        QTest::newRow("backslash after tilde") << "<t><directory default='~\\x'/></t>" << home << ""
                                               << "t\n  directory default=/home/u\\x\n";
        QTest::newRow("no HOME leaves it") << "<t><directory default='~/data'/></t>" << QByteArray() << ""
                                           << "t\n  directory default=~/data\n";
        // An empty QByteArray that is not null sets HOME to an empty value, unlike the row above,
        // which unsets it. Expanding with an empty home would turn "~/data" into "/data".
        QTest::newRow("empty HOME leaves it") << "<t><directory default='~/data'/></t>" << QByteArray("") << ""
                                              << "t\n  directory default=~/data\n";
        QTest::newRow("no default takes the suite root")
            << "<t><p><directory>Here</directory></p></t>" << home << "/srv/apps"
            << "t\n  p\n    directory default=/srv/apps\n      \"Here\"\n";
        QTest::newRow("no default, no suite root") << "<t><directory/></t>" << home << ""
                                                   << "t\n  directory default=\n";
        // The empty child first overrides the attribute '/x', and the empty result is then filled
        // from the suite root, so '/x' does not come back.
        QTest::newRow("empty default child") << "<t><directory default='/x'><default/></directory></t>" << home
                                             << "/srv" << "t\n  directory default=/srv\n";
        QTest::newRow("child wins over attribute")
            << "<t><directory default='/a'><default>/b</default></directory></t>" << home << ""
            << "t\n  directory default=/b\n";
        // Each text goes to the front in its turn: One, then Inner from the nested element, then
        // Three, which therefore ends up first. The loose a and z keep their order behind them,
        // and note is dropped.
        QTest::newRow("several texts: the last in front, an element in a text dealt with next")
            << "<t><directory default='/d'>a<text>One</text><text><text>Inner</text></text><text>Three</text>"
               "<note/>z</directory></t>"
            << home << "" << "t\n  directory default=/d\n    \"Three\"\n    \"Inner\"\n    \"One\"\n    \"a\"\n    \"z\"\n";
        QTest::newRow("text goes in front, other children go")
            << "<t><directory default='/d'>tail<note>n</note><text>Head</text></directory></t>" << home << ""
            << "t\n  directory default=/d\n    \"Head\"\n    \"tail\"\n";
    }
    void directories()
    {
        QFETCH(QString, xml);
        QFETCH(QByteArray, home);
        QFETCH(QString, suiteRoot);
        QFETCH(QString, expected);

        EnvGuard guard("HOME");
        // The test is for null, not for empty; isEmpty() would run the empty HOME row with the
        // variable unset.
        if (!home.isNull())
            qputenv("HOME", home);
        else
            qunsetenv("HOME");
        suiteRootPath = suiteRoot;
        QDomDocument doc = parse(xml);
        resolveDirectories(doc.documentElement());
        QCOMPARE(dump(doc.documentElement()), expected);
    }

    void suiteRootAbove_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("root");
        // The root column is relative to the temporary folder: an empty string means that folder
        // itself, and "-" means that no root is found.
        QTest::newRow("installed suite") << "Apps/VORN/bin/setup" << "Apps";
        QTest::newRow("directly in the suite folder") << "VORN/setup" << "";
        // The search goes upwards from the executable, so the inner suite folder is met first and
        // its parent is the answer, not the parent of the outer one.
        QTest::newRow("nearest of two") << "VORN/x/VORN/bin/setup" << "VORN/x";
        QTest::newRow("no suite folder") << "Tools/setup" << "-";
        QTest::newRow("letter case counts") << "Apps/Vorn/bin/setup" << "-";
        QTest::newRow("name only ends in VORN") << "Apps/XVORN/bin/setup" << "-";
    }
    void suiteRootAbove()
    {
        QFETCH(QString, executable);
        QFETCH(QString, root);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString exe = tmp.path() + "/" + executable;
        QVERIFY(QDir().mkpath(QFileInfo(exe).path()));
        QFile file(exe);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString expected = root == "-" ? QString() : root.isEmpty() ? tmp.path() : tmp.path() + "/" + root;
        // The leading colons are needed: inside the class the plain name means this test slot,
        // which hides the global function.
        QCOMPARE(::suiteRootAbove(exe), expected);
    }

    void conditionWordsOfTheRun()
    {
        // The test binary lies below no suite folder.
        initConditions(false, "win64");
        QCOMPARE(suiteRootPath, QString());
        QCOMPARE(taskConditions, plainRun);
        initConditions(true, "lin64");
        // The second call adds its four words behind those of the first and replaces nothing, so
        // the list now holds eight.
        QCOMPARE(taskConditions, plainRun + QStringList({"!addition", "expert", "lin64", "!legacy"}));

        // A suite root found earlier in the run is kept.
        taskConditions.clear();
        suiteRootPath = "/srv/apps";
        initConditions(false, "osx64");
        QCOMPARE(suiteRootPath, QStringLiteral("/srv/apps"));
        // The first word depends on the suite root: with one set it is "addition", while the calls
        // above, made without one, gave "!addition".
        QCOMPARE(taskConditions, (QStringList{"addition", "!expert", "osx64", "!legacy"}));
    }

    void wholeTaskFile()
    {
        QFile in(QFINDTESTDATA("data/task_setup.xml"));
        QFile out(QFINDTESTDATA("data/task_setup.expected.xml"));
        QVERIFY(in.open(QIODevice::ReadOnly));
        QVERIFY(out.open(QIODevice::ReadOnly));
        EnvGuard guard("HOME");
        qputenv("HOME", "/home/u");

        QDomDocument task = parse(QString::fromUtf8(in.readAll()));
        // The expected file carries a placeholder for the home folder, which is filled with the
        // same path that HOME was given above.
        const QDomDocument expected = parse(QString::fromUtf8(out.readAll()).replace("@HOME@", "/home/u"));
        // The document is shared: the caller's copy is the one that changes.
        preprocessTask(false, "lin64", task);
        QCOMPARE(dump(task.documentElement()), dump(expected.documentElement()));

        // A second run over the result changes nothing more.
        preprocessTask(false, "lin64", task);
        QCOMPARE(dump(task.documentElement()), dump(expected.documentElement()));
        // Each run appends its words again, so lin64 is in the list twice by now; the repeats must
        // not alter the outcome.
        QCOMPARE(taskConditions.count("lin64"), 2);
    }

    void eraseExpressionGuardsTheComponentFolder()
    {
        QDomDocument doc = parse("<t><item><subdir>app.v2</subdir><erase>app.*</erase></item>"
                                 "<item><subdir>a</subdir><x><subdir>b</subdir></x><erase>b.*</erase></item>"
                                 "<item><erase>c.*</erase></item></t>");
        eraseExpression(doc.documentElement());
        const QDomNodeList erases = doc.elementsByTagName("erase");
        // The item's single subdir is escaped and put in front as a negative lookahead. With
        // app.v2 the pattern app.* still matches app.v1 but no longer a name that starts with
        // app.v2.
        QCOMPARE(erases.item(0).toElement().text(), QStringLiteral("(?!app\\.v2)app.*"));
        QCOMPARE(erases.item(1).toElement().text(), QStringLiteral("b.*")); // two subdirs: ambiguous
        QCOMPARE(erases.item(2).toElement().text(), QStringLiteral("c.*"));
    }

    void installedComponentsAreMarked()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        QVERIFY(QDir(tmp.path()).mkpath("core/bin"));
        QVERIFY(QDir(tmp.path()).mkpath("docs"));
        // Against the folders made above, core has its bin and is fixed; docs lacks index.html and
        // is not; gone does not exist; docs without a verify entry needs just its folder and is
        // fixed. All four lose select=yes, and the verify and check elements disappear.
        const QString xml = "<t><page template='title'/><page template='composition'>"
                            "<item select='yes'><subdir>core</subdir><verify>bin</verify>"
                            "<XML_TAG_CheckComponent/></item>"
                            "<item select='yes'><subdir>docs</subdir><verify>index.html</verify></item>"
                            "<item select='yes'><subdir>gone</subdir></item>"
                            "<item select='yes'><subdir>docs</subdir></item></page></t>";
        QDomDocument doc = parse(xml);
        suiteRootPath = tmp.path() + "/";
        markInstalledComponents(doc.documentElement());
        QCOMPARE(dump(doc.documentElement()),
                 QStringLiteral("t\n  page template=title\n  page template=composition\n"
                                "    item fixed=yes select=no\n      subdir\n        \"core\"\n"
                                "    item fixed=no select=no\n      subdir\n        \"docs\"\n"
                                "    item fixed=no select=no\n      subdir\n        \"gone\"\n"
                                "    item fixed=yes select=no\n      subdir\n        \"docs\"\n"));

        // Without a suite root nothing counts as installed, whatever the
        // working directory holds.
        QDomDocument again = parse(xml);
        suiteRootPath.clear();
        const QString saved = QDir::currentPath();
        // The working directory now holds core/bin and docs, so an empty root used as a relative
        // path would find them and mark the items as fixed.
        QVERIFY(QDir::setCurrent(tmp.path()));
        markInstalledComponents(again.documentElement());
        // Going back before the last check matters, because a failing QVERIFY leaves the function
        // at once and later tests would run in a folder that is deleted with tmp.
        QVERIFY(QDir::setCurrent(saved));
        QVERIFY(!dump(again.documentElement()).contains("fixed=yes"));
    }
};

VORN_TEST_CORE_MAIN(TestPreprocess)
#include "tst_preprocess.moc"
