/*
 * Rewrites a task document in place to fit the machine and the run. preprocessTask finds the suite
 * root and the words that hold for this run, turns attribute values starting with "?" into yes or
 * no, drops the elements that these answers exclude, and fills in the default paths of directory
 * elements. The condition words and the suite root are globals that the steps share.
 * eraseExpression and markInstalledComponents are separate passes; the second looks for components
 * below the suite root, so it depends on that path being set.
 */
#include "core/preprocess.h"

#include "qtx/xmlhelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomNamedNodeMap>
#include <QDomNodeList>
#include <QFileInfo>
#include <QList>
#include <QTextStream>
#include <QVector>

QStringList taskConditions;
QString suiteRootPath;

QString suiteRootAbove(const QString &executablePath)
{
    // `name` trails one level behind `dir`, so at a match `dir` is already the parent of the VORN
    // folder. For /opt/suite/VORN/bin/setup the names tried are setup, bin and VORN, and the
    // result is /opt/suite. The VORN nearest to the executable wins; at the top of the file system
    // cdUp() fails and the result is empty.
    QDir dir(QFileInfo(executablePath).absoluteFilePath());
    QString name = dir.dirName();
    bool found = false;
    while (dir.cdUp()) {
        if (name == QLatin1String("VORN")) {
            found = true;
            break;
        }
        name = dir.dirName();
    }
    return found ? dir.path() : QString();
}

void initConditions(bool expert, const QString &osKey)
{
    const QString root = suiteRootAbove(QCoreApplication::applicationFilePath());
    // When no root is found, a path set earlier stays and still decides between "addition" and
    // "!addition".
    if (!root.isEmpty())
        suiteRootPath = root;
    // A negated word is a plain entry with "!" in its name, not an operator: conditionHolds just
    // compares strings, so one word of each pair has to be listed.
    taskConditions << (suiteRootPath.isEmpty() ? QStringLiteral("!addition") : QStringLiteral("addition"))
                   << (expert ? QStringLiteral("expert") : QStringLiteral("!expert")) << osKey
                   << QStringLiteral("!legacy");
}

bool conditionHolds(const QString &expression, const QStringList &conditions)
{
    // "|" separates alternatives and ":" joins words that must all be listed, so ":" binds
    // tighter. With addition and !expert listed, "expert|addition:!expert" fails on its first
    // alternative and holds on its second.
    const QStringList alternatives = expression.split(QLatin1Char('|'));
    for (const QString &alternative : alternatives) {
        const QStringList words = alternative.split(QLatin1Char(':'));
        bool all = true;
        for (const QString &word : words) {
            if (!conditions.contains(word)) {
                all = false;
                break;
            }
        }
        if (all)
            return true;
    }
    return false;
}

namespace {

// The element after `element` in document order below `top`, its children
// skipped when `descend` is false; null at the end.  Walking with it instead
// of recursing keeps a deep document from overflowing the stack.
QDomElement nextElement(QDomElement element, const QDomElement &top, bool descend)
{
    if (descend) {
        const QDomElement child = element.firstChildElement();
        if (!child.isNull())
            return child;
    }
    // Climbs until an ancestor has a next sibling; stopping at `top` keeps the walk from leaving
    // the subtree.
    while (!element.isNull() && element != top) {
        const QDomElement sibling = element.nextSiblingElement();
        if (!sibling.isNull())
            return sibling;
        element = element.parentNode().toElement();
    }
    return QDomElement();
}

} // namespace

