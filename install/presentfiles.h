#pragma once
// Tests the files a download run may find already in its download folder,
// on threads of their own that take the files in run order, ahead of the
// step that needs each verdict: hashing present files overlaps fetching
// missing ones, and the window keeps answering while a large file is read.
// The verdict is taken on the owner's thread, against the file as it is then:
// a file that changed since it was tested is tested again.

#include "install/filecheck.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class CPresentFiles : public QObject
{
    Q_OBJECT

public:
    struct File
    {
        QString path;
        qint64 size = 0;
        QString md5; // empty: the size alone decides
    };
    enum Verdict {
        Pending, // not tested yet: tested() follows
        Good,    // present and as listed
        Needed   // missing or different: to be fetched
    };

    explicit CPresentFiles(QObject *parent = nullptr);
    ~CPresentFiles() override;

    // Drops what was being tested and starts on `files`, in order.
    void start(const QVector<File> &files);
    // Ends the testing: a file being read is left within one piece.
    void stop();
    Verdict take(int index);

signals:
    // files[index] has been tested; sent from the worker, so a receiver on
    // another thread gets it queued.
    void tested(int index);

private:
    struct Result
    {
        Verdict verdict = Pending;
        FileStamp stamp;
    };
    // The verdict a stamp alone gives, or Pending when the MD5 must decide.
    static Verdict byStamp(const File &file, const FileStamp &stamp);
    void run();
    bool cancelled(unsigned generation) const { return m_generation.load() != generation; }

    std::mutex m_mutex;
    std::condition_variable m_work;
    QVector<File> m_files;
    QVector<Result> m_results;
    int m_next = 0;             // the next file in run order
    std::deque<int> m_again;    // files to test again, before the next one
    std::atomic<unsigned> m_generation{0};
    bool m_quit = false;
    static constexpr int ThreadCount = 2;
    std::vector<std::thread> m_threads;
};
