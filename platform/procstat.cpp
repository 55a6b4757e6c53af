#include "platform/procstat.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace procstat {

namespace {

const char *skipBlanks(const char *at, const char *end)
{
    while (at < end && *at == ' ')
        ++at;
    return at;
}

const char *readNumber(const char *at, const char *end, long long *value)
{
    at = skipBlanks(at, end);
    bool negative = false;
    if (at < end && *at == '-') {
        negative = true;
        ++at;
    }
    const char *digits = at;
    long long number = 0;
    while (at < end && *at >= '0' && *at <= '9' && number < (1LL << 56))
        number = number * 10 + (*at++ - '0');
    if (at == digits || (at < end && *at != ' ' && *at != '\n'))
        return nullptr;
    *value = negative ? -number : number;
    return at;
}

// A file name of digits only, as a number above 0; 0 otherwise.
long long processNumber(const char *name)
{
    long long number = 0;
    for (const char *at = name; *at; ++at) {
        if (*at < '0' || *at > '9' || number >= (1LL << 56))
            return 0;
        number = number * 10 + (*at - '0');
    }
    return number;
}

// The layout of the kernel's directory records.
struct DirectoryRecord
{
    std::uint64_t inode;
    std::int64_t next;
    unsigned short length;
    unsigned char type;
    char name[1];
};

} // namespace

bool parseStat(const char *text, long size, Stat *stat)
{
    // The command name in parentheses may hold blanks and parentheses
    // itself; the fields are counted from the last ")".
    const char *end = text + size;
    const char *close = nullptr;
    for (const char *at = text; at < end; ++at) {
        if (*at == ')')
            close = at;
    }
    if (!close)
        return false;
    // state ppid pgrp session ...
    const char *at = skipBlanks(close + 1, end);
    if (at >= end || *at == ' ' || *at == '\n')
        return false;
    const char state = *at++;
    long long parent = 0;
    long long group = 0;
    long long session = 0;
    if (!(at = readNumber(at, end, &parent)) || !(at = readNumber(at, end, &group))
        || !readNumber(at, end, &session))
        return false;
    stat->state = state;
    stat->parent = parent;
    stat->session = session;
    return true;
}

bool hasEnded(char state)
{
    return state == 'Z' || state == 'X' || state == 'x';
}

int openProcessFolder(long long pid)
{
    if (pid <= 0)
        return -1;
    char path[32] = "/proc/";
    char digits[24];
    int count = 0;
    for (long long rest = pid; rest > 0; rest /= 10)
        digits[count++] = char('0' + rest % 10);
    int length = 6;
    while (count > 0)
        path[length++] = digits[--count];
    path[length] = 0;
    return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool readStat(int folder, Stat *stat)
{
    const int fd = ::openat(folder, "stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The fields wanted follow the command name within the first few
    // hundred bytes.
    char text[1024];
    ssize_t size = 0;
    do
        size = ::read(fd, text, sizeof text);
    while (size < 0 && errno == EINTR);
    ::close(fd);
    return size > 0 && parseStat(text, long(size), stat);
}

bool signalThroughFolder(int folder, long long pid, int signal)
{
#ifdef SYS_pidfd_send_signal
    if (::syscall(SYS_pidfd_send_signal, folder, signal, nullptr, 0) == 0)
        return true;
    // A sandbox may refuse the call itself (EPERM); kill then says whether
    // the signal is allowed.
    if (errno != ENOSYS && errno != EPERM)
        return false;
#else
    (void)folder;
#endif
    // An older kernel or a refusing sandbox: the number, tested a moment ago.
    return ::kill(pid_t(pid), signal) == 0;
}

bool forEachProcess(void (*visit)(long long pid, void *context), void *context)
{
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return false;
    alignas(DirectoryRecord) char records[4096];
    bool listed = true;
    for (;;) {
        const long size = ::syscall(SYS_getdents64, proc, records, sizeof records);
        if (size < 0 && errno == EINTR)
            continue;
        if (size <= 0) {
            listed = size == 0;
            break;
        }
        for (long at = 0; at < size;) {
            const auto *record = reinterpret_cast<const DirectoryRecord *>(records + at);
            if (record->length == 0)
                break;
            if (const long long pid = processNumber(record->name))
                visit(pid, context);
            at += record->length;
        }
    }
    ::close(proc);
    return listed;
}

} // namespace procstat
} // namespace platform
