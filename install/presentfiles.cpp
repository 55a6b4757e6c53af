#include "install/presentfiles.h"

CPresentFiles::CPresentFiles(QObject *parent)
    : QObject(parent)
{
}

CPresentFiles::~CPresentFiles()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
        ++m_generation;
    }
    m_work.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

void CPresentFiles::start(const QVector<File> &files)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_generation;
        m_files = files;
        m_results = QVector<Result>(files.size());
        m_next = 0;
        m_again.clear();
        // More than one, so that the files a run meets before its first fetch
        // are tested sooner; few, so that they leave the cores to the fetch.
        while (int(m_threads.size()) < ThreadCount)
            m_threads.emplace_back(&CPresentFiles::run, this);
    }
    m_work.notify_all();
}

void CPresentFiles::stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_generation;
    m_files.clear();
    m_results.clear();
    m_next = 0;
    m_again.clear();
}

CPresentFiles::Verdict CPresentFiles::byStamp(const File &file, const FileStamp &stamp)
{
    if (!stamp.isFile || stamp.size != file.size)
        return Needed;
    return file.md5.isEmpty() ? Good : Pending;
}

CPresentFiles::Verdict CPresentFiles::take(int index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index < 0 || index >= m_files.size())
        return Needed;
    const File &file = m_files.at(index);
    const FileStamp now = FileStamp::of(file.path);
    const Verdict quick = byStamp(file, now);
    if (quick != Pending)
        return quick;
    Result &result = m_results[index];
    if (result.verdict == Pending)
        return Pending;
    if (result.stamp != now) {
        // Changed since it was read (or while): that verdict says nothing.
        result.verdict = Pending;
        m_again.push_back(index);
        m_work.notify_one();
        return Pending;
    }
    return result.verdict;
}

void CPresentFiles::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_quit || !m_again.empty() || m_next < m_files.size(); });
        if (m_quit)
            return;
        int index;
        if (!m_again.empty()) {
            index = m_again.front();
            m_again.pop_front();
        } else {
            index = m_next++;
        }
        const File file = m_files.at(index);
        const unsigned generation = m_generation.load();
        lock.unlock();

        Result result;
        result.stamp = FileStamp::of(file.path);
        result.verdict = byStamp(file, result.stamp);
        if (result.verdict == Pending) {
            const QString actual = fileMd5(file.path, [&] { return cancelled(generation); });
            result.verdict = !actual.isEmpty() && actual == file.md5.toUpper() ? Good : Needed;
            // Written to while it was read: no stamp of it fits what was read,
            // so taking the verdict tests it again.
            if (FileStamp::of(file.path) != result.stamp)
                result.stamp = FileStamp();
        }

        lock.lock();
        if (cancelled(generation))
            continue;
        m_results[index] = result;
        // Emitted unlocked: a direct receiver may call take().
        lock.unlock();
        emit tested(index);
        lock.lock();
    }
}
