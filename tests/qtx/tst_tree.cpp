// The tree's clipboard text and its item helpers.
#include "testmain.h"

#include "qtx/tree.h"

#include <QClipboard>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>

// Every test builds its own tree without showing it, since keys are sent to the widget directly.
// The copy tests cover two kinds of item: ordinary ones, copied by their column texts, and those
// of GridItemType, whose embedded labels are copied instead.
class TestTree : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        QApplication::clipboard()->setText("before");
    }

    void copiesSelectedItems_data()
    {
        QTest::addColumn<QString>("selected"); // letters of the selected items
        QTest::addColumn<QString>("expected");
        // Columns are joined by a blank and a tab, and each level below the top indents by three
        // blanks. The child has a text in its first column alone, so no separator follows it.
        QTest::newRow("parent and child") << "ac" << "a \tb\n   c\n";
        QTest::newRow("child alone") << "c" << "   c\n";
        // The indent follows the depth in the tree, not the selected parents: d lies two levels
        // down and gets six blanks though neither a nor c is selected.
        QTest::newRow("grandchild and second top") << "de" << "      d\ne\n";
        QTest::newRow("nothing") << "" << "before";
    }

    void copiesSelectedItems()
    {
        QFETCH(QString, selected);
        QFETCH(QString, expected);
        qtx::Tree tree;
        tree.setColumnCount(2);
        // Spelling the second argument as a QString picks the text overload among those for
        // numbers and variants.
        QTreeWidgetItem *a = tree.addItem("a", QString("b"));
        QTreeWidgetItem *c = tree.addItem(a, "c");
        QTreeWidgetItem *d = tree.addItem(c, "d");
        QTreeWidgetItem *e = tree.addItem("e");
        // The letter b is missing here because it is the second column of a, not an item. A letter
        // without an entry would yield a null pointer.
        const QMap<QChar, QTreeWidgetItem *> items{{'a', a}, {'c', c}, {'d', d}, {'e', e}};
        for (QChar letter : selected)
            items[letter]->setSelected(true);
        QCOMPARE(tree.hasSelection(), !selected.isEmpty());
        QTest::keyClick(&tree, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), expected);
    }

    void gridItemCopiesItsLabels()
    {
        qtx::Tree tree;
        tree.setColumnCount(3);
        auto *item = new QTreeWidgetItem(QStringList{"name", "hidden", "last"}, qtx::Tree::GridItemType);
        // The item must be in the tree before setItemWidget() can attach the panel to it.
        tree.addTopLevelItem(item);
        auto *panel = new QWidget;
        auto *grid = new QGridLayout(panel);
        grid->addWidget(new QLabel("k1"), 0, 0);
        grid->addWidget(new QLabel("odd column"), 0, 1);
        grid->addWidget(new QLabel("v1"), 0, 2);
        grid->addWidget(new QLabel("k2"), 1, 0);
        grid->addWidget(new QLabel("v2"), 1, 2);
        grid->addWidget(new QLabel("k3"), 2, 0);
        tree.setItemWidget(item, 1, panel);
        item->setSelected(true);
        // The labels in grid columns 0 and 2 replace the item's own text "hidden", and grid column
        // 1 is left out. Further grid rows start with an empty first cell and end with an empty
        // last one; the third row has no value label, so its line is one cell shorter.
        QCOMPARE(tree.toText(), QString("name \tk1 \tv1 \tlast\n \tk2 \tv2 \t\n \tk3 \t\n"));

        // The same item of an ordinary type copies its plain texts.
        auto *plain = new QTreeWidgetItem(QStringList{"name", "shown"});
        tree.addTopLevelItem(plain);
        auto *other = new QWidget;
        new QGridLayout(other);
        // This item has a grid in its column too, which shows that the item's type decides and not
        // the widget.
        tree.setItemWidget(plain, 1, other);
        item->setSelected(false);
        plain->setSelected(true);
        QCOMPARE(tree.toText(), QString("name \tshown\n"));
    }

    void otherKeysReachTheTree()
    {
        qtx::Tree tree;
        tree.addItem("one");
        tree.addItem("two");
        tree.setCurrentItem(tree.topLevelItem(0));
        QTest::keyClick(&tree, Qt::Key_Down);
        QCOMPARE(tree.currentItem(), tree.topLevelItem(1));
        QCOMPARE(tree.selectionMode(), QAbstractItemView::ExtendedSelection);
    }

    void fontSizeStyleSheet_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("styleSheet");
        QTest::newRow("0") << 0 << "";
        // Sizes are not always taken as given: 9 becomes 10 and 15 becomes 14, while 12 stays.
        QTest::newRow("9") << 9 << "font-size: 10pt;";
        QTest::newRow("12") << 12 << "font-size: 12pt;";
        QTest::newRow("15") << 15 << "font-size: 14pt;";
    }

    void fontSizeStyleSheet()
    {
        QFETCH(int, size);
        QFETCH(QString, styleSheet);
        QCOMPARE(qtx::Tree(nullptr, size).styleSheet(), styleSheet);
    }

    void addItemOverloads()
    {
        qtx::Tree tree;
        tree.setColumnCount(1);
        // With one column in the tree the second text is dropped instead of widening the item.
        QCOMPARE(tree.addItem("x", QString("y"))->columnCount(), 1);
        tree.setColumnCount(2);
        QCOMPARE(tree.addItem("x", QString("y"))->text(1), QString("y"));
        // The last argument counts significant digits, not decimals: 3 gives "3.14".
        QCOMPARE(tree.addItem("pi", 3.14159, 3)->text(1), QString("3.14"));
        QCOMPARE(tree.addItem("n", -5)->text(1), QString("-5"));
        // A variant with a role is stored as data of column 0, not shown as a second text.
        QTreeWidgetItem *top = tree.addItem("top", QVariant(42), Qt::UserRole);
        QCOMPARE(top->data(0, Qt::UserRole).toInt(), 42);
        QTreeWidgetItem *child = tree.addItem(top, "child", QVariant("v"), Qt::UserRole + 1);
        QCOMPARE(child->parent(), top);
        QCOMPARE(child->data(0, Qt::UserRole + 1).toString(), QString("v"));
        // The cast selects the overload with a parent; a null parent makes the item the last
        // top-level one.
        QTreeWidgetItem *orphan = tree.addItem(static_cast<QTreeWidgetItem *>(nullptr), "orphan");
        QCOMPARE(tree.indexOfTopLevelItem(orphan), tree.topLevelItemCount() - 1);
    }

    void fullWidthFitsContents()
    {
        qtx::Tree tree;
        tree.setColumnCount(2);
        tree.addItem("a rather long first column text", QString("b"));
        QVERIFY(QMetaObject::invokeMethod(&tree, "setFullWidth"));
        for (int column = 0; column < 2; ++column)
            QCOMPARE(tree.header()->sectionResizeMode(column), QHeaderView::ResizeToContents);
    }
};

VORN_TEST_MAIN(TestTree)
#include "tst_tree.moc"
