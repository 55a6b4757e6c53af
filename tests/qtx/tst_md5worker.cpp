// The MD5 worker against Qt's own MD5: any chunking, digests taken midway,
// resets, and going away with work still queued.
#include "testmain.h"

#include "qtx/md5worker.h"

#include <QCryptographicHash>

using qtx::Md5Worker;

namespace {

QByteArray pattern(int size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    char *bytes = data.data();
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + seed * 7 + (i >> 9)) & 0xff);
    return data;
}

QByteArray md5Of(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5);
}

} // namespace

class TestMd5Worker : public QObject
{
    Q_OBJECT

private slots:
    void digestOfAnyChunking_data()
    {
        QTest::addColumn<QVector<int>>("sizes");
        const int limit = int(Md5Worker::QueueLimit);
        QTest::newRow("nothing") << QVector<int>();
        QTest::newRow("one byte") << QVector<int>{1};
        QTest::newRow("empty chunks between") << QVector<int>{0, 63, 0, 1, 64, 0, 65};
        QTest::newRow("block boundaries") << QVector<int>{55, 1, 8, 64, 119, 137};
        QTest::newRow("one chunk above the queue limit") << QVector<int>{limit + 3};
        QTest::newRow("many chunks past the limit") << QVector<int>(24, 1 << 20 | 17);
    }
    void digestOfAnyChunking()
    {
        QFETCH(QVector<int>, sizes);
        Md5Worker worker;
        QByteArray all;
        for (int i = 0; i < sizes.size(); ++i) {
            const QByteArray chunk = pattern(sizes[i], i);
            // Copied: appended to an empty array the chunk would be shared, and
            // the next append would write where the worker may still read.
            all.append(chunk.constData(), chunk.size());
            worker.addData(chunk);
        }
        QCOMPARE(worker.result().toHex(), md5Of(all).toHex());
    }

    void digestMidwayAndReset()
    {
        const QByteArray a = pattern(3 << 20, 1), b = pattern(1000, 2), c = pattern(5 << 20, 3);
        Md5Worker worker;
        worker.addData(a);
        QCOMPARE(worker.result().toHex(), md5Of(a).toHex());
        // A digest taken midway does not end the stream.
        worker.addData(b);
        QCOMPARE(worker.result().toHex(), md5Of(a + b).toHex());
        // Chunks still queued at a reset belong to the old stream.
        worker.addData(c);
        worker.reset();
        QCOMPARE(worker.result().toHex(), md5Of(QByteArray()).toHex());
        worker.addData(b);
        QCOMPARE(worker.result().toHex(), md5Of(b).toHex());
    }

    // Reused buffers come back writable and do not disturb the digest of the
    // chunk they once held, whether the caller hands a chunk over or keeps
    // its share while it is hashed (as the download manager does while it
    // writes) and gives it back after: a buffer handed out again is one that
    // neither side still reads, and the last one comes back once both have
    // let go of it.
    void spareBuffersCarryNewData_data()
    {
        QTest::addColumn<bool>("shared");
        QTest::newRow("handed over") << false;
        QTest::newRow("shared while hashed") << true;
    }
    void spareBuffersCarryNewData()
    {
        QFETCH(bool, shared);
        Md5Worker worker;
        QByteArray expected;
        for (int i = 0; i < 60; ++i) {
            QByteArray buffer = worker.spareBuffer();
            buffer.resize(200000 + i);
            const QByteArray content = pattern(buffer.size(), i);
            memcpy(buffer.data(), content.constData(), size_t(content.size()));
            expected += content;
            if (!shared) {
                worker.addData(std::move(buffer));
                continue;
            }
            worker.addData(buffer);
            // Read on this side while the worker hashes the same bytes.
            QCOMPARE(md5Of(buffer), md5Of(content));
            worker.recycle(std::move(buffer));
        }
        QCOMPARE(worker.result().toHex(), md5Of(expected).toHex());
        QVERIFY(worker.spareBuffer().capacity() >= 200000);
    }

    // The last addData returns with up to the queue limit still to hash; the
    // destructor must stop the thread without touching freed memory.
    void destroyedWithWorkQueued()
    {
        const QByteArray chunk = pattern(1 << 20, 5);
        for (int round = 0; round < 3; ++round) {
            Md5Worker worker;
            for (int i = 0; i < 32; ++i)
                worker.addData(chunk);
        }
    }
};

VORN_TEST_CORE_MAIN(TestMd5Worker)
#include "tst_md5worker.moc"
