// The drag label and the line edit sized in characters.
#include "testmain.h"

#include "qtx/dragspot.h"
#include "qtx/lineedit.h"

#include <QPixmap>
#include <QTemporaryDir>

// Builds a line edit and a drag label without showing them and checks the sizes, tool tips and
// drop flag they report. The line edit is held against font metrics, or against a plain QLineEdit
// when its width is 0. The label takes its image from a file or from a pixmap.
class TestDragWidgets : public QObject
{
    Q_OBJECT
private slots:
    void lineEditSizedInCharacters_data()
    {
        QTest::addColumn<int>("characters");
        QTest::newRow("10") << 10;
        QTest::newRow("1") << 1;
    }

    void lineEditSizedInCharacters()
    {
        QFETCH(int, characters);
        qtx::LineEdit edit("text", characters);
        // Multiplying before the division by 10 truncates only once: one character of average
        // width 7 gives 105 / 10 = 10.
        const int expected = characters * QFontMetrics(edit.font()).averageCharWidth() * 15 / 10;
        QCOMPARE(edit.sizeHint().width(), expected);
        QCOMPARE(edit.minimumSizeHint().width(), expected);
        QCOMPARE(edit.charSizeHint(), edit.minimumSizeHint());
        QCOMPARE(edit.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(edit.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(edit.text(), QString("text"));
    }

    void lineEditWithoutWidthKeepsQtHints()
    {
        qtx::LineEdit edit("", 0);
        QLineEdit plain;
        QCOMPARE(edit.sizeHint(), plain.sizeHint());
        // QSize(-1, -1) is Qt's invalid size, meaning that no character width was set.
        QCOMPARE(edit.charSizeHint(), QSize(-1, -1));
        edit.setDrag(Qt::CopyAction, QString(), "drag me");
        QCOMPARE(edit.toolTip(), QString("drag me"));
    }

    void dragSpotScalesItsPixmap()
    {
        QTemporaryDir dir;
        QPixmap source(40, 80);
        source.fill(Qt::red);
        const QString file = dir.filePath("spot.png");
        QVERIFY(source.save(file));

        qtx::DragSpot spot(Qt::CopyAction, file, "tip");
        // An image loaded from a file is scaled to one and a half text lines: font height 17 gives
        // 51 / 2 = 25.
        const int height = QFontMetrics(spot.font()).height() * 3 / 2;
        QCOMPARE(spot.pixmap(Qt::ReturnByValue).height(), height);
        QCOMPARE(spot.toolTip(), QString("tip"));
        QVERIFY(spot.acceptDrops());

        // A pixmap passed in directly keeps its own size.
        qtx::DragSpot direct(Qt::MoveAction, source, QString());
        QCOMPARE(direct.pixmap(Qt::ReturnByValue).size(), QSize(40, 80));
        QVERIFY(direct.toolTip().isEmpty());
        QVERIFY(direct.acceptDrops());
    }
};

VORN_TEST_MAIN(TestDragWidgets)
#include "tst_dragwidgets.moc"