void evaluateConditions(QDomElement element)
{
    // QDomNamedNodeMap::item(i) walks from the first attribute each time: an
    // element with many attributes takes their names from one pass over the
    // markup instead (its start tags come in the order of this walk).
    constexpr int fewAttributes = 16;
    QVector<QStringList> tagNames;
    bool tagNamesRead = false;
    int index = 0;
    // `index` counts the elements visited, including those with few attributes, because tagNames
    // has an entry for every start tag.
    for (QDomElement current = element; !current.isNull(); current = nextElement(current, element, true), ++index) {
        const QDomNamedNodeMap attributes = current.attributes();
        const int count = attributes.count();
        QStringList names;
        if (count > fewAttributes) {
            if (!tagNamesRead) {
                QString markup;
                QTextStream stream(&markup);
                // Saved once, at the first element with more than 16 attributes. Values rewritten
                // before or after that do not matter, since only names are taken from the markup
                // and those do not change.
                element.save(stream, -1);
                stream.flush();
                tagNames = qtx::startTagAttributeNames(markup);
                tagNamesRead = true;
            }
            // A differing count means that the two walks do not agree here; the names are then
            // read from the attribute map below.
            if (index < tagNames.size() && tagNames.at(index).size() == count)
                names = tagNames.at(index);
        }
        if (names.isEmpty()) {
            for (int i = 0; i < count; ++i)
                names << attributes.item(i).nodeName();
        }
        for (const QString &name : qAsConst(names)) {
            QDomAttr attribute = current.attributeNode(name);
            const QString value = attribute.value();
            if (value.startsWith(QLatin1Char('?')))
                attribute.setValue(conditionHolds(value.mid(1), taskConditions) ? QStringLiteral("yes")
                                                                                : QStringLiteral("no"));
        }
    }
}

void removeUnsetElements(QDomElement element)
{
    static const QString ifset = QStringLiteral("ifset");
    QDomElement child = element.firstChildElement();
    while (!child.isNull()) {
        bool keep = true;
        if (child.hasAttribute(ifset)) {
            // Needs evaluateConditions to have run: a condition still in its "?" form is not "yes"
            // and would remove the element.
            keep = child.attribute(ifset) == QLatin1String("yes");
            child.removeAttribute(ifset);
        }
        keep = keep && child.tagName() != QLatin1String("legacy");
        // Found before the removal, because a removed child has no parent or sibling to go on
        // from. Its descendants are skipped, as they go with it.
        const QDomElement next = nextElement(child, element, keep);
        if (!keep)
            child.parentNode().removeChild(child);
        child = next;
    }
}

namespace {

// "~" stands for the home directory only as a whole leading component, and
// only when there is a home to put there: an empty HOME would turn "~/data"
// into a folder at the top of the file system.
QString expandHome(const QString &path)
{
    if (!path.startsWith(QLatin1Char('~')))
        return path;
    // "~/data" and "~" alone go on to be expanded, while "~name/data" is returned as it is.
    if (path.size() > 1 && path.at(1) != QLatin1Char('/') && path.at(1) != QLatin1Char('\\'))
        return path;
    const QByteArray home = qgetenv("HOME");
    if (home.isEmpty())
        return path;
    return QString::fromUtf8(home) + path.mid(1);
}

} // namespace

void resolveDirectories(QDomElement element)
{
    static const QString defaultKey = QStringLiteral("default");
    const QDomNodeList found = element.elementsByTagName(QStringLiteral("directory"));
    // The node list follows changes to the tree, so the elements are copied out before the loop
    // below starts removing children.
    QList<QDomElement> directories;
    for (int i = 0; i < found.count(); ++i)
        directories << found.item(i).toElement();

    for (QDomElement directory : directories) {
        // Each element child goes; a "text" child leaves its first node at
        // the front (so the last one ends up first), where an element left
        // there is dealt with next, before the remaining children.
        QDomElement pending;
        QDomElement following = directory.firstChildElement();
        for (;;) {
            QDomElement child = pending;
            pending = QDomElement();
            if (child.isNull()) {
                child = following;
                if (child.isNull())
                    break;
                // Taken before the child is removed, which would cut its link to the next sibling.
                following = child.nextSiblingElement();
            }
            if (child.tagName() == QLatin1String("text")) {
                const QDomNode text = child.firstChild();
                if (!text.isNull()) {
                    directory.insertBefore(text, directory.firstChild());
                    pending = text.toElement();
                }
            } else if (child.tagName() == defaultKey) {
                // Overrides a "default" attribute already present, and the last such child wins.
                // An empty one clears the value, which leads to the suite root below.
                directory.setAttribute(defaultKey, child.firstChild().nodeValue());
            }
            directory.removeChild(child);
        }
        const QString value = directory.attribute(defaultKey);
        if (value.isEmpty())
            directory.setAttribute(defaultKey, suiteRootPath);
        else
            directory.setAttribute(defaultKey, expandHome(value));
    }
}

void preprocessTask(bool expert, const QString &osKey, QDomDocument taskDocument)
{
    // The order matters: the conditions must be known before they are evaluated, and the yes or no
    // answers must be in place before elements are removed. The document is a shared handle, so
    // the caller sees the changes although it is passed by value.
    initConditions(expert, osKey);
    const QDomElement root = taskDocument.documentElement();
    evaluateConditions(root);
    removeUnsetElements(root);
    resolveDirectories(root);
}

void eraseExpression(QDomElement element)
{
    const QDomNodeList erases = element.elementsByTagName(QStringLiteral("erase"));
    for (int i = 0; i < erases.count(); ++i) {
        const QDomElement erase = erases.item(i).toElement();
        const QDomNodeList subdirs = erase.parentNode().toElement().elementsByTagName(QStringLiteral("subdir"));
        // With no subdir beside the expression, or several, there is no single folder to exempt.
        if (subdirs.count() != 1)
            continue;
        QDomCharacterData text = erase.firstChild().toCharacterData();
        if (text.isNull())
            continue;
        QString subdir = subdirs.item(0).toElement().text();
        // The dot is escaped to match only itself. For subdir "v1.2" the expression gains the
        // front part "(?!v1\.2)", a negative lookahead that refuses a match where that folder name
        // follows.
        subdir.replace(QLatin1Char('.'), QLatin1String("\\."));
        text.insertData(0, QStringLiteral("(?!") + subdir + QLatin1Char(')'));
    }
}

void markInstalledComponents(QDomElement element)
{
    QDomElement composition = element.firstChildElement();
    while (!composition.isNull() && composition.attribute(QStringLiteral("template")) != QLatin1String("composition"))
        composition = composition.nextSiblingElement();
    if (composition.isNull())
        return;

    for (QDomElement item = composition.firstChildElement(QStringLiteral("item")); !item.isNull();
         item = item.nextSiblingElement(QStringLiteral("item"))) {
        const QString subdir = item.firstChildElement(QStringLiteral("subdir")).text();
        const QDomElement verifyElement = item.firstChildElement(QStringLiteral("verify"));
        const QString verify = verifyElement.text();
        // Its text has been read already; the element is not kept in the item.
        if (!verifyElement.isNull())
            item.removeChild(verifyElement);
        for (QDomElement check = item.firstChildElement(QStringLiteral("XML_TAG_CheckComponent")); !check.isNull();
             check = item.firstChildElement(QStringLiteral("XML_TAG_CheckComponent")))
            item.removeChild(check);

        // Without a suite root a relative lookup would test the working directory.
        QDir dir(suiteRootPath);
        // cd() has to come first, because exists() looks in the folder that it entered. With root
        // /opt/suite, subdir "tools" and verify "bin/run", the item counts as installed if
        // /opt/suite/tools/bin/run exists; without a verify text the folder is enough.
        const bool installed = !suiteRootPath.isEmpty() && dir.cd(subdir)
                               && (verify.isEmpty() || dir.exists(verify));
        // Every item starts unselected, whatever the task file said; "fixed" alone records whether
        // it was found.
        item.setAttribute(QStringLiteral("select"), QStringLiteral("no"));
        item.setAttribute(QStringLiteral("fixed"), installed ? QStringLiteral("yes") : QStringLiteral("no"));
    }
}
